#include "truncate_walk.h"

#include "bitstream.h"
#include "frame_format.h"

namespace kelp {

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

}  // namespace kelp
