#include "fsimplementation/patstr.h"

#include <algorithm>
#include <stdexcept>

namespace {
// The table's allocation holds room for any pattern the one user gives.
constexpr std::size_t kTableBytes = 32292;
}  // namespace

CPatStr::CPatStr(const uint8_t* pattern, int32_t length) : m_nLength(length) {
    // A state is kept in a byte cell, so the pattern must leave room for length itself.
    if (length <= 0 || length > 255)
        throw std::invalid_argument("CPatStr: pattern length out of range");
    const std::size_t size = std::max<std::size_t>(kTableBytes, static_cast<std::size_t>(256 * length));
    m_pTable = std::make_unique<uint8_t[]>(size);
    for (int32_t j = 0; j < length; ++j)
        m_pTable[static_cast<std::size_t>(pattern[j]) * static_cast<std::size_t>(length) + static_cast<std::size_t>(j)] =
            static_cast<uint8_t>(j + 1);
}

bool CPatStr::Feed(uint8_t byte) {
    const int32_t next = m_pTable[static_cast<std::size_t>(byte) * static_cast<std::size_t>(m_nLength) +
                                  static_cast<std::size_t>(m_nState)];
    if (next == m_nLength) {
        m_nState = 0;
        return true;
    }
    m_nState = next;
    return false;
}
