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
