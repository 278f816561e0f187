/*
 * Lets iostream code write into and read from a byte vector directly, with both classes holding a
 * reference to the caller's vector instead of a copy.
 */
#pragma once
// Stream buffers over a byte vector that outlives them: one appends, one reads from position 0.
#include <cstdint>
#include <streambuf>
#include <vector>

class VectorOStreamBuf : public std::streambuf {
public:
    explicit VectorOStreamBuf(std::vector<uint8_t>& target) : m_target(target) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* bytes, std::streamsize count) override;

private:
    std::vector<uint8_t>& m_target;
};

class VectorIStreamBuf : public std::streambuf {
public:
    explicit VectorIStreamBuf(const std::vector<uint8_t>& source) : m_source(source) {}

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* destination, std::streamsize count) override;
    std::streamsize showmanyc() override;

private:
    const std::vector<uint8_t>& m_source;
    // Index of the next byte to load, already past the one in m_current.
    std::size_t m_nPosition = 0;
    // Storage of the one-character get area that underflow sets up.
    char_type m_current = 0;
};
