/*
 * Connects std::streambuf to byte vectors. The writer sets up no put area, so single characters
 * arrive in overflow and runs in xsputn, and both append. The reader exposes one character at a
 * time through underflow and copies longer runs directly in xsgetn.
 */
#include "client/vectorstreambuf.h"

#include <algorithm>
#include <cstring>

VectorOStreamBuf::int_type VectorOStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::eof();
    }
    m_target.push_back(static_cast<uint8_t>(traits_type::to_char_type(ch)));
    return ch;
}

std::streamsize VectorOStreamBuf::xsputn(const char_type* bytes, std::streamsize count) {
    if (count > 0) {
        const auto* first = reinterpret_cast<const uint8_t*>(bytes);
        m_target.insert(m_target.end(), first, first + count);
    }
    return count;
}

VectorIStreamBuf::int_type VectorIStreamBuf::underflow() {
    if (m_nPosition >= m_source.size()) {
        return traits_type::eof();
    }
    m_current = static_cast<char_type>(m_source[m_nPosition]);
    // The position moves on as soon as the byte is loaded, so a byte that was only peeked at is
    // already counted.
    ++m_nPosition;
    setg(&m_current, &m_current, &m_current + 1);
    return traits_type::to_int_type(m_current);
}

std::streamsize VectorIStreamBuf::xsgetn(char_type* destination, std::streamsize count) {
    std::streamsize delivered = 0;
    // A byte loaded by underflow but not yet consumed has to go out first. After a peek at a
    // 5-byte source the position is 1, and reading 5 takes one byte from here and four from the
    // copy below.
    if (count > 0 && gptr() && gptr() < egptr()) {
        *destination = *gptr();
        gbump(1);
        delivered = 1;
    }
    const std::size_t left = m_nPosition < m_source.size() ? m_source.size() - m_nPosition : 0;
    const auto take = static_cast<std::size_t>(std::min<std::streamsize>(count - delivered, static_cast<std::streamsize>(left)));
    if (take) {
        std::memcpy(destination + delivered, m_source.data() + m_nPosition, take);
        m_nPosition += take;
        delivered += static_cast<std::streamsize>(take);
    }
    return delivered;
}

std::streamsize VectorIStreamBuf::showmanyc() {
    const std::size_t left = m_nPosition < m_source.size() ? m_source.size() - m_nPosition : 0;
    // By the streambuf contract, -1 says that underflow would give end of file, while 0 would mean
    // unknown.
    return left ? static_cast<std::streamsize>(left) : -1;
}
