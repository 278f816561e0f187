#pragma once
// One hardware decoding pipeline for one stream: CUDA context, NVDEC parser and decoder, one
// output buffer, and a worker thread that maps, copies out and delivers each displayed picture.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "compress_1/src/contract/mff.h"
#include "plugins/common/loggerdecorator.h"
#include "plugins/nvdec/nvdriver.h"

namespace nvdec {

class NvencDecoder;

// Serialises the free-memory measure and device allocation of all internal decoders.
std::recursive_mutex& GpuMemoryLock();

// Where a frame is copied out to.
enum OutputMemory : int32_t { kGraphicsMemory = 1, kSystemMemory = 2 };

// The geometry of one delivered frame.
struct FrameShape {
    int32_t width = 0;        // display width
    int32_t evenWidth = 0;    // E: the buffer's row length in samples
    int32_t lumaHeight = 0;
    int32_t chromaHeight = 0;
    int32_t chromaPlanes = 0;
    int32_t outputFormat = 0;
    int32_t bitDepth = 8;
    int32_t bytesPerSample = 1;
};

class InternalNvencDecoder final : public LoggerDecorator {
public:
    InternalNvencDecoder(NvencDecoder* owner, const std::string& codecName, int device);
    ~InternalNvencDecoder() override;
    InternalNvencDecoder(const InternalNvencDecoder&) = delete;
    InternalNvencDecoder& operator=(const InternalNvencDecoder&) = delete;

    void FeedData(MFF::IMultimediaBuffer* input);

    int handleVideoSequence(CUVIDEOFORMAT* format);
    int handlePictureDecode(CUVIDPICPARAMS* picture);
    int handlePictureDisplay(CUVIDPARSERDISPINFO* display);

    float getFreeMemoryPercent(const std::shared_ptr<CUctx_st>& context);

    // The NVDEC codec number of a codec text; throws std::runtime_error for an unknown one.
    static cudaVideoCodec CodecOf(const std::string& codecName);

private:
    struct DisplayWork {
        CUVIDPARSERDISPINFO display;
        std::shared_ptr<CUctx_st> context;
        std::shared_ptr<uint8_t> deviceFrame, hostFrame;
        FrameShape shape;
        int32_t memory = kGraphicsMemory;
        int32_t surfaceRows = 0;
        int32_t decodeOrder = 0;
    };

    int reconfigureDecoder(CUVIDEOFORMAT* format);
    void chooseOutputMemory();
    void initializeGPUContext(int32_t evenWidth);
    void initializeSysContext(int32_t evenWidth);
    uint32_t outputBufferSize() const;
    int32_t evenWidth() const;
    void setChromaLayout();
    void displayFrame(const DisplayWork& work);
    void stopWorker();

    const NvDriver& m_driver;
    NvencDecoder* m_owner;
    std::string m_codecName;
    bool m_bWaitForKeyFrame = false;
    uint64_t m_nSkippedFrames = 0;
    int32_t m_outputMemory = kGraphicsMemory;
    boost::asio::io_context m_ioService;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::thread m_worker;
    int m_device;
    std::shared_ptr<CUctx_st> m_cuContextSP;
    cudaVideoCodec m_codecType = cudaVideoCodec_NumCodecs;
    CUVIDEOFORMAT m_videoFormat{};
    CUvideoctxlock m_cuCtxLock = nullptr;
    CUvideoparser m_cuVideoParser = nullptr;
    CUvideodecoder m_cuVideoDecoder = nullptr;
    CUmodule m_module = nullptr;
    CUfunction m_kernel = nullptr;
    CUstream m_cuStream = nullptr;
    std::shared_ptr<uint8_t> m_deviceFrameSP;  // a device address, kept as a pointer for its deleter
    std::shared_ptr<uint8_t> m_hostFrameSP;
    int32_t m_outputFormat = cudaVideoSurfaceFormat_NV12;
    int32_t m_width = 0, m_lumaHeight = 0;
    int32_t m_chromaHeight = 0, m_chromaPlanes = 0;
    int32_t m_surfaceHeight = 0, m_surfaceWidth = 0;
    int32_t m_bitDepthMinus8 = 0;
    int32_t m_bytesPerSample = 1;
    int32_t m_decodeCounter = 0;
    int32_t m_decodeOrder[32] = {};
    int32_t m_maxWidth = 0, m_maxHeight = 0;
};

}  // namespace nvdec
