/*
 * Keeps the unread compressed bytes in one contiguous run inside m_storage, described by the
 * offset and length of an mfxBitstream. Append makes room by discarding, compacting and growing,
 * in that order, then copies the new bytes behind the old.
 */
#include "plugins/intel/inputqueue.h"

#include <algorithm>
#include <cstring>

namespace intelqs {

InputQueue::InputQueue() : m_storage(kStep) {
    m_bitstream.Data = m_storage.data();
    m_bitstream.MaxLength = kStep;
}

void InputQueue::Compact() {
    if (m_bitstream.DataLength && m_bitstream.DataOffset)
        std::memmove(m_storage.data(), m_storage.data() + m_bitstream.DataOffset, m_bitstream.DataLength);
    m_bitstream.DataOffset = 0;
}

InputQueue::Overflow InputQueue::Append(const uint8_t* data, uint32_t length, bool dropOldest) {
    Overflow overflow = Overflow::None;
    if (length > kLimit) {
        // Only the newest bytes can stay.
        data += length - kLimit;
        length = kLimit;
    }
    const uint64_t needed = static_cast<uint64_t>(m_bitstream.DataLength) + length;
    if (needed > kLimit) {
        if (dropOldest) {
            // Down to one step at once, so that a stream of frames does not move the whole
            // queue for every frame.
            const uint32_t drop = static_cast<uint32_t>(std::min<uint64_t>(
                m_bitstream.DataLength, needed - std::min<uint64_t>(needed, std::max(kStep, length))));
            m_bitstream.DataOffset += drop;
            m_bitstream.DataLength -= drop;
            overflow = Overflow::DroppedOldest;
        } else {
            m_bitstream.DataOffset = 0;
            m_bitstream.DataLength = 0;
            overflow = Overflow::Reset;
        }
    }
    if (static_cast<uint64_t>(m_bitstream.DataOffset) + m_bitstream.DataLength + length > m_bitstream.MaxLength) {
        // Moving the bytes to the front may save a resize. If not, a resize can relocate the
        // storage, so Data and MaxLength are refreshed each time.
        Compact();
        while (static_cast<uint64_t>(m_bitstream.DataLength) + length > m_bitstream.MaxLength) {
            m_storage.resize(m_storage.size() + kStep);
            m_bitstream.Data = m_storage.data();
            m_bitstream.MaxLength = static_cast<mfxU32>(m_storage.size());
        }
    }
    if (length) std::memcpy(m_bitstream.Data + m_bitstream.DataOffset + m_bitstream.DataLength, data, length);
    m_bitstream.DataLength += length;
    return overflow;
}

}  // namespace intelqs
