#pragma once
// The NVDEC plug-in's media converter: feeds each compressed buffer to its internal decoder and
// hands out the oldest finished picture.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "compress_1/src/contract/mcsdk.h"
#include "plugins/common/loggerdecorator.h"
#include "plugins/nvdec/internalnvencdecoder.h"

namespace nvdec {

class NvencDecoder final : public MCSDK::IMediaConverter, public LoggerDecorator {
public:
    // At most this many finished pictures wait; beyond, the oldest is dropped.
    static constexpr size_t kMaxQueuedPictures = 16;

    NvencDecoder(const char* codec, MFF::IMultimediaFrameFactory* factory);
    virtual ~NvencDecoder();
    NvencDecoder(const NvencDecoder&) = delete;
    NvencDecoder& operator=(const NvencDecoder&) = delete;

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t requestedWidth) override;
    void Reset() override {}
    void Release() override { delete this; }

    // Called by the internal decoder's worker. Throw on failure; the frame is then lost.
    void PassDataOnGPU(std::shared_ptr<CUctx_st> context, std::shared_ptr<uint8_t> deviceFrame,
                       const FrameShape& shape, uint64_t timestamp);
    void PassDataInSystemMemory(const uint8_t* hostFrame, const FrameShape& shape, uint64_t timestamp);

    // Fills a "YUV420" picture of the even-cut size from a frame of `shape` in system memory.
    static void CopyToPlanar(MFF::IPlanarBuffer& picture, const uint8_t* frame, const FrameShape& shape);

    // Whether the plug-in can decode at all here; fixed for the life of the process.
    static bool IsCudaAvailable();

private:
    void init();
    MFF::IMultimediaBuffer* makePicture(const FrameShape& shape, uint64_t timestamp);
    void enqueue(MFF::IMultimediaBuffer* picture);

    std::string m_codec;
    MFF::IMultimediaFrameFactory* m_frameFactory;
    std::shared_ptr<InternalNvencDecoder> m_internalDecoderSP;
    std::mutex m_outputMutex;
    std::deque<MFF::IMultimediaBuffer*> m_outputQueue;
};

}  // namespace nvdec
