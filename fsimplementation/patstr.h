#pragma once
// Recognises one fixed byte pattern in a stream fed one byte at a time: constant work per byte,
// no look-back (a byte that breaks a partial match is not tried again as a first byte).
#include <cstdint>
#include <memory>

class CPatStr {
public:
    // The start-up check's marker, 54 bytes.
    static constexpr const char kEmbeddedVideoMarker[] = "KORVEX_ONE_VIDEO{B07B576E-5A7B-4152-B398-6342F89AA925}";

    CPatStr(const uint8_t* pattern, int32_t length);
    virtual ~CPatStr() = default;

    // True when the whole pattern has just been matched, ending at this byte.
    bool Feed(uint8_t byte);
    int32_t State() const { return m_nState; }
    int32_t Length() const { return m_nLength; }

private:
    int32_t m_nLength;
    int32_t m_nState = 0;
    std::unique_ptr<uint8_t[]> m_pTable;
};
