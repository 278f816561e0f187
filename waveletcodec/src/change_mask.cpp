/*
 * Marks where the current luma thumbnail differs from the reference one, with one bit per
 * thumbnail pixel and four pixels to a mask byte. The luma mask has to be made first, because
 * chroma masks are merged from it for the same v.current.
 */
#include "change_mask.h"

#include <cstdlib>
#include <cstring>

#include "tcom0.h"
#include "tvideo.h"

namespace kelp {

int MakeLumaMask(TVideo& v, bool keyFrame, uint32_t threshold)
{
    TCom0& head = *v.chains[0];
    uint8_t* mask = head.Mask(v.current);
    const int w = head.MaskStride();
    const int h = head.BandHeight();
    if (keyFrame) {
        std::memset(mask, 0x0F, static_cast<size_t>(w) * h);
        return 0;
    }
    // The loop below only sets bits, so bits left in this store would otherwise count as changes.
    std::memset(mask, 0, static_cast<size_t>(w) * h);
    const int W0 = head.inputWidth;
    const int H0 = head.inputHeight;
    const int stride = head.ThumbStride();
    const uint8_t* cur = head.Thumb(v.current);
    const uint8_t* ref = head.Thumb(v.referenceStore);
    uint64_t n = 0, c = 0;
    for (int y = 0; y + 1 < H0; ++y) {
        const uint8_t* c0 = cur + static_cast<size_t>(y) * stride;
        const uint8_t* r0 = ref + static_cast<size_t>(y) * stride;
        for (int x = 0; x + 1 < W0; ++x) {
            const uint32_t sad = std::abs(c0[x] - r0[x]) + std::abs(c0[x + 1] - r0[x + 1]) +
                                 std::abs(c0[x + stride] - r0[x + stride]) +
                                 std::abs(c0[x + stride + 1] - r0[x + stride + 1]);
            ++n;
            if (sad > threshold) {
                ++c;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // Windows overlap, so a pixel may be marked repeatedly; pixel (3, 2) sets
                        // bit 1 of the byte at column 1, row 1.
                        const int px = x + dx, py = y + dy;
                        mask[static_cast<size_t>(py >> 1) * w + (px >> 1)] |=
                            static_cast<uint8_t>(1u << ((py & 1) * 2 + (px & 1)));
                    }
            }
        }
    }
    // For n = 10, n / 4 rounds down to 2, so up to 8 changed windows still give 1; n = 0 gives 1
    // too.
    return c <= n - n / 4 ? 1 : 0;
}

void DeriveChromaMask(TVideo& v, int p)
{
    const TCom0& luma = *v.chains[0];
    const TCom0& head = *v.chains[p];
    const uint8_t* src = luma.Mask(v.current);
    uint8_t* dst = head.Mask(v.current);
    const int sw = luma.MaskStride(), sh = luma.BandHeight();
    const int dw = head.MaskStride(), dh = head.BandHeight();
    const int cx = v.chromaShiftX, cy = v.chromaShiftY;
    for (int Y = 0; Y < dh; ++Y)
        for (int X = 0; X < dw; ++X) {
            uint8_t m = 0;
            // A group cut by the luma edge merges just the bytes inside; one wholly outside stays
            // 0.
            for (int y = Y << cy; y < ((Y + 1) << cy) && y < sh; ++y)
                for (int x = X << cx; x < ((X + 1) << cx) && x < sw; ++x)
                    m |= src[static_cast<size_t>(y) * sw + x];
            dst[static_cast<size_t>(Y) * dw + X] = m;
        }
}

}  // namespace kelp
