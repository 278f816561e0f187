// Truncation: the interleaved chunk walk over a coded frame, in place.
#include "frame_format.h"
#include "tcom.h"
#include "tcom0.h"
#include "tvideo.h"

namespace kelp {

// Reads chunks in the order low bands, split levels, extra chunks, and returns the shortened
// frame's byte count, or 0 when refused.
uint32_t TVideo::Truncate(uint8_t* in, unsigned keep, uint32_t* sum, uint32_t* errors)
{
    if (errors)
        *errors = 0;
    // The walk needs the level chains: raw and bare handles refuse.
    if (!in || !IsCoded())
        return 0;
    // 0 means keep everything, so a count above the stream's levels drops nothing: with 4 levels,
    // 5 becomes 0.
    if (keep > static_cast<unsigned>(levels))
        keep = 0;
    const uint16_t flags = LoadHalf(in + kFrameFlagsAt);
    if (flags & kFramePlaneAfterPlane)
        return 0;
    const int P = (flags & kFrameGrey) ? 1 : 3;
    const uint32_t stated = LoadWord(in + kFrameSizeAt) & ~3u;
    frame = in;
    dataStart = cursor = in + kFrameHeaderSize;
    dataEnd = stated > kFrameHeaderSize ? in + stated : dataStart;

    uint32_t total = 0;
    uint32_t bits = 0;
    for (int p = 0; p < P; ++p)
        bits |= chains[p]->SkipLowBand(keep, &total, bits);
    // Levels run outside and planes inside because chunks are interleaved that way; earlier error
    // bits go into each step.
    for (int i = 0; i < splitLevels; ++i)
        for (int p = 0; p < P; ++p)
            bits |= Level(p, i)->SkipLevel(keep, &total, bits);
    // ORed in, since the walk's extra step returns 0 without an extra level and assignment would
    // lose earlier errors.
    for (int p = 0; p < P; ++p)
        bits |= Level(p, splitLevels - 1)->SkipExtra(keep, &total, bits);

    if (sum)
        *sum = total & 0x7FFFFFFFu;
    if (errors)
        *errors = bits;
    return static_cast<uint32_t>(((cursor - dataStart) & ~ptrdiff_t(3)) + kFrameHeaderSize);
}

}  // namespace kelp
