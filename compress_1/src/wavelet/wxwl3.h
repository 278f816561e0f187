#pragma once
// The 6.5 wavelet wrapper over the outside library Kelplib7_64.so (loaded from the program
// folder; absent in the product): stream header, encode, decode at a scale and downscaling.
#include <array>
#include <cstdint>
#include <memory>

#include "compress_1/src/wavelet/wavelet.h"

namespace wavelet {

class CompressionRates65;
class Kelplib65Binding;

class WxWl3 : public Wavelet {
public:
    static constexpr const char* kLibraryFile = "Kelplib7_64.so";

    WxWl3(int width, int height, int colorFormat);
    ~WxWl3() override;
    WxWl3(const WxWl3&) = delete;
    WxWl3& operator=(const WxWl3&) = delete;

    int Decode(const uint8_t* frame, uint8_t* picture, int reduction) override;
    int Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int extra) override;
    int GetLevels() override;

    // The library's decode result, or 0. The frame must lie whole in readable memory.
    int DecodeScaled(const uint8_t* frame, uint8_t* picture, int requestedWidth);
    // A downscaled copy (with trailer) from the process allocator through `output`; its
    // length, or 0. `available`: bytes that may be read from `frame`.
    int Extract(const uint8_t* frame, uint32_t available, uint8_t*& output, int requestedWidth);

    bool IsLoaded() const { return m_pLibrary != nullptr; }
    bool HasHeader() const { return m_bHasHeader; }
    const uint8_t* StreamHeader() const { return m_header.data(); }
    const CompressionRates65* Rates() const { return m_pRates.get(); }

    // Flags word of the stream header for a size and colour format.
    static uint32_t StreamFlags(int width, int height, int colorFormat);

private:
    void PointPlanes(uint8_t* picture, uint8_t* planes[3]) const;

    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nColorFormat = 0;
    void* m_hCodec = nullptr;
    bool m_bHasHeader = false;
    std::array<uint8_t, 36> m_header{};
    std::array<uint8_t, 32> m_parameters{};
    int m_nFramesSinceKey = 0;
    std::unique_ptr<CompressionRates65> m_pRates;
    std::unique_ptr<Kelplib65Binding> m_pLibrary;
};

}  // namespace wavelet
