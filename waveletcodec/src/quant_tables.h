#pragma once
// The three quantiser tables (coarse, middle, fine) and their index lookups, in
// one 49,920-byte block per stream handle.

#include <cstddef>
#include <cstdint>

namespace kelp {

enum class TQuantKind : int { Coarse = 0, Middle = 1, Fine = 2 };

constexpr size_t kQuantBlockBytes = 49920;
constexpr size_t kLookupSize = 16384;  // magnitudes 0 to 16,383
constexpr size_t kTableOffsets[3] = {49152, 49408, 49664};
constexpr unsigned kTableSizes[3] = {128, 72, 40};
constexpr unsigned kIdentityLimits[3] = {31, 15, 7};

// Constant reconstruction magnitudes.
const uint16_t* QuantTable(TQuantKind kind);

class TQuantTables {
public:
    // Copies the tables into the block and expands their lookups.
    void Build();

    uint8_t* Block() { return reinterpret_cast<uint8_t*>(m_words); }
    const uint8_t* Lookup(TQuantKind kind) const
    {
        return reinterpret_cast<const uint8_t*>(m_words) + static_cast<size_t>(kind) * kLookupSize;
    }
    const uint16_t* Table(TQuantKind kind) const { return m_words + kTableOffsets[static_cast<int>(kind)] / 2; }
    const uint16_t* LevelTables() const { return Table(TQuantKind::Coarse); }

private:
    // Held as 16-bit words so the tables are read with their own type; the
    // lookups are read as bytes.
    alignas(16) uint16_t m_words[kQuantBlockBytes / 2] = {};
};

}  // namespace kelp
