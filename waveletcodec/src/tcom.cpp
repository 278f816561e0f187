/*
 * Runs one level of a wavelet pyramid in both directions, a row at a time. Encoding is pulled from
 * the coarse end: ForwardRow takes rows from next, splits them horizontally and vertically,
 * quantises three bands into the store and returns the low band for the coarser level. Decoding is
 * pulled from the fine end: InverseRow takes the low band from coarser and joins it with the
 * dequantised bands. Row counters and small rotating buffers carry the state, so rows come
 * strictly in order and ResetPass has to precede each pass. BuildModel turns the statistics
 * gathered while quantising into symbol weights.
 */
#include "tcom.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "band_quant.h"
#include "band_rows.h"
#include "lift53.h"
#include "lift53_simd.h"
#include "tvideo.h"

namespace kelp {
namespace {

int32_t RoundUp8(int32_t v) { return (v + 7) & ~7; }

// Fixed-point logarithm of a 32-bit float: 256 * exponent + top eight mantissa bits.
int32_t FixedLog(uint32_t x)
{
    // The shift keeps the exponent and eight mantissa bits, and the subtraction removes the
    // exponent bias: 8 gives 768, and 12 gives 3 * 256 + 128 = 896.
    const float f = static_cast<float>(x);
    return static_cast<int32_t>(std::bit_cast<uint32_t>(f) >> 15) - 127 * 256;
}

// The lower bound keeps a weight in use from rounding to zero; the upper one keeps the conversion
// to 32 bits in range.
uint32_t RoundedAtLeastOne(double v)
{
    const double r = v + 0.5;
    if (r < 1.0)
        return 1u;
    return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

}  // namespace

int32_t RoundUp4(int64_t v) { return static_cast<int32_t>((v + 3) & ~int64_t{3}); }

// Members initialise in declaration order, not in the order listed here, so next must be declared
// before m_below, whose move empties 'below'.
TCom::TCom(TVideo* owner, int plane, int fromTop, int fromBottom, TLevelSize size, TQuantKind kind,
           std::unique_ptr<TCom> below)
    : next(below.get()), video(owner), planeIndex(plane), levelFromTop(fromTop), levelFromBottom(fromBottom),
      inputWidth(size.width), inputHeight(size.height), rowStride(size.rowStride), m_kind(kind),
      m_below(std::move(below))
{
    // A band of 45 x 30 gets stride 48, 36 rows and 48 * 37 = 1776 bytes. The spare rows also keep
    // a read of both rows of the last block inside the band when the height is odd.
    bandStride = RoundUp4(BandWidth());
    bandRows = RoundUp4(BandHeight() + 4);
    bandSize = bandStride * (bandRows + 1);
    // Each row buffer holds two halves: the horizontal low-pass output from 0 and the high-pass
    // output from m_subStride. The column steps treat both as one row of m_rowsStride values.
    m_subStride = RoundUp8(PaddedWidth());
    m_subPlane = static_cast<size_t>(m_subStride) * std::max(PaddedHeight(), 1);
    m_rowsStride = 2 * m_subStride;
    const int k = static_cast<int>(kind);
    identityLimit = kIdentityLimits[k];
    levelTableSize = kTableSizes[k];
    if (owner && owner->Tables()) {
        quantLut = owner->Tables()->Lookup(kind);
        levelTable = owner->Tables()->Table(kind);
    }
}

TCom::~TCom() = default;

// One zeroed allocation serves the row buffers and the scratch lines; failure is reported as
// false, not thrown. The dequantiser is built from levelTable here, so the owner's tables have to
// be filled first.
bool TCom::Allocate()
{
    m_lineSize = RoundUp8(std::max({inputWidth, m_rowsStride, m_lineWidth}) + 16);
    const size_t n = static_cast<size_t>(kRowBuffers) * m_rowsStride + static_cast<size_t>(m_lineCount) * m_lineSize;
    m_buf.reset(new (std::nothrow) int16_t[n]());
    m_dequant.Build(levelTable, levelTableSize);
    return m_buf != nullptr;
}

// Room for the four subbands before quantisation, in the order LL, HL, LH, HH. ForwardRow fills
// them, and LoadInversePair can read them in place of the quantised bands.
bool TCom::AllocateKept()
{
    m_kept.reset(new (std::nothrow) int16_t[4 * m_subPlane]());
    return m_kept != nullptr;
}

void TCom::DropKept() { m_kept.reset(); }

int16_t* TCom::Sub(int k) const { return m_kept ? m_kept.get() + static_cast<size_t>(k) * m_subPlane : nullptr; }

int32_t TCom::AssignStore(int32_t offset, int32_t mask)
{
    bandOffset = offset;
    maskOffset = mask;
    // Three bands advance the offset by a quarter of their total size, exactly, because bandSize
    // is a multiple of 4: 1776 gives 1332. The last level returns the first free offset.
    const int32_t after = offset + 3 * bandSize / 4;
    return next ? next->AssignStore(after, mask) : after;
}

void TCom::ResetStats()
{
    std::memset(stats, 0, sizeof(stats));
    rowCounter = -4;
}

int TCom::BeginEncode(const TPlanes* planes)
{
    ResetStats();
    return next ? next->BeginEncode(planes) : 0;
}

void TCom::SetQuality(unsigned q)
{
    // The shift grows by one per level and by one more for planes other than 0. With q = 20, level
    // 2 and plane 1, t is 3 and the offset 160 >> 5 = 5. The 64-bit product keeps high bits until
    // the cap of 128 applies.
    const unsigned t = static_cast<unsigned>(levelFromTop) + (planeIndex != 0 ? 1u : 0u);
    qualityOffset = static_cast<int32_t>(std::min<uint64_t>(128, (static_cast<uint64_t>(q) << t) >> 5));
    if (next)
        next->SetQuality(q);
}

int TCom::BeginDecode(const TPlanes* planes)
{
    // Stored even when null, because InverseToPlane tests it to skip a plane without output.
    plane = planes ? planes->plane[planeIndex] : nullptr;
    if (plane == nullptr)
        return 0;
    return next ? next->BeginDecode(planes) : 1;
}

void TCom::BuildModels()
{
    BuildModel(0, stats, static_cast<uint32_t>(PaddedWidth()), 3u * static_cast<uint32_t>(PaddedHeight()));
    if (next)
        next->BuildModels();
}

// Rewrites the statistics in place as weights. On entry p[i], for i up to 31, counts the band rows
// that contained index i, out of c rows of w values; on exit entries 0 to m hold estimated
// occurrences. The totals are therefore read out before anything is overwritten.
void TCom::BuildModel(uint32_t argument, uint32_t* p, uint32_t w, uint32_t c)
{
    modelArgument = argument;
    const uint32_t zeros = p[kStatZeros];
    const uint32_t ones = p[kStatOnes];
    const uint32_t total = p[kStatSum];
    // Statistics and sizes describe the same coefficients, so zeros never exceed w * c;
    // should they ever, no non-zero index can have been counted and the level is empty.
    const uint64_t count = uint64_t{w} * c;
    if (zeros >= count) {
        p[kStatMax] = 0;
        return;
    }
    const uint32_t nz = static_cast<uint32_t>(count - zeros);
    if (total == 0)
        return;
    // g is the mean of a geometric spread: with ones present, 1 / g is the share of non-zero
    // indices equal to 1; otherwise g is the plain average magnitude.
    const double g = ones != 0 ? static_cast<double>(nz) / ones : static_cast<double>(total) / nz;
    std::memcpy(&p[kStatModel], &g, sizeof(g));
    // The maximum arrives as four separate byte lanes; 0x05120309 yields 0x12 = 18.
    const uint32_t lanes = p[kStatMax];
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i)
        m = std::max(m, (lanes >> (8 * i)) & 0xFFu);
    m = std::min(m, 128u);  // weights end at entry 128; indices never pass 127
    p[kStatMax] = m;
    p[0] = zeros;
    p[1] = ones;

