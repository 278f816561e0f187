#pragma once
// The check value of a record-file trailer: reflected CRC-32 (polynomial 0xEDB88320) over 12 bytes,
// initial value 0 and no final inversion (not the common zlib CRC-32).
#include <array>
#include <cstdint>

// Entry n: n shifted right eight times, each time xored with the polynomial when a 1 fell out.
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

inline constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

uint32_t Crc32(const uint8_t* bytes);
