/*
 * Turns histograms into prefix codes of at most 15 bits and moves them between a list of counts
 * and symbols, the bit-packed description and lookup tables. The writing side goes from BuildCode
 * to WriteDescription and BuildTables, the reading side from ReadDescription to BuildTables. A
 * description holds no code values: BuildTables numbers the codes from the counts and the symbol
 * order, so both must survive the trip exactly. BuildCode works in member arrays, so one TCodec
 * cannot build two codes at the same time.
 */
#include "coef_coder.h"

#include <utility>

namespace kelp {

namespace {
constexpr unsigned kReservedSymbol = 129;
}

// Hoare partition with the middle pivot; recurse left, loop right. The tie order
// it leaves decides which of two equal weights merges first.
void TCodec::SortLeaves(int first, int last)
{
    while (first < last) {
        const uint64_t pivot = m_weights[(first + last) >> 1];
        int i = first;
        int j = last;
        while (i <= j) {
            while (m_weights[i] < pivot)
                ++i;
            while (m_weights[j] > pivot)
                --j;
            if (i <= j) {
                std::swap(m_weights[i], m_weights[j]);
                std::swap(m_ids[i], m_ids[j]);
                ++i;
                --j;
            }
        }
        if (first < j)
            SortLeaves(first, j);
        first = i;
    }
}

int64_t TCodec::BuildCode(unsigned count, const uint32_t* weights, TCodeDescription& description)
{
    // Leaves: every used symbol with twice its weight, then the reserved lightest one.
    unsigned n = 0;
    for (unsigned s = 0; s < count; ++s) {
        if (weights[s] != 0) {
            m_leafSymbols[n] = static_cast<uint16_t>(s);
            // Doubling puts the smallest used weight at 2, above the reserved leaf's 1, so the
            // reserved leaf sorts first without a tie.
            m_weights[n] = uint64_t{weights[s]} * 2u;
            m_ids[n] = static_cast<uint16_t>(n);
            ++n;
        }
    }
    m_leafSymbols[n] = kReservedSymbol;
    m_weights[n] = 1;
    m_ids[n] = static_cast<uint16_t>(n);
    ++n;
    if (n < 2)
        return -1;

    SortLeaves(0, static_cast<int>(n) - 1);

    // Merge pairs from the front; a node goes after the last entry not heavier than it.
    unsigned size = n;
    uint16_t nextId = static_cast<uint16_t>(n);
    // Entries before l are used up, and [l, size) stays sorted, so its first two are the lightest.
    // Weights 1, 2, 4: the first merge makes 3, placed before the 4, and the second makes the
    // root, 7.
    for (unsigned l = 0; size < 2 * n - 1; l += 2) {
        const uint64_t w = m_weights[l] + m_weights[l + 1];
        m_parents[m_ids[l]] = nextId;
        m_parents[m_ids[l + 1]] = nextId;
        unsigned at = size;
        while (at > l + 2 && m_weights[at - 1] > w)
            --at;
        for (unsigned k = size; k > at; --k) {
            m_weights[k] = m_weights[k - 1];
            m_ids[k] = m_ids[k - 1];
        }
        m_weights[at] = w;
        m_ids[at] = nextId;
        ++nextId;
        ++size;
    }

    // Depths: every node's parent was made after it, so walk the ids downwards.
    uint8_t depth[2 * (kCoefSymbols + 1)];
    const unsigned root = nextId - 1u;
    depth[root] = 0;
    for (int id = static_cast<int>(root) - 1; id >= 0; --id) {
        const unsigned d = depth[m_parents[id]] + 1u;
        if (d > 32)
            return -1;
        depth[id] = static_cast<uint8_t>(d);
    }

    int cnt[64] = {};
    unsigned deepest = 0;
    for (unsigned i = 0; i < n; ++i) {
        ++cnt[depth[i]];
        if (depth[i] > deepest)
            deepest = depth[i];
    }

    // Symbol list: by depth (16 and deeper as 16), then by symbol.
    uint16_t list[kCoefSymbols + 1];
    unsigned listLen = 0;
    // Leaf ids rise with the symbol and the reserved leaf has the highest, so it comes last within
    // its depth. Being among the deepest, it also ends the whole list, where it is easily left
    // out.
    for (unsigned d = 1; d <= 16; ++d) {
        for (unsigned i = 0; i < n; ++i) {
            const unsigned leafDepth = depth[i] >= 16 ? 16u : depth[i];
            if (leafDepth == d)
                list[listLen++] = m_leafSymbols[i];
        }
    }

    int D = static_cast<int>(deepest);
    // Make the codes of up to 8 bits fill exactly 255/256 of the code space, so every
    // longer code starts with the one remaining 8-bit prefix.
    if (D > 8) {
        // K is the space taken by codes of up to 8 bits, in units of 1/256, and F the number of
        // 8-bit codes to add. Longer codes are removed to pay for them, shortest first; F doubles
        // per level because one more bit halves a code's space.
        int K = 0;
        for (int d = 1; d <= 8; ++d)
            K += cnt[d] << (8 - d);
        int F = 255 - K;
        if (F > 0) {
            cnt[8] += F;
            int E = -F;
            for (int d = 9; d <= D; ++d) {
                F = 2 * F;
                if (cnt[d] >= F) {
                    const int before = cnt[d];
                    cnt[d] = before - F;
                    E += before - F;
                    F -= before - F;
                    break;
                }
                E += cnt[d];
                F -= cnt[d];
                cnt[d] = 0;
            }
            // v is how many more codes were removed than added. They return by replacing one
            // deepest code with v + 1 codes that are b bits longer. With K = 254 and two or more
            // 9-bit codes, F is 1, two 9-bit codes go, v is 1, and one code of length D becomes
            // two of D + 1.
            const int v = F + E;
            const int b = v == 0 ? 2 : static_cast<int>(BitLength(static_cast<uint32_t>(v)));
            cnt[D] -= 1;
            for (int d = D + 1; d <= D + b - 1; ++d)
                cnt[d] = 0;
            D += b;
            if (D >= 64)
                return -1;
            cnt[D] = v + 1;
        }
    }

    // Limit to 15 bits.
    for (int i = D; i >= 16; --i) {
        // Of a pair at length i, one code rises to i - 1 and the other joins a code from length j,
        // both at j + 1; the number of codes is unchanged. The step above can leave an odd count,
        // so a lone code rises by itself while one from j gets longer, which frees space and never
        // over-fills it.
        while (cnt[i] > 0) {
            int j = i - 2;
            while (j > 0 && cnt[j] <= 0)
                --j;
            if (j <= 0)
                return -1;
            const int w = cnt[i] == 1 ? 1 : 2;
            cnt[i] -= w;
            cnt[i - 1] += 1;
            cnt[j + 1] += w;
            cnt[j] -= 1;
        }
    }

    const int L = D < 15 ? D : 15;
    cnt[L] -= 1;  // the reserved symbol's code
    const unsigned symbols = n - 1;

    int largest = 0;
    for (int d = 0; d < 16; ++d) {
        const int c = d < L ? cnt[d + 1] : 0;
        if (c < 0 || c > 255)
            return -1;
        description.counts[d] = static_cast<uint8_t>(c);
        if (c > largest)
            largest = c;
    }
    // The counts may have changed since the list was sorted, so a symbol's final length follows
    // from its position, not from its depth in the tree.
    for (unsigned i = 0; i < symbols; ++i)
        description.symbols[i] = static_cast<uint8_t>(list[i]);

    const unsigned m = largest <= 1 ? 1u : BitLength(static_cast<uint32_t>(largest));
    if (m > 7)
        return -1;
    unsigned maxSymbol = 0;
    for (unsigned i = 0; i < symbols; ++i)
        if (list[i] > maxSymbol)
            maxSymbol = list[i];
    const unsigned B = maxSymbol <= 1 ? 1u : BitLength(maxSymbol);

    unsigned c = 0;
    int previous = -1;
    for (unsigned i = 0; i < symbols; ++i) {
        if (static_cast<int>(list[i]) == previous + 1)
            ++c;
        previous = list[i];
    }
    // A symbol one above its predecessor costs 1 bit in delta form, any other B + 1. Ten 7-bit
    // symbols with five such steps take 5 + 8 * 5 = 45 bits instead of 70.
    const bool delta = c + (B + 1) * (symbols - c) < symbols * B;

    return static_cast<int64_t>(static_cast<uint32_t>(symbols) | (static_cast<uint32_t>(L - 1) << 20) |
                                (B << 24) | (m << 28) | (delta ? 0x80000000u : 0u));
}

int TCodec::BuildTables(unsigned lengthMinus1, const TCodeDescription& description, uint32_t* encodeTable,
                        uint16_t* decodeTable)
{
    if (encodeTable)
        for (unsigned i = 0; i < kCoefSymbols; ++i)
            encodeTable[i] = 0;
    if (decodeTable)
        for (unsigned i = 0; i < kDecodeTableSize; ++i)
            decodeTable[i] = 0;

    const unsigned L = lengthMinus1 + 1 > kMaxCodeLength ? kMaxCodeLength : lengthMinus1 + 1;
    // Codes of one length count up, and the shift before the next length keeps shorter codes from
    // being prefixes of longer ones: lengths 1, 2, 3 give 0, 10, 110. Only the counts bound index,
    // so their sum must fit the symbol list.
    uint32_t code = 0;
    unsigned index = 0;
    int last = -1;
    for (unsigned len = 1; len <= L; ++len) {
        for (unsigned k = 0; k < description.counts[len - 1]; ++k, ++code) {
            const unsigned symbol = description.symbols[index++];
            last = static_cast<int>(symbol);
            const uint32_t r = ReverseBits(code, len);
            if (encodeTable && symbol < kCoefSymbols)
                encodeTable[symbol] = (len << 24) | r;
            if (decodeTable) {
                const uint16_t e = static_cast<uint16_t>(((len - 1) << 12) | symbol);
                if (len <= 8) {
                    // A short code owns every byte whose low len bits match it: 110 reversed is 3,
                    // so it fills entries 3, 11, 19 and so on, 32 in all.
                    for (uint32_t i = r; i < 256; i += 1u << len)
                        decodeTable[i] = e;
                } else {
                    for (uint32_t i = r >> 8; i < 128; i += 1u << (len - 8))
                        decodeTable[256 + i] = e;
                }
            }
        }
        code <<= 1;
    }
    // Symbols outside the list borrow the last listed symbol's code, so that WriteSymbol does not
    // meet an entry of length zero.
    if (encodeTable && last >= 0)
        for (unsigned i = 0; i < kCoefSymbols; ++i)
            if (encodeTable[i] == 0)
                encodeTable[i] = encodeTable[last < static_cast<int>(kCoefSymbols) ? last : 0];
    return last;
}

// The field order mirrors ReadDescription. The widths come from packed, so it must stem from the
// same BuildCode call as the description. In delta form the flag is the lowest bit, ahead of the
// symbol's B bits.
void TCodec::WriteDescription(TBitWriter& writer, uint32_t packed, const TCodeDescription& description)
{
    const unsigned L = PackedLengthMinus1(packed) + 1;
    const unsigned m = PackedCountWidth(packed);
    const unsigned B = PackedSymbolWidth(packed);
    const unsigned n = PackedSymbols(packed);
    writer.Put(L - 1, 4);
    writer.Put(m, 3);
    for (unsigned d = 0; d < L; ++d)
        writer.Put(description.counts[d], m);
    writer.Put(B, 4);
    const bool delta = PackedDelta(packed);
    writer.Put(delta ? 1u : 0u, 1);
    int previous = -1;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned s = description.symbols[i];
        if (!delta)
            writer.Put(s, B);
        else if (static_cast<int>(s) == previous + 1)
            writer.Put(0, 1);
        else
            writer.Put((s << 1) | 1u, B + 1);
        previous = static_cast<int>(s);
    }
}