    double sum = 0;
    double o = 256.0 * w / g;
    for (uint32_t i = 2; i <= std::min<uint32_t>(m, 31); ++i) {
        o *= 1.0 - 1.0 / g;
        if (p[i] == 0)
            continue;
        // The share of rows lacking index i gives its expected count per row as a negative
        // logarithm: 45 of 90 rows gives 1640 - 1384 = 256. When every row has it, that logarithm
        // would be infinite, so the geometric estimate o is used; with w = 64 and g = 2 it is 4096
        // at index 2.
        int64_t t = p[i] < c ? FixedLog(c) - FixedLog(c - p[i]) : static_cast<int64_t>(o + 0.5);
        if (t <= 0)
            t = 1;
        p[i] = static_cast<uint32_t>(t);
        sum += static_cast<double>(t);
    }
    // Row counts stop at index 31, so later weights fall in a straight line towards zero at m.
    // With p[31] = 40 and m = 35 they are 30, 20, 10 and 1.
    if (m >= 32) {
        const double b = p[31] != 0 ? p[31] : 1;
        const double step = b / (m - 31);
        double u = b;
        for (uint32_t i = 32; i <= m; ++i) {
            u -= step;
            p[i] = RoundedAtLeastOne(u);
            sum += p[i];
        }
    } else if (m < 2) {
        return;
    }
    if (sum <= 0)
        return;
    // Scales the estimates to the number of non-zero indices other than 1, which puts them on the
    // same footing as the exact counts in p[0] and p[1]. Unused indices stay 0, used ones keep at
    // least 1.
    const double r = static_cast<double>(nz - ones) / sum;
    for (uint32_t i = 2; i <= m; ++i) {
        if (p[i] != 0)
            p[i] = RoundedAtLeastOne(p[i] * r);
    }
}

// Call it on the coarsest level, as it walks down through next. A zero m_rebuilt is also what
// makes VerticalRow prime its buffers.
void TCom::ResetPass()
{
    for (TCom* level = this; level; level = level->next) {
        level->m_ingested = 0;
        level->m_produced = 0;
        level->m_rebuilt = 0;
        level->rowCounter = 0;
    }
}

// The row number is ignored because each ForwardRow call yields the following row; callers may
// neither skip nor repeat one.
const int16_t* TCom::InputRow(int32_t) { return next->ForwardRow(); }

// The mask works only while kRing is a power of two.
int16_t* TCom::RingRow(int32_t r) const { return Buf(r & (kRing - 1)); }

void TCom::IngestRow(int32_t r)
{
    const int16_t* in = InputRow(r);
    int16_t* row = RingRow(r);
    LiftForwardLine(in, inputWidth, row, row + m_subStride, PaddedWidth(), LineBuf(m_lineCount - 1));
}

// Output i of the column step needs input rows 2i to 2i + 2 (mirrored past the
// bottom); the ring of eight row-step results always holds them.
const int16_t* TCom::ForwardRow()
{
    const int32_t i = m_produced;
    const int32_t h = inputHeight;
    // For height 8, output 3 wants rows 6, 7 and 8; need stops at 7 and row 8 is mirrored, so no
    // row past the input is pulled.
    const int32_t need = std::min(2 * i + 2, h - 1);
    while (m_ingested <= need)
        IngestRow(m_ingested++);
    const int16_t* x0 = RingRow(Reflect(2 * i, h));
    const int16_t* x1 = RingRow(Reflect(2 * i + 1, h));
    const int16_t* x2 = RingRow(Reflect(2 * i + 2, h));
    int16_t* s = Buf(kFwdS0 + (i & 1));
    int16_t* d = Buf(kFwdD0 + (i & 1));
    LiftPredictRow(d, x1, x0, x2, m_rowsStride);
    // D(0) stands in for the row above the top edge. Otherwise D(i - 1) is still in the other
    // slot, since S and D alternate between two buffers.
    LiftUpdateRow(s, x0, i > 0 ? Buf(kFwdD0 + ((i - 1) & 1)) : d, d, m_rowsStride);
    if (m_kept) {
        const size_t at = static_cast<size_t>(i) * m_subStride;
        const size_t bytes = sizeof(int16_t) * static_cast<size_t>(PaddedWidth());
        std::memcpy(Sub(0) + at, s, bytes);
        std::memcpy(Sub(1) + at, s + m_subStride, bytes);
        std::memcpy(Sub(2) + at, d, bytes);
        std::memcpy(Sub(3) + at, d + m_subStride, bytes);
    }
    // A block row needs two band rows, and after an odd i both are in the buffers.
    if (i & 1)
        QuantiseBlockRow(i >> 1, Buf(kFwdS0), Buf(kFwdD0), Buf(kFwdS1), Buf(kFwdD1));
    ++m_produced;
    rowCounter = 4 * ((m_produced + 1) / 2);
    return s;
}

// Coarse levels go first because finishing one may still pull rows from the next finer one; the
// reverse order would throw those rows away.
void TCom::FinishForward()
{
    for (TCom* level = this; level; level = level->next)
        while (level->m_produced < level->PaddedHeight())
            level->ForwardRow();
}

void TCom::AddRowStats(uint32_t seen)
{
    // Each turn clears the lowest set bit, so a row adds at most one per index: 0b1011 raises
    // entries 0, 1 and 3.
    for (; seen != 0; seen &= seen - 1)
        ++stats[std::countr_zero(seen)];
}

size_t TCom::BandRowPos(int32_t i) const
{
    if (RasterBands())
        return static_cast<size_t>(i) * bandStride;
    // A unit of four bytes holds two values of the even row, then two of the odd one. With
    // bandStride 48, row 5 starts at 2 * 48 * 2 + 2 = 194.
    return 2 * static_cast<size_t>(bandStride) * (i >> 1) + 2 * static_cast<size_t>(i & 1);
}

// Band rows 2j and 2j + 1 of the three bands: 2 x 2 blocks of four bytes, or
// two rows of the head's raster.
void TCom::QuantiseBlockRow(int32_t j, const int16_t* s0, const int16_t* d0, const int16_t* s1, const int16_t* d1)
{
    const bool raster = RasterBands();
    // Band order is HL, LH, HH, which LoadInversePair relies on. LL is not stored here, as it is
    // the coarser level's input.
    const int16_t* rows[3][2] = {{s0 + m_subStride, s1 + m_subStride}, {d0, d1}, {d0 + m_subStride, d1 + m_subStride}};
    TRowPairStats st;
    for (int k = 0; k < 3; ++k) {
        uint8_t* band = Band(video->current, k);
        st.seen[0] = st.seen[1] = 0;  // counted per band row
        QuantiseRowPair(rows[k][0], rows[k][1], PaddedWidth(), quantLut, identityLimit, !raster,
                        band + BandRowPos(2 * j), band + BandRowPos(2 * j + 1), st);
        AddRowStats(st.seen[0]);
        AddRowStats(st.seen[1]);
    }
    stats[kStatZeros] += st.zeros;
    stats[kStatOnes] += st.ones;
    stats[kStatSum] += st.sum;
    uint32_t folded = 0;
    // Each lane keeps its own maximum; BuildModel merges the four.
    for (int i = 0; i < 4; ++i)
        folded |= std::max((stats[kStatMax] >> (8 * i)) & 0xFFu, st.laneMax[i]) << (8 * i);
    stats[kStatMax] = folded;
}

void TCom::DequantiseBandRow(int k, int32_t i, int16_t* out) const
{
    const uint8_t* src = Band(video->current, k) + BandRowPos(i);
    const int32_t bw = BandWidth();
    if (RasterBands()) {
        for (int32_t x = 0; x < bw; ++x)
            out[x] = m_dequant.values[src[x]];
        return;
    }
    if (!video->plainDecode) {
        DequantiseBlockRow(src, (bw + 1) & ~1, m_dequant, out);
        return;
    }
    // Values are written in pairs, so an odd width fills one entry past bw and 'out' needs room
    // for it.
    for (int32_t x = 0; x < bw; x += 2) {
        out[x] = m_dequant.values[src[2 * x]];
        out[x + 1] = m_dequant.values[src[2 * x + 1]];
    }
}

const int16_t* TCom::LowRow(int32_t) { return coarser->InverseRow(); }

// S (LL | HL) and D (LH | HH) of band row i, as the inverse column step reads them.
void TCom::LoadInversePair(int32_t i, int16_t* s, int16_t* d, int16_t* sNext, int16_t* dNext)
{
    // The level above rebuilds its row straight into s rather than into a line of its own.
    if (coarser != nullptr && coarser->inputWidth == BandWidth())
        coarser->InverseRowInto(s);
    else
        std::memcpy(s, LowRow(i), sizeof(int16_t) * static_cast<size_t>(BandWidth()));
    if (video->keepCoefficients && m_kept) {
        const size_t at = static_cast<size_t>(i) * m_subStride;
        const size_t bytes = sizeof(int16_t) * static_cast<size_t>(BandWidth());
        std::memcpy(s + m_subStride, Sub(1) + at, bytes);
        std::memcpy(d, Sub(2) + at, bytes);
        std::memcpy(d + m_subStride, Sub(3) + at, bytes);
        return;
    }
    if (!RasterBands() && !video->plainDecode) {
        // Row i's high bands came with the even row before it. The low band above is still fetched
        // on each call, since the coarser level yields a single row at a time.
        if (m_pairLoaded == i)
            return;
        if ((i & 1) == 0) {
            // Both rows of the block row in one pass over its units.
            const size_t at = BandRowPos(i);
            const int32_t count = (BandWidth() + 1) & ~1;
            uint8_t* store = video->current;
            DequantiseBlockRowPair(Band(store, 0) + at, count, m_dequant, s + m_subStride, sNext + m_subStride);
            DequantiseBlockRowPair(Band(store, 1) + at, count, m_dequant, d, dNext);
            DequantiseBlockRowPair(Band(store, 2) + at, count, m_dequant, d + m_subStride, dNext + m_subStride);
            // Marks row i + 1 as present in sNext and dNext, so the caller must pass those same
            // buffers as s and d next time.
            m_pairLoaded = i + 1;
            return;
        }
    }
    DequantiseBandRow(0, i, s + m_subStride);
    DequantiseBandRow(1, i, d);
    DequantiseBandRow(2, i, d + m_subStride);
}

// Rebuilds input rows in order: row 2i from S(i), D(i - 1) and D(i); row 2i + 1
// from D(i) and rows 2i and 2i + 2, where row 2i + 2 past the bottom of an even
// height mirrors onto row 2i.
const int16_t* TCom::InverseRow()
{
    // The result lives in a shared line and is overwritten by the next call.
    InverseRowInto(LineBuf(0));
    return LineBuf(0);
}

void TCom::InverseRowInto(int16_t* out)
{
    const int16_t* x = VerticalRow();
    (video->plainDecode ? LiftInverseLine : LiftInverseLineFast)(x, x + m_subStride, inputWidth, out, LineBuf(1));
}

const int16_t* TCom::VerticalRow()
{
    const int32_t r = m_rebuilt++;
    const int32_t i = r >> 1;
    const int32_t m = BandHeight();
    const bool plain = video->plainDecode;
    const auto unUpdate = plain ? LiftUnUpdateRow : LiftUnUpdateRowFast;
    const auto unPredict = plain ? LiftUnPredictRow : LiftUnPredictRowFast;
    // Primes the first even row, with D(0) mirrored for the missing D(-1). Clearing m_pairLoaded
    // drops a mark left by an earlier pass.
    if (r == 0) {
        m_pairLoaded = -1;
        LoadInversePair(0, InvS(0), InvD(0), InvS(1), InvD(1));
        unUpdate(Buf(kInvE0), InvS(0), InvD(0), InvD(0), m_rowsStride);
    }
    // An even row is ready before it is asked for: the preceding odd call computed it, or the
    // priming step did for row 0.
    const int16_t* x = Buf(kInvE0 + (i & 1));
    if (r & 1) {
        // S(i + 1) and D(i + 1) may have come with row i; D(i + 2) takes the slot of the
        // dead D(i - 1), and the odd row is written over S(i + 1) once it is used.
        const int16_t* eCur = Buf(kInvE0 + (i & 1));
        const int16_t* dCur = InvD(i);
        // Remains in force when there is no band row i + 1: with m = 4, row 7 is rebuilt from D(3)
        // and row 6 used twice.
        const int16_t* eNext = eCur;
        int16_t* sNext = InvS(i + 1);
        if (i + 1 < m) {
            int16_t* dNext = InvD(i + 1);
            int16_t* e = Buf(kInvE0 + ((i + 1) & 1));
            LoadInversePair(i + 1, sNext, dNext, InvS(i + 2), InvD(i + 2));
            if (!plain) {
                // Both steps in one pass over the row pair.
                LiftUnUpdatePredictRowFast(e, sNext, dCur, dNext, eCur, m_rowsStride);
                rowCounter = 4 * ((m_rebuilt + 3) / 4);
                return sNext;
            }
            unUpdate(e, sNext, dCur, dNext, m_rowsStride);
            eNext = e;
        }
        unPredict(sNext, dCur, eCur, eNext, m_rowsStride);
        x = sNext;
    }
    // Four rebuilt rows make one block row, so the counter reads 4 for rows 1 to 4 and 8 from the
    // fifth.
    rowCounter = 4 * ((m_rebuilt + 3) / 4);
    return x;
}

void TCom::WritePlaneRow(int32_t y, const int16_t* row, int32_t stride, int32_t width) const
{
    uint8_t* b = plane + static_cast<ptrdiff_t>(y) * stride;
    // Both branches have to produce the same bytes: -200 becomes 0, 100 becomes 228 and 300
    // becomes 255.
    if (!video->plainDecode) {
        ClampRowToBytes(row, width, b);
        return;
    }
    for (int32_t x = 0; x < width; ++x)
        b[x] = ClampToByte(row[x]);
}

// Drives the whole inverse pass, as each row asked for here pulls what it needs from the coarser
// levels. BeginDecode must have set plane.
void TCom::InverseToPlane()
{
    if (plane == nullptr)
        return;
    if (!video->plainDecode) {
        // The horizontal step writes the plane's bytes itself.
        for (int32_t y = 0; y < inputHeight; ++y) {
            const int16_t* x = VerticalRow();
            LiftInverseLineToBytes(x, x + m_subStride, inputWidth, plane + static_cast<ptrdiff_t>(y) * rowStride,
                                   LineBuf(1));
        }
        return;
    }
    for (int32_t y = 0; y < inputHeight; ++y)
        WritePlaneRow(y, InverseRow(), rowStride, inputWidth);
}

bool TCom::WritesPlane() const
{
    // The finest level writes output, and so does the level where a reduced decode ends: reduce =
    // 3 selects level 1.
    return next == nullptr || levelFromTop + 2 == static_cast<int32_t>(video->reduce);
}

uint32_t TCom::EncodeExtra() { return 0; }
int TCom::DecodeExtra() { return 0; }
// A finest level without the extra split has no extra chunk: nothing to add.
uint32_t TCom::SkipExtra(unsigned, uint32_t*, uint32_t) { return 0; }

}  // namespace kelp
