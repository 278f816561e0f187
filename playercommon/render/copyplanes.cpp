/*
 * Packs the three planes of a picture into one buffer, one plane per pass of a single loop. The
 * sampling steps come from the two picture sizes, while the place of each plane comes from the
 * destination's pitch and rows alone. Bad arguments throw, and an empty source returns with the
 * buffer untouched.
 */
#include "render/copyplanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "platform/memory/stream_copy.h"

namespace render {

namespace {

// value / f rounded half up, for f 1 or 2.
int HalfUp(int value, int f) { return f == 1 ? value : (value + 1) / 2; }

}  // namespace

void CopyPlanes(const uint8_t* const planes[3], const int pitches[3], const QSize& source, uint8_t* destination,
                int pitch, int rows, const QSize& target) {
    if (!destination || pitch <= 0 || rows <= 0) throw std::invalid_argument("ippiCopy_8u_C1R error");
    if (source.width() <= 0 || source.height() <= 0) return;
    int a = 1;
    int b = 1;
    if (source != target) {
        if (target.width() <= 0 || target.height() <= 0) throw std::invalid_argument("ippiCopy_8u_C1R error");
        // Whole steps: 1920x1080 to 640x360 gives 3 and 3, and the same steps take the chroma
        // planes from 960x540 to 320x180.
        a = std::max(1, source.width() / target.width());
        b = std::max(1, source.height() / target.height());
    }
    // A whole picture goes on to another thread (the upload surface): past the caches.
    const bool stream = static_cast<std::size_t>(pitch) * rows >= linuxhost::kStreamCopyBytes;
    uint8_t* plane = destination;
    for (int k = 0; k < 3; ++k) {
        const int f = k == 0 ? 1 : 2;
        const int planePitch = HalfUp(pitch, f);
        const int planeRows = HalfUp(rows, f);
        // The destination plane bounds every write: a target rounded up past source / step must
        // not run into the next plane.
        if (!planes[k]) {
            const int fill = std::min(HalfUp(target.height(), f), planeRows);
            if (fill > 0) std::memset(plane, 128, static_cast<std::size_t>(planePitch) * fill);
        } else {
            const int width = source.width() / f;
            const int height = source.height() / f;
            const int outRows = std::min(height / b, planeRows);
            const int outBytes = std::min(width / a, planePitch);
            // A single row never uses its pitch, so a zero or negative one is accepted there.
            if (pitches[k] <= 0 && height > 1) throw std::invalid_argument("ippiCopy_8u_C1R error");
            for (int i = 0; i < outRows; ++i) {
                const uint8_t* from = planes[k] + static_cast<std::ptrdiff_t>(i) * b * pitches[k];
                uint8_t* to = plane + static_cast<std::ptrdiff_t>(i) * planePitch;
                if (a != 1)
                    for (int x = 0; x < outBytes; ++x) to[x] = from[static_cast<std::ptrdiff_t>(x) * a];
                else if (stream)
                    linuxhost::StreamBytes(to, from, static_cast<std::size_t>(outBytes));
                else
                    std::memcpy(to, from, static_cast<std::size_t>(outBytes));
            }
        }
        // Advances by the full plane and not by the rows written: pitch 5 and rows 3 put the
        // chroma planes at 15 and 21.
        plane += static_cast<std::ptrdiff_t>(planeRows) * planePitch;
    }
    // Streamed stores are weakly ordered, so the fence has to come before another thread learns of
    // the picture.
    if (stream) linuxhost::StreamFence();
}

}  // namespace render
