#pragma once
// The decompressor of the standard codecs: hands each frame's payload, without its trailer and
// without a copy, to the codec-pack host and returns the picture the host made through this
// decompressor's own frame factory.
#include <memory>
#include <mutex>
#include <string>

#include "compress_1/src/decompressformat.h"
#include "compress_1/src/multimediabuffers.h"

class HalvikVantrix;

class CDecompressorVantrix final : public DecompressFormat {
public:
    explicit CDecompressorVantrix(const std::string& name);
    ~CDecompressorVantrix() override;

    VideoFramePtr Decompress(VideoFrame* frame, int width, int& status) override;
    VideoFramePtr Extract(VideoFrame* frame, int width) override;
    VideoFramePtr ConvertSvc(VideoFrame* frame, int width, float scale) override;
    void Reset() override;
    void FreeMemory() override;
    int GetColorFormat() override { return 0; }

private:
    // The SVC frame's payload as a plain H.264 buffer from the factory, or null.
    MFF::IMultimediaBuffer* ConvertSvcPayload(int code, uint8_t* bytes, uint32_t length, uint64_t time, int keyFlag,
                                              int width);
    std::shared_ptr<HalvikVantrix> SvcBridge(int code);

    // The factory is declared first so that it outlives both bridges' converters.
    std::unique_ptr<MFF::MultimediaFrameFactory> m_pFactory;
    std::shared_ptr<HalvikVantrix> m_pBridge;
    std::shared_ptr<HalvikVantrix> m_pSvcBridge;
    // Guards only the SVC bridge pointer: it is made on the decoding thread while Reset may come
    // from another.
    std::mutex m_svcLock;
};
