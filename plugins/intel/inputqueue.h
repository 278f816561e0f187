#pragma once
// The compressed bytes waiting for the Media SDK: one contiguous buffer that the SDK reads from
// its data offset. It starts at 15 MiB, is compacted only when new bytes would not fit, grows in
// steps of 15 MiB and never beyond two steps: input that never decodes cannot take the memory.
#include <cstdint>
#include <vector>

#include <mfx/mfxstructures.h>

namespace intelqs {

class InputQueue {
public:
    static constexpr uint32_t kStep = 0xF00000;
    static constexpr uint32_t kLimit = 2 * kStep;

    enum class Overflow { None, DroppedOldest, Reset };

    InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Queues `length` bytes behind the unread ones. When they do not fit within the limit, the
    // oldest bytes make room, down to one step (`dropOldest`), or the queue starts again empty.
    Overflow Append(const uint8_t* data, uint32_t length, bool dropOldest);

    mfxBitstream& Bitstream() { return m_bitstream; }
    uint32_t Capacity() const { return m_bitstream.MaxLength; }
    uint32_t Pending() const { return m_bitstream.DataLength; }

private:
    void Compact();
    std::vector<uint8_t> m_storage;
    mfxBitstream m_bitstream{};
};

}  // namespace intelqs
