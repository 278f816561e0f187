// Decode path: read the chunks into the current store (whole or down to the
// reduction), then let each plane's head run the inverse transform.
#include <algorithm>
#include <cstring>

#include "band_coding.h"
#include "frame_format.h"
#include "tcom.h"
#include "tcom0.h"
#include "tcomn2.h"
#include "tvideo.h"

namespace kelp {

namespace {

void DecodeRaw(const TVideo& v, uint8_t** planes, const uint8_t* in)
{
    const uint32_t width = LoadHalf(v.header + 8);
    const uint32_t height = LoadHalf(v.header + 10);
    const uint32_t pitch = LoadHalf(v.header + 6);
    for (int p = 0; p < 3; ++p) {
        const unsigned s = p == 0 ? 0 : 1;
        const size_t rowBytes = width >> s;
        if (!planes[p]) {
            in += rowBytes * height;
            continue;
        }
        for (uint32_t r = 0; r < height; ++r) {
            std::memcpy(planes[p] + size_t(r) * (pitch >> s), in, rowBytes);
            in += rowBytes;
        }
    }
}

// Skips one chunk by its header length; false when it does not fit in the frame.
bool SkipChunk(TVideo& v, uint32_t lengthMask)
{
    if (v.dataEnd - v.cursor < 4)
        return false;
    const uint64_t n = LoadWord(v.cursor) & lengthMask;
    if (n > static_cast<uint64_t>(v.dataEnd - v.cursor) / 4)
        return false;
    v.cursor += 4 * n;
    return true;
}

void ReadInterleaved(TVideo& v, int P)
{
    for (int p = 0; p < P; ++p)
        if (!v.chains[p]->DecodeLowBand())
            return;
    for (int i = 0; i < v.splitLevels; ++i)
        for (int p = 0; p < P; ++p)
            if (!v.Level(p, i)->DecodeLevel())
                return;
    for (int p = 0; p < P; ++p)
        if (!v.Level(p, v.splitLevels - 1)->DecodeExtra())
            return;
}

// Plane after plane: a plane whose reading ends at a level that the reduction leaves
// out skips its remaining chunks by their lengths, so the later planes are still read;
// a failed check stops everything.
void ReadPlaneAfterPlane(TVideo& v, int P)
{
    for (int p = 0; p < P; ++p) {
        if (!v.chains[p]->DecodeLowBand())
            return;
        int i = 0;
        for (; i < v.splitLevels; ++i)
            if (!v.Level(p, i)->DecodeLevel())
                break;
        if (v.lastError != 0)
            return;
        for (int k = i; k < v.splitLevels; ++k)
            if (!SkipChunk(v, 0xFFFFFFu))
                return;
        if (v.extraLevel) {
            if (i == v.splitLevels) {
                if (!v.Level(p, v.splitLevels - 1)->DecodeExtra() && v.lastError != 0)
                    return;
            }
            // Left out by the reduction (or not read): step over it.
            if (i < v.splitLevels || (v.reduce != 0 && v.reduce < static_cast<uint32_t>(v.splitLevels) + 1))
                if (!SkipChunk(v, kExtraLengthMask))
                    return;
        }
    }
}

// The heads (the coarsest levels: low band, thumbnail, change mask, raster bands) are
// small and partly written: cleared at once. The other levels say what they wrote.
void BeginClearAfterRead(TVideo& v)
{
    for (TCom0* head : v.chains) {
        if (head == nullptr)
            continue;
        uint8_t* from = v.current + 4 * static_cast<size_t>(head->maskOffset);
        uint8_t* to = head->Band(v.current, 3);
        std::memset(from, 0, static_cast<size_t>(to - from));
        for (TCom* level = head->next; level; level = level->next)
            level->bandsWritten = level->extraWritten = false;
    }
}

// What no chunk wrote (empty chunks, chunks after a stop, planes a grey frame leaves out)
// is cleared, so the store ends as if cleared first. Bands no frame has written since
// they were last cleared in this store (a plane that stays flat) are clear already.
void EndClearPlaneAfterRead(TVideo& v, TCom0* head)
{
    const int s = v.currentIndex;
    for (TCom* level = head->next; level; level = level->next) {
        if (!level->bandsWritten && level->bandsDirty[s])
            std::memset(level->Band(v.current, 0), 0, level->BandBytes());
        level->bandsDirty[s] = level->bandsWritten;
        if (v.extraLevel && level->next == nullptr) {
            if (!level->extraWritten && level->extraDirty[s]) {
                auto* finest = static_cast<TComN2*>(level);
                std::memset(finest->ExtraWords(v.current), 0, finest->CodedExtraBytes());
            }
            level->extraDirty[s] = level->extraWritten;
        }
    }
}

void EndClearAfterRead(TVideo& v)
{
    for (TCom0* head : v.chains)
        if (head != nullptr)
            EndClearPlaneAfterRead(v, head);
}

// A whole key frame in the interleaved order without the extra split: a plane's store is
// final once its finest level is read, so the plane is rebuilt right then, while the
// bands just written are still in the cache, instead of after the other planes' reads.
void ReadAndOutputInterleaved(TVideo& v, int P)
{
    bool reading = true;
    for (int p = 0; p < P && reading; ++p)
        reading = v.chains[p]->DecodeLowBand();
    for (int i = 0; i + 1 < v.splitLevels && reading; ++i)
        for (int p = 0; p < P && reading; ++p)
            reading = v.Level(p, i)->DecodeLevel();
    for (int p = 0; p < P; ++p) {
        if (reading)
            reading = v.Level(p, v.splitLevels - 1)->DecodeLevel();
        EndClearPlaneAfterRead(v, v.chains[p]);
        v.chains[p]->OutputPlane();
    }
    // Planes a grey frame leaves out end clear as well.
    for (int p = P; p < 3; ++p)
        if (v.chains[p] != nullptr)
            EndClearPlaneAfterRead(v, v.chains[p]);
}

// Clears a clean store as memset would: the heads, and the levels an earlier frame wrote
// (a reduced decode leaves the finer levels, most of the store, clear).
void ClearDirty(TVideo& v)
{
    const int s = v.currentIndex;
    for (TCom0* head : v.chains) {
        if (head == nullptr)
            continue;
        uint8_t* from = v.current + 4 * static_cast<size_t>(head->maskOffset);
        std::memset(from, 0, static_cast<size_t>(head->Band(v.current, 3) - from));
        for (TCom* level = head->next; level; level = level->next) {
            if (level->bandsDirty[s])
                std::memset(level->Band(v.current, 0), 0, level->BandBytes());
            level->bandsDirty[s] = false;
            if (v.extraLevel && level->next == nullptr && level->extraDirty[s]) {
                auto* finest = static_cast<TComN2*>(level);
                std::memset(finest->ExtraWords(v.current), 0, finest->CodedExtraBytes());
            }
            level->extraDirty[s] = false;
        }
    }
}

void MarkAllClear(TVideo& v)
{
    for (TCom0* head : v.chains)
        for (TCom* level = head; level != nullptr; level = level->next)
            level->bandsDirty[v.currentIndex] = level->extraDirty[v.currentIndex] = false;
}

}  // namespace

uint32_t TVideo::Decode(uint8_t** planes, const uint8_t* in, unsigned /*unused*/, uint32_t r, KelpCallback callback)
{
    if (!planes || !in)
        return 0;
    lastError = 0;
    errorPlace = 0;
    errorWord = 0;
    errorOffset = 0;

    if (IsRaw()) {
        DecodeRaw(*this, planes, in);
        return 0;
    }
    if (!IsCoded())
        return 0;
    reduce = r > static_cast<uint32_t>(levels) ? 0 : r;

    // The frame's stated size bounds every read; the buffer must hold that many bytes.
    const uint32_t stated = LoadWord(in + kFrameSizeAt) & ~3u;
    const uint16_t flags = LoadHalf(in + kFrameFlagsAt);
    const uint16_t coding = LoadHalf(in + kFrameCodingFlagsAt);
    frame = const_cast<uint8_t*>(in);
    const int P = (flags & kFrameGrey) ? 1 : 3;
    planeCount = P;
    reference.planeCount = static_cast<uint32_t>(P);
    reference.frameWord = LoadWord(in + kFrameCallerWordAt);
    const unsigned type = flags & kFrameTypeMask;
    independent = (type == 1 || !(coding & kCodingDelta)) ? 1 : 0;
    referenceStore = stores[reference.referenceIndex];
    current = stores[currentIndex];
    const bool repeat = (flags & kFrameRepeat) != 0;
    // A whole key frame into a clean store writes nearly all of it: clear only the rest,
    // after reading. Everything else clears the store first.
    clearAfterRead = !repeat && !plainDecode && independent != 0 && reduce == 0 && storeClean[currentIndex];
    if (clearAfterRead) {
        BeginClearAfterRead(*this);
    } else if (!repeat && !plainDecode && storeClean[currentIndex]) {
        ClearDirty(*this);
    } else if (!repeat) {
        std::memset(current, 0, storeBytes);
        storeClean[currentIndex] = true;
        MarkAllClear(*this);
    }

    TPlanes bound;
    for (int p = 0; p < P; ++p)
        bound.plane[p] = planes[p];
    bound.flags = flags;
    for (int p = 0; p < P; ++p)
        chains[p]->BeginDecode(&bound);

    dataStart = cursor = frame + kFrameHeaderSize;
    dataEnd = stated > kFrameHeaderSize ? frame + stated : dataStart;
    // Reading and rebuilding each plane in turn changes nothing but when the planes are
    // written: not where a callback runs between the two, nor where any plane is left out.
    bool allPlanes = true;
    for (int p = 0; p < P; ++p)
        allPlanes = allPlanes && planes[p] != nullptr;
    if (clearAfterRead && !callback && allPlanes && !extraLevel && !(flags & kFramePlaneAfterPlane)) {
        ReadAndOutputInterleaved(*this, P);
        clearAfterRead = false;
        shownIndex = currentIndex;
        const bool swap = swapOnType ? type != 0 : independent != 0;
        if (swap)
            std::swap(currentIndex, reference.referenceIndex);
        return ReportedSize(reduce);
    }
    if (!repeat) {
        if (flags & kFramePlaneAfterPlane)
            ReadPlaneAfterPlane(*this, P);
        else
            ReadInterleaved(*this, P);
    }
    if (clearAfterRead) {
        EndClearAfterRead(*this);
        clearAfterRead = false;
    }
    if (callback)
        callback();

    if (planes[0]) {
        // After an independent frame the stores have been swapped, so `current` names
        // the older picture: a repeat shows the last one decoded instead.
        if (repeat && shownIndex >= 0)
            current = stores[shownIndex];
        // A plane whose pointer is missing is not written rather than written through null.
        for (int p = 0; p < P; ++p)
            if (planes[p])
                chains[p]->OutputPlane();
    }

    if (!repeat) {
        shownIndex = currentIndex;
        const bool swap = swapOnType ? type != 0 : independent != 0;
        if (swap)
            std::swap(currentIndex, reference.referenceIndex);
    }
    return ReportedSize(reduce);
}

}  // namespace kelp
