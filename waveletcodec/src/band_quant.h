#pragma once
// Band bytes: (index << 1) | sign, index from the level's lookup.

#include <cstdint>

#include "quant_tables.h"

namespace kelp {

// Magnitude with 16-bit saturation; past the lookup it takes the last index.
inline uint8_t QuantiseValue(int16_t v, const uint8_t* lut)
{
    int32_t a = v < 0 ? -static_cast<int32_t>(v) : v;
    if (a >= static_cast<int32_t>(kLookupSize))
        a = kLookupSize - 1;
    return static_cast<uint8_t>((lut[a] << 1) | (v < 0 ? 1 : 0));
}

// An index past the end of the table (only a corrupt or foreign stream has one)
// reads the table's last entry.
inline int16_t DequantiseByte(uint8_t f, const uint16_t* table, uint32_t size)
{
    uint32_t index = f >> 1;
    if (index >= size)
        index = size - 1;
    const int32_t v = table[index];
    return static_cast<int16_t>((f & 1) ? -v : v);
}

inline uint8_t ClampToByte(int16_t v)
{
    return static_cast<uint8_t>((v < -128 ? -128 : (v > 127 ? 127 : v)) + 128);
}

}  // namespace kelp
