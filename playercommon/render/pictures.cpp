/*
 * Copies rectangles of 32-bit pixels between pictures, and works out the size a buffer grows to
 * when a larger picture arrives.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/memory/stream_copy.h"
#include "render/nulldevice.h"

namespace render {

// Takes rect from the source and puts its top left corner at point in the destination. Neither is
// checked against a picture's size, so callers clip first. An empty rect returns before the null
// check and never throws.
void CopyRect32(const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride,
                const QRect& rect, const QPoint& point) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    if (!source || !destination) throw std::invalid_argument("CopyRect32: null picture");
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width()) * 4;
    const uint8_t* first = source + static_cast<std::ptrdiff_t>(rect.top()) * sourceStride + rect.left() * 4;
    uint8_t* target = destination + static_cast<std::ptrdiff_t>(point.y()) * destinationStride + point.x() * 4;
    // A whole picture goes on to another thread (an upload, a drawing queue): past the caches, so
    // it neither reads its destination in first nor evicts what this thread works on. Overlapping
    // copies keep memmove's order.
    const std::size_t total = rowBytes * static_cast<std::size_t>(rect.height());
    // The bytes from the lowest row to the end of the highest. A negative stride puts the last row
    // first in memory, hence min and max: 10 rows at -400 start 3600 bytes below the first.
    const auto span = [&](const uint8_t* start, int stride) {
        const auto begin = reinterpret_cast<std::uintptr_t>(start);
        const auto last = begin + static_cast<std::uintptr_t>(static_cast<std::ptrdiff_t>(rect.height() - 1) * stride);
        return std::pair(std::min(begin, last), std::max(begin, last) + rowBytes);
    };
    const auto [inBegin, inEnd] = span(first, sourceStride);
    const auto [outBegin, outEnd] = span(target, destinationStride);
    const bool stream = total >= linuxhost::kStreamCopyBytes && (outEnd <= inBegin || inEnd <= outBegin);
    for (int row = 0; row < rect.height(); ++row) {
        const uint8_t* from = first + static_cast<std::ptrdiff_t>(row) * sourceStride;
        uint8_t* to = target + static_cast<std::ptrdiff_t>(row) * destinationStride;
        if (stream)
            linuxhost::StreamBytes(to, from, rowBytes);
        else
            std::memmove(to, from, rowBytes);
    }
    // Streamed writes may become visible later than ordinary ones, so the fence comes before the
    // caller can hand the picture on.
    if (stream) linuxhost::StreamFence();
}

namespace {
// With a step of 64, 1921 becomes 1984 and 1920 stays.
int RoundUp(int value, int step) {
    if (step <= 1) return value;
    return (value + step - 1) / step * step;
}
}  // namespace

// Never shrinks a side. If one side must grow both are rounded: 128x64 asked to cover 100x70 in
// steps of 64 gives 128x128.
QSize GrowToCover(const QSize& current, const QSize& wanted, const QSize& step) {
    if (wanted.width() <= current.width() && wanted.height() <= current.height()) return current;
    return QSize(RoundUp(std::max(current.width(), wanted.width()), step.width()),
                 RoundUp(std::max(current.height(), wanted.height()), step.height()));
}

}  // namespace render
