#pragma once
// The 7.1 wavelet codec over the outside library Kelplib3S140321.so: bound with dlopen on first
// use (never at link time, so the player starts without it), its handles opened and closed
// under one process-wide lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "compress_1/src/wavelet/kelplibapi.h"
#include "compress_1/src/wavelet/wavelet.h"

namespace wavelet {

class CompressionRates71;

// The library's entry points, bound once per process; null members until then.
struct Kelplib71 {
    Wxw3CodecOpenExFn openEx = nullptr;
    Wxw3CodecCloseFn close = nullptr;
    Wxw3SetEncDefaultFn setEncDefault = nullptr;
    Wxw3CodecEncodeFn encode = nullptr;
    Wxw3SetDecDefaultFn setDecDefault = nullptr;
    Wxw3CodecDecodeFn decode = nullptr;
    Wxw3CodecOpenDSFn openDS = nullptr;
    Wxw3CodecDownscaleFn downscale = nullptr;
    Wxw3CodecCloseDSFn closeDS = nullptr;

    static constexpr const char* kLibraryFile = "Kelplib3S140321.so";

    // The lock every open and close of a 7.1 handle takes.
    static std::mutex& CodecLock();
    // The bound library, or null (logged) when it is missing; the first call binds it. Call
    // with CodecLock held.
    static const Kelplib71* GetLocked();
    // Tests: forget the binding so that the next use binds again.
    static void ResetForTesting();
};

class Wavelet71encoder {
public:
    Wavelet71encoder(int width, int height);
    ~Wavelet71encoder();
    Wavelet71encoder(const Wavelet71encoder&) = delete;
    Wavelet71encoder& operator=(const Wavelet71encoder&) = delete;

    // Fills the stream header and opens the handle (logged when it fails).
    void Open(uint32_t flags);
    int Encode(const uint8_t* picture, uint8_t* output, int rate, int keyFrame);
    const uint8_t* Header() const { return m_header.data(); }

private:
    void* m_hCodec = nullptr;
    const Kelplib71* m_pLibrary = nullptr;
    int m_nFramesSinceKey = 0;
    std::vector<uint8_t> m_header;  // the stream header, then width x height x 2 bytes of room
    int m_nWidth;
    int m_nHeight;
};

class Wavelet71decoder {
public:
    Wavelet71decoder() = default;
    ~Wavelet71decoder();
    Wavelet71decoder(const Wavelet71decoder&) = delete;
    Wavelet71decoder& operator=(const Wavelet71decoder&) = delete;
    void Open(const uint8_t* frame, uint16_t width);
    void* Handle() const { return m_hCodec; }
    const Kelplib71* Library() const { return m_pLibrary; }

private:
    void* m_hCodec = nullptr;
    const Kelplib71* m_pLibrary = nullptr;
};

class Wavelet71downscaler {
public:
    explicit Wavelet71downscaler(int level) : m_nLevel(level) {}
    ~Wavelet71downscaler();
    Wavelet71downscaler(const Wavelet71downscaler&) = delete;
    Wavelet71downscaler& operator=(const Wavelet71downscaler&) = delete;
    void Open(const uint8_t* frame);
    void* Handle() const { return m_hCodec; }
    const Kelplib71* Library() const { return m_pLibrary; }
    int Level() const { return m_nLevel; }

private:
    void* m_hCodec = nullptr;
    const Kelplib71* m_pLibrary = nullptr;
    int m_nLevel;
};

class Wavelet71 : public Wavelet {
public:
    Wavelet71(int width, int height, int variant, int colorFormat);
    ~Wavelet71() override;

    int Decode(const uint8_t*, uint8_t*, int) override { return 0; }
    int Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int extra) override;
    int GetLevels() override { return 0; }

    const CompressionRates71* Rates() const { return m_pRates.get(); }
    // Flags word of the stream header.
    static uint32_t StreamFlags(int colour, int colorFormat, int variant);

private:
    int m_nWidth;
    int m_nHeight;
    int m_nColorFormat;
    int m_nVariant;
    std::unique_ptr<CompressionRates71> m_pRates;
    std::unique_ptr<Wavelet71encoder> m_pEncoder;
};

}  // namespace wavelet
