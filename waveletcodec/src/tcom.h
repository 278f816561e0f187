#pragma once
// TCom: one two-dimensional wavelet level of one plane; unchanged, the class of
// the middle levels. The transform streams: rows pass between neighbouring levels
// one at a time, and each level keeps only a few 16-bit rows (a ring of eight
// row-step results and the rows of the column step), all set up at open.

#include <cstdint>
#include <memory>

#include "lift53_simd.h"
#include "quant_tables.h"

namespace kelp {

class TVideo;
struct TPlanes;
struct TBandCoding;  // context of the band coders, defined with them

constexpr int kStatsCount = 136;
enum : int { kStatZeros = 129, kStatOnes = 130, kStatSum = 131, kStatMax = 132, kStatModel = 134 };

// Level sizes of one object, from its input size (used by the chain builder).
struct TLevelSize {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowStride = 0;
};

class TCom {
public:
    TCom(TVideo* owner, int plane, int fromTop, int fromBottom, TLevelSize size, TQuantKind kind,
         std::unique_ptr<TCom> below);
    virtual ~TCom();
    TCom(const TCom&) = delete;
    TCom& operator=(const TCom&) = delete;

    // False when a buffer could not be allocated.
    virtual bool Allocate();
    // Whole-level copies of the four subbands for the coefficient-keeping hook.
    virtual bool AllocateKept();
    virtual void DropKept();

    virtual int32_t AssignStore(int32_t offset, int32_t maskOffset);
    virtual int BeginEncode(const TPlanes* planes);
    virtual void SetQuality(unsigned q);
    virtual void BuildModel(uint32_t argument, uint32_t* p, uint32_t w, uint32_t c);
    virtual void BuildModels();

    // Forward transform, streamed: each call produces the next output row i of
    // the column step (rows are handed up one at a time, so no level holds a
    // whole picture), quantises each finished pair of band rows into the current
    // store and returns LL row i for the level above.
    const int16_t* ForwardRow();
    // Produces the outputs the level above did not ask for (padding rows of the
    // last block row), down the chain.
    void FinishForward();
    // Starts a forward or inverse pass on this level and every finer one.
    void ResetPass();

    // Coding steps (tcom_coding.cpp).
    virtual uint32_t EncodeLevel();
    virtual uint32_t EncodeExtra();
    virtual uint32_t EncodeBand(int band, TBandCoding& ctx);
    virtual uint32_t EncodeBandRuns(int band, TBandCoding& ctx);
    virtual int BeginDecode(const TPlanes* planes);
    virtual int DecodeLevel();
    // DecodeLevel without the clear-after-read bookkeeping.
    int DecodeLevelChunk();
    virtual int DecodeExtra();
    virtual uint32_t SkipLevel(unsigned keep, uint32_t* sum, uint32_t errors);
    virtual uint32_t SkipExtra(unsigned keep, uint32_t* sum, uint32_t errors);
    virtual int DecodeBand(int band, TBandCoding& ctx);
    virtual int DecodeBandRuns(int band, TBandCoding& ctx);

    // Inverse transform, streamed: returns the next rebuilt input row of this
    // level (the finer level's LL row, or a plane row), pulling LL rows from the
    // level above as needed.
    const int16_t* InverseRow();
    // InverseRow into 'out' (inputWidth values).
    void InverseRowInto(int16_t* out);
    // InverseRow before its horizontal step: the S | D row of the column step.
    const int16_t* VerticalRow();
    // Writes the whole picture of this level into the bound plane as bytes.
    virtual void InverseToPlane();

    // True when, under the handle's reduction, this level writes the plane.
    bool WritesPlane() const;

    uint8_t* Band(uint8_t* store, int k) const { return store + 4 * static_cast<size_t>(bandOffset) + k * static_cast<size_t>(bandSize); }
    uint8_t* Mask(uint8_t* store) const { return store + 4 * static_cast<size_t>(maskOffset); }
    // Byte offset inside a band of (row y, column x) in the 2 x 2 block layout.
    size_t BlockPos(int y, int x) const
    {
        return 2 * static_cast<size_t>(bandStride) * (y >> 1) + 4 * static_cast<size_t>(x >> 1) + 2 * (y & 1) + (x & 1);
    }
    // Band sizes: real and padded to whole 2 x 2 blocks.
    int32_t BandWidth() const { return (inputWidth + 1) / 2; }
    int32_t BandHeight() const { return (inputHeight + 1) / 2; }
    int32_t PaddedWidth() const { return (BandWidth() + 1) & ~1; }
    int32_t PaddedHeight() const { return (BandHeight() + 1) & ~1; }

    // Kept subbands (coefficient-keeping hook only, else null): 0 LL, 1 HL, 2 LH,
    // 3 HH; PaddedHeight rows at SubStride values.
    int16_t* Sub(int k) const;
    int32_t SubStride() const { return m_subStride; }

