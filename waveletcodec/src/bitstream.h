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

// Reads bits from [begin, end) (whole words only). Peeking past the end sees 0 bits;
// consuming past the end marks the reader overrun, which the chunk readers turn into a
// corrupt-frame error instead of reading further.
//
// The reader keeps 56 to 63 bits in hand and refills them with one unaligned 8-byte load
// while at least 8 bytes of its range are left; only the last few bytes go byte by byte,
// with 0 bits after them. The band decoders copy a reader into a local, so that its
// state stays in registers, and copy it back.
class TBitReader {
public:
    TBitReader() = default;
    TBitReader(const uint8_t* begin, const uint8_t* end) : m_begin(begin)
    {
        const uint64_t bytes = end > begin ? static_cast<uint64_t>(end - begin) / 4 * 4 : 0;
        m_limitBytes = bytes;
        m_fastBytes = static_cast<int64_t>(bytes) - 8;  // below 0: no whole 8 bytes to load
    }

    // Next 'bits' (at most 32) bits without consuming them.
    uint32_t Peek(unsigned bits)
    {
        if (m_count < 32)
            Refill();
        return static_cast<uint32_t>(m_buf & ((bits >= 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1)));
    }

    // At least 56 bits in hand, the rest 0.
    uint64_t Peek56()
    {
        if (m_count < 56)
            Refill();
        return m_buf;
    }
    // The bits in hand as they are (callers refill first).
    uint64_t Bits() const { return m_buf; }
    unsigned Count() const { return m_count; }
    void Refill()
    {
        if (static_cast<int64_t>(m_next) <= m_fastBytes) [[likely]] {
            uint64_t w;
            std::memcpy(&w, m_begin + m_next, 8);
            m_buf |= w << m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        RefillTail();
    }

    // Consumes bits already in hand (bits <= Count()).
    void Drop(unsigned bits)
    {
        m_buf >>= bits;
        m_count -= bits;
    }

    void Skip(unsigned bits)
    {
        if (m_count < bits)
            Refill();
        m_buf >>= bits;
        m_count -= bits;
    }

    uint32_t Get(unsigned bits)
    {
        if (bits == 0)
            return 0;
        const uint32_t v = Peek(bits);
        Skip(bits);
        return v;
    }

    // Bits consumed from the start.
    uint64_t Consumed() const { return 8 * m_next - m_count; }
    bool Overrun() const { return Consumed() > 8 * m_limitBytes; }
    uint64_t BitsLeft() const
    {
        const uint64_t c = Consumed();
        return c >= 8 * m_limitBytes ? 0 : 8 * m_limitBytes - c;
    }

private:
    // Byte by byte; past the end the hand fills with 0 bits (counted as bytes read, so
    // that consuming them shows as an overrun).
    void RefillTail()
    {
        while (m_count <= 56) {
            const uint64_t b = m_next < m_limitBytes ? m_begin[m_next] : 0;
            m_buf |= b << m_count;
            ++m_next;
            m_count += 8;
        }
    }

    const uint8_t* m_begin = nullptr;
    uint64_t m_limitBytes = 0;
    int64_t m_fastBytes = -8;  // last byte position an 8-byte load may start at
    uint64_t m_next = 0;  // next byte to load
    uint64_t m_buf = 0;
    unsigned m_count = 0;  // bits in hand
};

}  // namespace kelp