TDescriptionStatus TCodec::ReadDescription(TBitReader& reader, unsigned maxSymbols, unsigned symbolLimit,
                                           TCodeDescription& description, unsigned& lengthMinus1)
{
    lengthMinus1 = reader.Get(4);
    const unsigned L = lengthMinus1 + 1;
    const unsigned m = reader.Get(3);
    unsigned total = 0;
    uint32_t space = 0;  // code space used, in units of 2^-15
    bool tooLong = false;
    for (unsigned d = 0; d < 16; ++d) {
        const unsigned c = d < L ? reader.Get(m) : 0;
        description.counts[d] = static_cast<uint8_t>(c > 255 ? 255 : c);
        total += c;
        // A code of length d + 1 takes 2^(14 - d) units, so a single 1-bit code uses 16384 of the
        // 32768.
        if (d < kMaxCodeLength)
            space += c << (kMaxCodeLength - 1 - d);
        else
            tooLong = tooLong || c != 0;
    }
    // The symbol count is the check the format names; the others come after it.
    if (total > maxSymbols)
        return TDescriptionStatus::TooManySymbols;
    if (tooLong || space > (1u << kMaxCodeLength))
        return TDescriptionStatus::Corrupt;
    const unsigned B = reader.Get(4);
    const bool delta = reader.Get(1) != 0;
    int previous = -1;
    // The check of total against maxSymbols bounds the writes here, so maxSymbols must not exceed
    // the size of description.symbols.
    for (unsigned i = 0; i < total; ++i) {
        unsigned s;
        if (!delta || reader.Get(1) != 0)
            s = reader.Get(B);
        else
            s = static_cast<unsigned>(previous + 1);
        if (s >= symbolLimit)
            return TDescriptionStatus::Corrupt;
        description.symbols[i] = static_cast<uint8_t>(s);
        previous = static_cast<int>(s);
    }
    return reader.Overrun() ? TDescriptionStatus::Corrupt : TDescriptionStatus::Ok;
}

}  // namespace kelp