    // The level above (null for the head).
    TCom* coarser = nullptr;
    TCom* next = nullptr;
    TVideo* video = nullptr;
    int32_t planeIndex = 0;
    int32_t levelFromTop = 0;
    int32_t levelFromBottom = 0;
    int32_t inputWidth = 0;
    int32_t inputHeight = 0;
    int32_t rowStride = 0;
    int32_t bandStride = 0;
    int32_t bandRows = 0;
    int32_t bandSize = 0;
    const uint8_t* quantLut = nullptr;
    const uint16_t* levelTable = nullptr;
    uint32_t levelTableSize = 0;
    uint32_t identityLimit = 0;
    uint32_t stats[kStatsCount] = {};
    int32_t bandOffset = 0;
    int32_t maskOffset = 0;
    int32_t rowCounter = 0;
    int32_t qualityOffset = 0;
    uint8_t* plane = nullptr;
    uint32_t modelArgument = 0;
    // The level's chunk wrote all of its bands in this frame (key frames read without a
    // clear first); the extra split's chunk the same for its coded words.
    bool bandsWritten = false;
    bool extraWritten = false;
    // Per store: the bands (the extra split's coded words) may hold bytes other than 0,
    // so clearing the store must clear them; levels a reduction leaves out stay clear.
    bool bandsDirty[2] = {false, false};
    bool extraDirty[2] = {false, false};
    // The bytes of the three bands in the store.
    size_t BandBytes() const { return 3 * static_cast<size_t>(bandSize); }

protected:
    // Row r of this level's forward input, in order from 0.
    virtual const int16_t* InputRow(int32_t r);
    // Row i of this level's low band for the inverse, in order from 0.
    virtual const int16_t* LowRow(int32_t i);
    void IngestRow(int32_t r);
    int16_t* RingRow(int32_t r) const;
    void QuantiseBlockRow(int32_t j, const int16_t* s0, const int16_t* d0, const int16_t* s1, const int16_t* d1);
    // Row i into s and d; with block bands, an even i also brings row i + 1's bands into
    // sNext and dNext (its low band comes with its own call).
    void LoadInversePair(int32_t i, int16_t* s, int16_t* d, int16_t* sNext, int16_t* dNext);
    void DequantiseBandRow(int k, int32_t i, int16_t* out) const;
    void WritePlaneRow(int32_t y, const int16_t* row, int32_t stride, int32_t width) const;
    // The head keeps its bands in raster order, the other levels in 2 x 2 blocks.
    virtual bool RasterBands() const { return false; }
    size_t BandRowPos(int32_t i) const;
    void AddRowStats(uint32_t seen);
    void ResetStats();
    int16_t* Buf(int i) const { return m_buf.get() + static_cast<size_t>(i) * m_rowsStride; }
    // Line buffers of LineSize values past the row buffers.
    int16_t* LineBuf(int i) const { return m_buf.get() + static_cast<size_t>(kRowBuffers) * m_rowsStride + static_cast<size_t>(i) * m_lineSize; }

    // Row buffers: 8 ring rows, forward S/D of two outputs, inverse S/D/E rows.
    static constexpr int kRing = 8;
    // The inverse keeps two S rows and three D rows: a block row's two band rows are
    // dequantised together, so row i + 1's S and D wait beside rows i and i - 1.
    enum : int {
        kFwdS0 = 8, kFwdS1, kFwdD0, kFwdD1,
        kInvS, kInvS1, kInvD0, kInvD1, kInvD2, kInvE0, kInvE1,
        kRowBuffers
    };
    int16_t* InvS(int32_t i) const { return Buf(kInvS + (i & 1)); }
    int16_t* InvD(int32_t i) const { return Buf(kInvD0 + i % 3); }

    TQuantKind m_kind;
    std::unique_ptr<TCom> m_below;  // owns `next`: destroying the head destroys the chain
    std::unique_ptr<int16_t[]> m_buf;
    std::unique_ptr<int16_t[]> m_kept;
    int32_t m_subStride = 0;
    size_t m_subPlane = 0;
    int32_t m_rowsStride = 0;
    int32_t m_lineSize = 0;
    int32_t m_lineCount = 2;
    int32_t m_lineWidth = 0;  // widest line a derived level needs besides its input
    TDequantTable m_dequant;  // band byte to value
    // Forward state: rows ingested, outputs produced, which buffers hold the last output.
    int32_t m_ingested = 0;
    int32_t m_produced = 0;
    int m_fwdCur = 0;
    // Inverse state: rows rebuilt; buffers of D(i), D(i+1), E(i), E(i+1).
    int32_t m_rebuilt = 0;
    int32_t m_pairLoaded = -1;  // band row whose bands came with the row before
    int m_invCur = 0;
};

int32_t RoundUp4(int64_t v);

}  // namespace kelp
