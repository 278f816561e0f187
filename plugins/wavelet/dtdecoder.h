#pragma once
// The converter of the wavelet plug-in: checks each frame, opens a stream of the wavelet codec
// library for the frame's size and colour layout, and decodes straight into a planar buffer
// from the host's factory, whole or at a reduced level.
#include <cstdint>
#include <string>
#include <vector>

#include "compress_1/src/contract/mcsdk.h"
#include "platform/process/module_loader.h"
#include "plugins/common/loggerdecorator.h"

namespace DTDecoder {

// The codec name every log line of the converter starts with.
inline constexpr const char* kCodecName = "Dovetail 3.5";

struct LevelInfo {
    uint8_t level = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t pitch = 0;
};

// Checks one frame of `size` bytes before the library reads it; logs through `logger` at level 3.
bool CheckFrame(LoggerDecorator& logger, const uint8_t* frame, int64_t size);

class CDTDecoder final : public MCSDK::IMediaConverter, public LoggerDecorator {
public:
    static constexpr uint32_t kStreamWord = 0x20CAEC0D;
    static constexpr size_t kStreamHeaderSize = 64;
    static constexpr int kColourGrey = 0;
    static constexpr int kColour420 = 1;
    static constexpr int kColour422 = 2;

    // The library beside the plug-in.
    explicit CDTDecoder(MFF::IMultimediaFrameFactory* factory);
    // The library at `libraryPath` (tests).
    CDTDecoder(MFF::IMultimediaFrameFactory* factory, const std::string& libraryPath);
    ~CDTDecoder();
    CDTDecoder(const CDTDecoder&) = delete;
    CDTDecoder& operator=(const CDTDecoder&) = delete;

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t requestedWidth) override;
    void Reset() override;
    void Release() override;

    // "<own folder>/libKelplib3_64.so".
    static std::string DefaultLibraryPath();

    bool IsBound() const { return m_pDecode != nullptr; }
    bool IsOpen() const { return m_pHandle != nullptr; }
    const std::vector<LevelInfo>& Levels() const { return m_levels; }
    const uint8_t* StreamHeader() const { return m_header; }
    int ColourMode() const { return m_nColourMode; }

private:
    using OpenFunc = void* (*)(const void*);
    using CloseFunc = void (*)(void*);
    using LastErrorFunc = int32_t (*)(void*);
    using EncodeFunc = uint32_t (*)(void*, uint8_t**, void*, unsigned, uint32_t);
    using EncodeExFunc = uint32_t (*)(void*, uint8_t**, void*, unsigned, uint32_t, void (*)());
    using DecodeFunc = uint32_t (*)(void*, uint8_t**, const void*, unsigned, uint32_t);
    using DecodeExFunc = uint32_t (*)(void*, uint8_t**, const void*, unsigned, uint32_t, void (*)());
    using TruncateFunc = uint32_t (*)(void*, void*, unsigned, uint32_t*, uint32_t*);

    void LoadLibrary(const std::string& path);
    bool InitDecoder(int width, int height, int colourMode);
    void DeinitDecoder();
    MFF::IMultimediaBuffer* Fail(const char* text, MFF::IMultimediaBuffer* output = nullptr);

    OpenFunc m_pOpen = nullptr;
    CloseFunc m_pClose = nullptr;
    LastErrorFunc m_pLastError = nullptr;
    EncodeFunc m_pEncode = nullptr;
    EncodeExFunc m_pEncodeEx = nullptr;
    DecodeFunc m_pDecode = nullptr;
    DecodeExFunc m_pDecodeEx = nullptr;
    TruncateFunc m_pTruncate = nullptr;
    MFF::IMultimediaFrameFactory* m_pFactory;
    int m_nColourMode = kColour420;
    uint8_t* m_planes[3] = {};
    int16_t m_nOutPitch = 0;
    int16_t m_nOutWidth = 0;
    int16_t m_nOutHeight = 0;
    uint16_t m_nChromaBits = 0;
    uint8_t m_header[kStreamHeaderSize] = {};
    void* m_pHandle = nullptr;
    std::vector<LevelInfo> m_levels;
    LevelInfo m_chosenLevel;
    uint16_t m_nLastRequestedWidth = 0;
    linuxhost::LoadedModule m_library;
};

}  // namespace DTDecoder
