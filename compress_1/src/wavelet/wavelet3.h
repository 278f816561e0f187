#pragma once
// The binding to the 3.5 wavelet library (libKelplib3_64.so, loaded from the program folder):
// one codec handle per stream, encode with the trailer, decode at a reduction, truncation, and
// the frame checksum test.
#include <cstdint>
#include <memory>
#include <vector>

#include "compress_1/src/wavelet/wavelet.h"

namespace wavelet {

class Kelplib3Binding;

// The stream header the player writes for a picture (64 bytes).
struct Wavelet3StreamHeader {
    uint8_t bytes[64] = {};
};
Wavelet3StreamHeader MakeWavelet3StreamHeader(int width, int height, int colorFormat, int mode);

class Wavelet3 : public Wavelet {
public:
    static constexpr const char* kLibraryFile = "libKelplib3_64.so";

    // Throws std::runtime_error for a size that is not a multiple of 4 or a library that does
    // not load or lacks an entry point.
    Wavelet3(int width, int height, int colorFormat, int mode);
    ~Wavelet3() override;
    Wavelet3(const Wavelet3&) = delete;
    Wavelet3& operator=(const Wavelet3&) = delete;

    // Null where the constructor throws.
    static std::unique_ptr<Wavelet3> Create(int width, int height, int colorFormat, int mode);

    // Writes the picture with every plane packed to its own width at the full-size plane
    // offsets (luma at 0, chroma at W*H and W*H*5/4 or W*H*3/2). The buffer must hold the
    // full-size layout of the stream's chroma mode.
    int Decode(const uint8_t* frame, uint8_t* picture, int reduction) override;
    int Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int extra) override;
    int GetLevels() override;

    // A truncated copy of the frame (with its trailer) from the process allocator through
    // `output`; its length, or 0 with `output` null. `available` is how many bytes may be
    // read from `frame`.
    int Extract(const uint8_t* frame, uint32_t available, uint8_t*& output, int reduction);

    bool HasHandle() const { return m_hCodec != nullptr; }
    const uint8_t* StreamHeader() const { return m_header.bytes; }
    int RateAt(int row, int column) const { return m_rates[row][column]; }

    // Bytes an encode of this size may write, trailer included: what the library asks for.
    static uint64_t WorstCaseFrameBytes(int width, int height, int colorFormat);

private:
    struct PlaneGeometry {
        int width = 0;
        int height = 0;
        int stride = 0;
    };
    PlaneGeometry OutputGeometry(int plane, unsigned reduction) const;
    PlaneGeometry PlaneSize(int plane) const;
    size_t PlaneOffset(int plane) const;
    void LoadRates();

    int m_nWidth;
    int m_nHeight;
    int m_nColorFormat;
    int m_rates[4][5] = {};
    int m_nLowResolution = 0;
    uint8_t* m_planes[3] = {};
    void* m_hCodec = nullptr;
    Wavelet3StreamHeader m_header;
    std::unique_ptr<Kelplib3Binding> m_pLibrary;
    std::vector<uint8_t> m_scratch;  // pictures whose rows the library lays out otherwise
};

// 1 when the frame's guard, size and checksum are sound, else 0 with a line. Reads no more
// than `length` bytes.
int CheckCRC(const uint8_t* frame, uint32_t length);
// The guard and size tests of CheckCRC alone, with the same lines.
bool CheckFrameBounds(const uint8_t* frame, uint32_t length);

}  // namespace wavelet
