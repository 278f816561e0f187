#pragma once
// The chunk walk that cuts a coded frame down to its coarser levels in place.

#include <cstdint>

namespace kelp {

constexpr uint32_t kTruncBadHeader = 0x80000001u;
constexpr uint32_t kTruncOverrun = 0x80000002u;
constexpr uint32_t kTruncBadSideTable = 0x00000002u;

class TChunkWalk {
public:
    // A walk that resumes at cursor inside [dataStart, end); the frame's own size
    // (word 1) gives end, which bounds every read and write of the walk.
    TChunkWalk(uint8_t* dataStart, uint8_t* cursor, uint8_t* end) : m_dataStart(dataStart), m_cursor(cursor), m_end(end) {}

    uint32_t SkipLowBand(unsigned keep, uint32_t& sum, uint32_t errors);
    uint32_t SkipLevel(unsigned levelFromTop, unsigned keep, uint32_t& sum, uint32_t errors);
    uint32_t SkipExtra(bool hasExtraLevel, unsigned keep, uint32_t& sum, uint32_t errors);

    uint8_t* Cursor() const { return m_cursor; }

private:
    enum class TKind { LowBand, Level, Extra };
    uint32_t Skip(TKind kind, bool drop, unsigned levelFromTop, uint32_t& sum, uint32_t errors);
    uint32_t Drop(uint32_t& sum, uint32_t errors);
    uint64_t WordsLeft() const { return static_cast<uint64_t>(m_end - m_cursor) / 4; }

    uint8_t* m_dataStart;
    uint8_t* m_cursor;
    uint8_t* m_end;
};

// One step of the walk at a handle's cursor: step(walk, sum) does the chunk; the cursor
// and the running sum (when given) move on with it. Returns the step's error bits.
template <class Step>
uint32_t WalkAtCursor(uint8_t* dataStart, uint8_t*& cursor, uint8_t* end, uint32_t* sum, Step&& step)
{
    TChunkWalk walk(dataStart, cursor, end);
    uint32_t s = sum ? *sum : 0;
    const uint32_t errors = step(walk, s);
    if (sum)
        *sum = s;
    cursor = walk.Cursor();
    return errors;
}

}  // namespace kelp
