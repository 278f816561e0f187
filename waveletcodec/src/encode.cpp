// Encode path: transform every plane, decide the change masks, build the code
// models, write the chunks in interleaved order and fill the frame header.
#include "encode.h"

#include <algorithm>
#include <cstring>

#include "change_mask.h"
#include "frame_format.h"
#include "tcom.h"
#include "tcom0.h"
#include "tvideo.h"

namespace kelp {

namespace {

struct TRawGeometry {
    uint32_t width, height, pitch;
};

TRawGeometry RawGeometry(const TVideo& v)
{
    // Raw and bare handles set up nothing but the header copy.
    return {LoadHalf(v.header + 8), LoadHalf(v.header + 10), LoadHalf(v.header + 6)};
}

// Two chroma planes of half width and full height follow the luma plane: 640 x 480 gives 480 *
// (640 + 2 * 320) = 614400 bytes.
uint64_t RawFrameBytes(const TVideo& v)
{
    const TRawGeometry g = RawGeometry(v);
    return uint64_t(g.height) * (g.width + 2 * (g.width >> 1));
}

// Packs the planes one after another without their pitch padding. The size and all three pointers
// are checked before the first byte is written, so a return of 0 leaves out untouched.
uint32_t EncodeRaw(TVideo& v, uint8_t** planes, uint8_t* out, size_t capacity)
{
    const TRawGeometry g = RawGeometry(v);
    if (RawFrameBytes(v) > capacity || RawFrameBytes(v) > 0xFFFFFFFFu)
        return 0;
    for (int p = 0; p < 3; ++p)
        if (!planes[p])
            return 0;
    uint8_t* dst = out;
    for (int p = 0; p < 3; ++p) {
        const unsigned s = p == 0 ? 0 : 1;
        const size_t rowBytes = g.width >> s;
        for (uint32_t r = 0; r < g.height; ++r) {
            std::memcpy(dst, planes[p] + size_t(r) * (g.pitch >> s), rowBytes);
            dst += rowBytes;
        }
    }
    return static_cast<uint32_t>(dst - out);
}

}  // namespace

uint64_t WorstCaseFrameBytes(const TVideo& v)
{
    if (v.IsRaw())
        return RawFrameBytes(v);
    uint64_t coefficients = 0;
    for (int p = 0; p < 3; ++p) {
        const uint64_t w = p == 0 ? uint64_t(v.width) : uint64_t(v.width) >> v.chromaShiftX;
        const uint64_t h = p == 0 ? uint64_t(v.height) : uint64_t(v.height) >> v.chromaShiftY;
        coefficients += (w + 4) * (h + 4);
    }
    return kFrameHeaderSize + 4 * coefficients + 65536;
}

uint32_t TVideo::Encode(uint8_t** planes, uint8_t* out, unsigned q, uint32_t threshold, KelpCallback callback)
{
    // The caller states no buffer size, so the worst case serves as the capacity, and out must
    // have room for that many bytes.
    const uint64_t worst = WorstCaseFrameBytes(*this);
    return EncodeFrame(*this, planes, out, static_cast<size_t>(std::min<uint64_t>(worst, 0xFFFFFFFCu)), q,
                       threshold, callback);
}

// The output buffer is also an input: the frame flags and the caller's word are read from its
// header, so they must be set before a coded frame is encoded. During chunk writing a null
// v.cursor signals failure; the loops test it before each chunk and the frame is then given up.
uint32_t EncodeFrame(TVideo& v, uint8_t** planes, uint8_t* out, size_t capacity, unsigned q, uint32_t threshold,
                     KelpCallback callback)
{
    if (!planes || !out)
        return 0;
    v.lastError = 0;
    v.errorPlace = 0;
    v.errorWord = 0;
    v.errorOffset = 0;

    if (v.IsRaw())
        return EncodeRaw(v, planes, out, capacity);
    if (!v.IsCoded() || capacity < kFrameHeaderSize + 4)
        return 0;
    capacity = std::min<size_t>(capacity, 0xFFFFFFFCu);
    // The encoder writes padding rows and words that no decode writes.
    v.storeClean[0] = v.storeClean[1] = false;

    v.frame = out;
    // Frames are always written in the interleaved order, which every reader and
    // truncation handle, so the plane-after-plane flag is never left set.
    uint16_t flags = LoadHalf(out + kFrameFlagsAt);
    flags = static_cast<uint16_t>(flags & ~kFramePlaneAfterPlane);
    StoreHalf(out + kFrameFlagsAt, flags);
    uint16_t coding = 0;
    StoreHalf(out + kFrameCodingFlagsAt, coding);
    const int P = (flags & kFrameGrey) ? 1 : 3;
    v.planeCount = P;
    v.reference.planeCount = static_cast<uint32_t>(P);
    v.reference.frameWord = LoadWord(out + kFrameCallerWordAt);
    v.referenceStore = v.stores[v.reference.referenceIndex];
    const unsigned type = flags & kFrameTypeMask;
    v.independent = type == 1 ? 1 : 0;
    v.quality = static_cast<int32_t>(q);
    v.current = v.stores[v.currentIndex];

    TPlanes record;
    for (int p = 0; p < P; ++p)
        record.plane[p] = planes[p];
    record.flags = flags;
    for (int p = 0; p < P; ++p) {
        if (!v.chains[p]->BeginEncode(&record))
            return 0;
        v.chains[p]->SetQuality(q);
        v.chains[p]->ForwardPlane();
    }
    if (callback)
        callback();

    v.dataStart = v.cursor = out + kFrameHeaderSize;
    v.dataEnd = out + capacity;

    int delta = 0;
    // Plane 0 must come first, because the chroma masks are made from its mask. Each plane has its
    // mask before BuildModels runs on it.
    for (int p = 0; p < P; ++p) {
        if (p == 0)
            delta |= MakeLumaMask(v, type != 0, threshold);
        else
            DeriveChromaMask(v, p);
        v.chains[p]->BuildModels();
    }
    // Without the delta flag a frame counts as independent whatever its type. Decode derives the
    // same value from the type and this flag, so with equal swapOnType settings both sides make
    // the same swap decision.
    if (delta)
        coding |= kCodingDelta;
    else
        v.independent = 1;

    // Low bands of the planes, then each level across the planes, then the extras: this is the
    // order in which ReadInterleaved takes the chunks. The sum may wrap, and its low 31 bits are
    // stored.
    uint32_t sum = 0;
    for (int p = 0; p < P && v.cursor; ++p)
        sum += v.chains[p]->EncodeLowBand();
    for (int i = 0; i < v.splitLevels && v.cursor; ++i)
        for (int p = 0; p < P && v.cursor; ++p)
            sum += v.Level(p, i)->EncodeLevel();
    for (int p = 0; p < P && v.cursor; ++p)
        sum += v.Level(p, v.splitLevels - 1)->EncodeExtra();
    if (!v.cursor)
        return 0;

    const uint32_t size = static_cast<uint32_t>(((v.cursor - v.dataStart) & ~ptrdiff_t(3)) + kFrameHeaderSize);
    StoreWord(out + kFrameSizeAt, size);
    StoreWord(out + kFrameChecksumAt, sum & 0x7FFFFFFFu);
    StoreHalf(out + kFrameCodingFlagsAt, coding);

    // After a swap the store just written is the reference for later frames; without one, the next
    // frame is built in that same store again. Failures return before this point, so the two
    // indexes then stay as they were.
    const bool swap = v.swapOnType ? type != 0 : v.independent != 0;
    if (swap)
        std::swap(v.currentIndex, v.reference.referenceIndex);
    return size;
}

}  // namespace kelp
