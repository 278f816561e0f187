#pragma once
// What the host receives from this plug-in: a pass-through converter that counts and can dump
// the compressed input, over the converter front that names the plug-in in every log line,
// over the decoder.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "compress_1/src/contract/mcsdk.h"
#include "plugins/common/loggerdecorator.h"
#include "plugins/intel/options.h"

namespace intelqs {

struct ReleaseConverter {
    void operator()(MCSDK::IMediaConverter* converter) const {
        if (converter) converter->Release();
    }
};

class MediaSdkDecoderMC1 final : public MCSDK::IMediaConverter3, public LoggerDecorator {
public:
    MediaSdkDecoderMC1();
    virtual ~MediaSdkDecoderMC1() = default;

    // 0 when the decoder below was made, -1 otherwise.
    int Init(const char* codec, MFF::IMultimediaFrameFactory* factory);

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    void Reset() override {}
    void Release() override { delete this; }
    bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    int LastStatus() override;

private:
    MFF::IMultimediaFrameFactory* m_pFactory = nullptr;
    std::unique_ptr<MCSDK::IMediaConverter3, ReleaseConverter> m_pInner;
};

class PassThroughConverter final : public MCSDK::IMediaConverter3 {
public:
    PassThroughConverter(MediaSdkDecoderMC1* decoder, const char* codec, Halvik8::ILogger* logger);
    virtual ~PassThroughConverter();
    PassThroughConverter(const PassThroughConverter&) = delete;
    PassThroughConverter& operator=(const PassThroughConverter&) = delete;

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    void Reset() override;
    void Release() override { delete this; }
    bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    int LastStatus() override;

    int32_t InstanceNumber() const { return m_nInstance; }
    const DiagnosticOptions& Options() const { return m_options; }

private:
    Halvik8::ILogger* m_pLogger;
    std::unique_ptr<MCSDK::IMediaConverter, ReleaseConverter> m_pDecoder;
    DiagnosticOptions m_options;
    int32_t m_nInstance;
    int32_t m_nProcessed = -1;
    std::string m_sCodec;
};

// The converter for `codec`, or null when the decoder cannot be made here.
MCSDK::IMediaConverter* CreateIntelConverter(const char* codec, MFF::IMultimediaFrameFactory* factory);

}  // namespace intelqs
