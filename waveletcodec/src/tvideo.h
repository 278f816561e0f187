#pragma once
// TVideo: one open stream. Owns the level chains, the two coefficient stores,
// the quantiser tables, the scratch buffer and the coefficient coder.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "coef_coder.h"
#include "kelplib3.h"
#include "quant_tables.h"
#include "tcom0.h"

namespace kelp {


constexpr uint32_t kStreamMagic = 0xCAEC0Du;
constexpr size_t kStreamHeaderBytes = 64;
constexpr size_t kFrameHeaderBytes = 24;

// Stream flags (header bytes 4-5).
constexpr uint16_t kFlagExtraLevel = 1u << 3;
constexpr uint16_t kFlagSwapOnType = 1u << 8;
constexpr uint16_t kFlagRaw = 1u << 14;

// Plane pointers of one call with the frame's flags word (bits 5 and 6 make every
// chain read from the first pointer).
struct TPlanes {
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    uint32_t flags = 0;
};

// What a decode writes into one plane: rows of 'width' bytes, 'height' rows,
// 'stride' bytes apart. The caller's plane must hold (height - 1) * stride + width bytes.
struct TPlaneGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
};

struct TReference {
    uint32_t planeCount = 3;
    uint32_t frameWord = 0;
    int32_t referenceIndex = 0;
};

class TVideo {
public:
    ~TVideo();
    TVideo(const TVideo&) = delete;
    TVideo& operator=(const TVideo&) = delete;

    // Null when the header is null, refused or cannot be set up.
    static TVideo* Open(const void* header);
    static void Close(TVideo* video);

    bool IsCoded() const { return chains[0] != nullptr; }
    bool IsRaw() const { return (Flags() & kFlagRaw) != 0; }
    uint16_t Flags() const { return static_cast<uint16_t>(header[4] | (header[5] << 8)); }

    // Coding paths (encode.cpp, decode.cpp, truncate.cpp).
    uint32_t Encode(uint8_t** planes, uint8_t* frame, unsigned q, uint32_t threshold, KelpCallback callback);
    uint32_t Decode(uint8_t** planes, const uint8_t* frame, unsigned unused, uint32_t r, KelpCallback callback);
    uint32_t Truncate(uint8_t* frame, unsigned keep, uint32_t* sum, uint32_t* errors);

    // Size the decoder reports for reduction r: (height << 16) | width.
    uint32_t ReportedSize(uint32_t r) const;
    // Size and stride the decoder actually writes into plane p for reduction r;
    // under a reduction that is the ceil-rounded level size, which can exceed the
    // reported one by a row or a column.
    TPlaneGeometry OutputGeometry(int p, uint32_t r) const;
    // Rows the encoder reads from plane p: width bytes at stride, height rows
    // (twice as many rows for chroma mode 0x50).
    TPlaneGeometry InputGeometry(int p) const;

    uint8_t* Store(int index) const { return stores[index]; }
    TCom* Level(int p, int levelIndex) const;
    const TQuantTables* Tables() const { return m_tables.get(); }

    // Test and tool hook: keep the wavelet coefficients at full 16-bit precision
    // between the forward and the inverse pass instead of quantising them. Turning
    // it on allocates a copy of every level's bands; false when that fails.
    bool KeepCoefficients(bool on);
    bool keepCoefficients = false;
    // Test hook: decode through the plain paths (one symbol per look-up, scalar
    // dequantisation and lifting), the reference the fast paths must match bit for bit.
    bool plainDecode = false;
    // Per store: every byte that no key-frame decode writes is 0 (true after the decoder
    // clears it; an encode, which writes padding the decoder never does, makes it false).
    bool storeClean[2] = {true, true};
    // Set while a key frame is read into a clean store without clearing it first: each
    // level marks what it wrote, and what is left unwritten is cleared after reading.
    bool clearAfterRead = false;

    int32_t quality = 0;
    int32_t lastError = 0;
    uint32_t errorPlace = 0;
    uint32_t errorWord = 0;
    uint32_t errorOffset = 0;
    uint32_t storeBytes = 0;
    uint32_t swapOnType = 0;
    uint32_t version = 0;
    uint8_t* quantTables = nullptr;  // the table block of TQuantTables
    const uint16_t* levelTables = nullptr;
    int32_t independent = 0;
    int32_t extraLevel = 0;
    int32_t levels = 0;
    int32_t splitLevels = 0;
    int32_t planeCount = 3;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t area = 0;
    int32_t currentIndex = 1;
    uint8_t* stores[2] = {nullptr, nullptr};
    TReference reference;
    uint8_t* dataStart = nullptr;
    uint8_t* cursor = nullptr;
    // One past the last byte the coding paths may touch in the frame being coded.
    uint8_t* dataEnd = nullptr;
    uint8_t header[kStreamHeaderBytes] = {};
    uint8_t* frame = nullptr;
    uint16_t chromaMode = 0;
    uint16_t chromaShiftX = 0;
    uint16_t chromaShiftY = 0;
    uint8_t* current = nullptr;
    uint8_t* referenceStore = nullptr;
    // Store that holds the last decoded picture (-1: none yet); a repeat frame shows it.
    int32_t shownIndex = -1;
    uint32_t reduce = 0;
    uint32_t* scratch = nullptr;
    size_t scratchWords = 0;
    TCom0* chains[3] = {nullptr, nullptr, nullptr};
    TCodec* coder = nullptr;

private:
    TVideo() = default;
    bool SetUpCoded();
    bool BuildChains();

    std::unique_ptr<TCom0> m_chains[3];
    std::unique_ptr<TQuantTables> m_tables;
    std::unique_ptr<uint8_t[]> m_storeBlock;
    std::unique_ptr<uint32_t[]> m_scratch;
    std::unique_ptr<TCodec> m_coder;
};

}  // namespace kelp
