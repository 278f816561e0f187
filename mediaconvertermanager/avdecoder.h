#pragma once
// Software decoding of the standard codecs through libavcodec, one access unit per call, with
// the picture copied into a planar buffer from the player's factory.
#include <cstdint>
#include <string>
#include <vector>

#include "compress_1/src/contract/mcsdk.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace mcm {

// libavcodec decoder name for a source type name, or null when there is none.
const char* AvDecoderName(const std::string& typeName);

class AvDecoder final : public MCSDK::IMediaConverter3 {
public:
    // Largest picture side and area the decoder may give or allocate for.
    static constexpr int kMaxSide = 12288;
    static constexpr int64_t kMaxPixels = 12288LL * 12288LL;

    AvDecoder(const std::string& typeName, MFF::IMultimediaFrameFactory* factory);
    ~AvDecoder();
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    // False when the type has no decoder or it would not open.
    bool IsOpen() const { return m_pContext != nullptr; }

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    void Reset() override;
    void Release() override;
    bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    int LastStatus() override { return m_nStatus; }

private:
    bool Open(bool lowDelay);
    // MPEG-2 while pictures still leave at once: true when this unit shows that the stream
    // reorders its pictures (a B picture, or a reference picture that skips display numbers).
    bool StartsReordering(const uint8_t* data, uint32_t size);
    // Reopens the decoder with reordering and hands it the units since the last sequence header
    // again, so it holds the references that were already shown.
    bool ReopenReordering();
    void ForgetKeptUnits();
    // Takes a decoded picture, passing over those already shown; null with the status set.
    MFF::IMultimediaBuffer* ReceivePicture(uint64_t fallbackTime);
    MFF::IMultimediaBuffer* Drain(uint64_t fallbackTime);
    MFF::IMultimediaBuffer* MakePicture(uint64_t fallbackTime);

    std::string m_sType;
    MFF::IMultimediaFrameFactory* m_pFactory;
    AVCodecContext* m_pContext = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    SwsContext* m_pScaler = nullptr;
    int m_nStatus = 0;
    bool m_bLowDelay = false;  // MPEG-2 without B pictures so far: pictures leave at once
    bool m_bDraining = false;  // an empty unit asked for the held-back pictures
    // While m_bLowDelay: the units since the last sequence header, and their size.
    std::vector<std::vector<uint8_t>> m_keptUnits;
    size_t m_nKeptBytes = 0;
    int m_nLastTemporal = -1;  // temporal reference of the last picture while m_bLowDelay
    int m_nShownAlready = 0;   // pictures still to come out that were shown before the reopen
};

// SVC frames to their H.264 base layer: the Annex-B NAL units without types 14, 15 and 20.
class SvcPassThrough final : public MCSDK::IMediaConverter3 {
public:
    SvcPassThrough(const std::string& sourceType, MFF::IMultimediaFrameFactory* factory)
        : m_sSource(sourceType), m_pFactory(factory) {}

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    void Reset() override {}
    void Release() override;
    bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    int LastStatus() override { return m_nStatus; }

private:
    std::string m_sSource;
    MFF::IMultimediaFrameFactory* m_pFactory;
    int m_nStatus = 0;
};

}  // namespace mcm
