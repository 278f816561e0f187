#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "render/nulldevice.h"

namespace render {

void CopyRect32(const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride,
                const QRect& rect, const QPoint& point) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    if (!source || !destination) throw std::invalid_argument("CopyRect32: null picture");
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width()) * 4;
    for (int row = 0; row < rect.height(); ++row) {
        const uint8_t* from = source + static_cast<std::ptrdiff_t>(rect.top() + row) * sourceStride + rect.left() * 4;
        uint8_t* to = destination + static_cast<std::ptrdiff_t>(point.y() + row) * destinationStride + point.x() * 4;
        std::memmove(to, from, rowBytes);
    }
}

void CopyPlanes(const uint8_t* const planes[3], const int pitches[3], const QSize& sourceSize, uint8_t* destination,
                int destinationPitch, int destinationRows, const QSize& destinationSize) {
    const bool decimate = sourceSize != destinationSize;
    const int a = decimate ? std::max(1, sourceSize.width() / std::max(1, destinationSize.width())) : 1;
    const int b = decimate ? std::max(1, sourceSize.height() / std::max(1, destinationSize.height())) : 1;
    uint8_t* plane = destination;
    for (int k = 0; k < 3; ++k) {
        const int f = k == 0 ? 1 : 2;
        const int pitch = (destinationPitch + f / 2) / f;
        const int rows = (destinationRows + f / 2) / f;
        const int fillHeight = (destinationSize.height() + f / 2) / f;
        const int width = sourceSize.width() / f;
        const int height = sourceSize.height() / f;
        if (!planes[k]) {
            std::memset(plane, 128, static_cast<std::size_t>(pitch) * fillHeight);
        } else if (!decimate) {
            if (width > pitch) throw std::runtime_error("ippiCopy_8u_C1R error");
            for (int y = 0; y < height; ++y)
                std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * pitch,
                            planes[k] + static_cast<std::ptrdiff_t>(y) * pitches[k], static_cast<std::size_t>(width));
        } else {
            const int outWidth = width / a;
            for (int i = 0; i < height / b; ++i) {
                const uint8_t* from = planes[k] + static_cast<std::ptrdiff_t>(i) * b * pitches[k];
                uint8_t* to = plane + static_cast<std::ptrdiff_t>(i) * pitch;
                for (int x = 0; x < outWidth; ++x) to[x] = from[x * a];
            }
        }
        plane += static_cast<std::ptrdiff_t>(rows) * pitch;
    }
}

namespace {
int RoundUp(int value, int step) {
    if (step <= 1) return value;
    return (value + step - 1) / step * step;
}
}  // namespace

QSize GrowToCover(const QSize& current, const QSize& wanted, const QSize& step) {
    if (wanted.width() <= current.width() && wanted.height() <= current.height()) return current;
    return QSize(RoundUp(std::max(current.width(), wanted.width()), step.width()),
                 RoundUp(std::max(current.height(), wanted.height()), step.height()));
}

}  // namespace render
