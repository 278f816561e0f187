#pragma once
// Bit packing of every chunk: values go into 32-bit little-endian words from the
// least significant bit up; a value's bit 0 is written first.

#include <cstdint>
#include <cstring>

namespace kelp {

inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the library only runs on little-endian hosts
}

inline void StoreWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t ReverseBits(uint32_t code, unsigned len)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

// Writes whole words into [pos, end); once a word would land past end the writer
// marks itself full and stores nothing more, so a caller learns that the frame
// would not fit without any write outside the buffer.
class TBitWriter {
public:
    TBitWriter() = default;
    TBitWriter(uint8_t* pos, uint8_t* end) : m_pos(pos), m_end(end) {}

    void Put(uint32_t value, unsigned bits)
    {
        if (bits == 0)
            return;
        m_acc |= static_cast<uint64_t>(value & Mask(bits)) << m_used;
        m_used += bits;
        if (m_used >= 32) {
            Emit(static_cast<uint32_t>(m_acc));
            m_acc >>= 32;
            m_used -= 32;
        }
    }

    void Put64(uint64_t value, unsigned bits)
    {
        if (bits > 32) {
            Put(static_cast<uint32_t>(value), 32);
            Put(static_cast<uint32_t>(value >> 32), bits - 32);
        } else {
            Put(static_cast<uint32_t>(value), bits);
        }
    }

    // Stores a partly filled word with its free high bits 0.
    void Flush()
    {
        if (m_used > 0) {
            Emit(static_cast<uint32_t>(m_acc));
            m_acc = 0;
            m_used = 0;
        }
    }

    // Writes a whole word at the current word position (the writer must be flushed).
    void PutWord(uint32_t w) { Emit(w); }

    uint8_t* Position() const { return m_pos; }
    uint32_t Sum() const { return m_sum; }
    bool Overflow() const { return m_overflow; }

private:
    static uint32_t Mask(unsigned bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

    void Emit(uint32_t w)
    {
        if (m_overflow || m_end - m_pos < 4) {
            m_overflow = true;
            return;
        }
        StoreWord(m_pos, w);
        m_pos += 4;
        m_sum += w;
    }

    uint8_t* m_pos = nullptr;
    uint8_t* m_end = nullptr;
    uint64_t m_acc = 0;
    unsigned m_used = 0;
    uint32_t m_sum = 0;
    bool m_overflow = false;
};

// Reads bits from [begin, end). Peeking past the end sees 0 bits; consuming past
// the end marks the reader overrun, which the chunk readers turn into a corrupt-frame
// error instead of reading further.
class TBitReader {
public:
    TBitReader() = default;
    TBitReader(const uint8_t* begin, const uint8_t* end)
        : m_pos(begin), m_end(end < begin ? begin : end)
    {
        m_left = static_cast<uint64_t>(m_end - m_pos) / 4 * 32;
    }

    // Next 'bits' (at most 32) bits without consuming them.
    uint32_t Peek(unsigned bits)
    {
        Fill();
        return static_cast<uint32_t>(m_acc & ((bits >= 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1)));
    }

    void Skip(unsigned bits)
    {
        if (m_have < bits)
            Fill();
        if (bits > m_left) {
            m_overrun = true;
            m_left = 0;
        } else {
            m_left -= bits;
        }
        m_acc >>= bits;
        m_have = m_have > bits ? m_have - bits : 0;
    }

    uint32_t Get(unsigned bits)
    {
        if (bits == 0)
            return 0;
        const uint32_t v = Peek(bits);
        Skip(bits);
        return v;
    }

    bool Overrun() const { return m_overrun; }
    uint64_t BitsLeft() const { return m_left; }

private:
    void Fill()
    {
        while (m_have <= 32) {
            uint64_t w = 0;
            if (m_end - m_pos >= 4) {
                w = LoadWord(m_pos);
                m_pos += 4;
            }
            m_acc |= w << m_have;
            m_have += 32;
        }
    }

    const uint8_t* m_pos = nullptr;
    const uint8_t* m_end = nullptr;
    uint64_t m_acc = 0;
    unsigned m_have = 0;
    uint64_t m_left = 0;
    bool m_overrun = false;
};

}  // namespace kelp
