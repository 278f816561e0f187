#include "truncate_walk.h"

#include "bitstream.h"
#include "frame_format.h"

namespace kelp {

TChunkWalk::TChunkWalk(uint8_t* frame)
    : m_dataStart(frame + kFrameHeaderSize), m_cursor(m_dataStart)
{
    const uint32_t size = LoadWord(frame + kFrameSizeAt) & ~3u;
    m_end = size > kFrameHeaderSize ? frame + size : m_dataStart;
}

// A dropped chunk becomes one empty word. A frame whose stated size leaves no room
// even for that word is broken: nothing is written outside it.
uint32_t TChunkWalk::Drop(uint32_t& sum, uint32_t errors)
{
    if (WordsLeft() < 1)
        return errors | kTruncOverrun;
    StoreWord(m_cursor, kEmptyChunk);
    sum += kEmptyChunk;
    m_cursor += 4;
    return errors;
}

uint32_t TChunkWalk::Skip(TKind kind, bool drop, unsigned levelFromTop, uint32_t& sum, uint32_t errors)
{
    if ((errors & 0x80000000u) || drop)
        return Drop(sum, errors);
    if (WordsLeft() < 1)
        return Drop(sum, errors | kTruncOverrun);
    const uint32_t h = LoadWord(m_cursor);
    uint64_t n;
    if (kind == TKind::Extra) {
        n = h & kExtraLengthMask;
    } else {
        if (!NibbleValid(h))
            return Drop(sum, errors | kTruncBadHeader);
        n = h & 0xFFFFFFu;
    }
    if (n > WordsLeft())
        return Drop(sum, errors | kTruncOverrun);
    const bool sideTable = (h & 0x80000000u) != 0;
    if (sideTable && kind != TKind::LowBand && (kind == TKind::Extra || levelFromTop > 0)) {
        // A chunk too short to hold a side table after its header counts as a bad table.
        if (n < 2) {
            errors |= kTruncBadSideTable;
        } else {
            const uint32_t s = LoadWord(m_cursor + 4 * (n - 1));
            if (kind == TKind::Extra ? s >= n : (!NibbleValid(s) || (s & 0xFFFFFFu) >= n))
                errors |= kTruncBadSideTable;
        }
    }
    for (uint64_t i = 0; i < n; ++i)
        sum += LoadWord(m_cursor + 4 * i);
    m_cursor += 4 * n;
    return errors;
}

uint32_t TChunkWalk::SkipLowBand(unsigned /*keep*/, uint32_t& sum, uint32_t errors)
{
    return Skip(TKind::LowBand, false, 0, sum, errors);
}

uint32_t TChunkWalk::SkipLevel(unsigned levelFromTop, unsigned keep, uint32_t& sum, uint32_t errors)
{
    const bool drop = keep != 0 && keep < levelFromTop + 2;
    return Skip(TKind::Level, drop, levelFromTop, sum, errors);
}

uint32_t TChunkWalk::SkipExtra(bool hasExtraLevel, unsigned keep, uint32_t& sum, uint32_t errors)
{
    if (!hasExtraLevel)
        return 0;
    return Skip(TKind::Extra, keep != 0, 0, sum, errors);
}

uint32_t TruncateFrame(uint8_t* frame, unsigned planes, unsigned splitLevels, bool extraLevel, unsigned keep,
                       uint32_t* checksum, uint32_t* errorBits)
{
    TChunkWalk walk(frame);
    uint32_t sum = 0;
    uint32_t errors = 0;
    for (unsigned p = 0; p < planes; ++p)
        errors |= walk.SkipLowBand(keep, sum, errors);
    for (unsigned i = 0; i < splitLevels; ++i)
        for (unsigned p = 0; p < planes; ++p)
            errors |= walk.SkipLevel(i, keep, sum, errors);
    for (unsigned p = 0; p < planes; ++p)
        errors |= walk.SkipExtra(extraLevel, keep, sum, errors);
    if (checksum)
        *checksum = sum & 0x7FFFFFFFu;
    if (errorBits)
        *errorBits = errors;
    return static_cast<uint32_t>((walk.Consumed() & ~uint64_t(3)) + kFrameHeaderSize);
}

}  // namespace kelp
