/*
 * Decodes compressed video on the GPU with the CUVID parser and hands finished frames to the
 * owner. FeedData pushes packets into the parser, which calls back on the same thread:
 * handleVideoSequence creates or reconfigures the decoder, handlePictureDecode submits a picture,
 * and handlePictureDisplay snapshots the current state and posts displayFrame to one worker
 * thread. The worker maps the surface, copies it to device or host memory and passes it on. Errors
 * in the sequence and decode callbacks are logged and become a return of 0, while those in the
 * constructor and in FeedData's parser call reach the caller.
 */
#include "plugins/nvdec/internalnvencdecoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

#include "plugins/nvdec/nvdecexception.h"
#include "plugins/nvdec/nvencdecoder.h"
#include "plugins/nvdec/semiplanar_to_planar.h"

namespace nvdec {

namespace {

constexpr const char* kName = "Nvidia Nvenc";

// Runs in the constructor's initializer list, so a missing driver stops construction before the
// worker thread exists and the methods can use m_driver without testing for it.
const NvDriver& RequireDriver() {
    const NvDriver* driver = Driver();
    if (!driver) throw NVDECException("CUDA driver libraries not available", 3, "InternalNvencDecoder");
    return *driver;
}

// The exception carries both the text of the call and the raw code, as in
// "cuvidParseVideoData(...) returned error 1". Success passes straight through.
void ThrowOnCuvid(CUresult result, const char* call, const char* function) {
    if (result != CUDA_SUCCESS)
        throw NVDECException(std::string(call) + " returned error " + std::to_string(result), result, function);
}


// The numbers are cudaVideoCodec values. 4, 6 and 7 are H.264 and its SVC and MVC forms, which
// share one name in the log.
std::string CodecLogName(int codec) {
    switch (codec) {
        case 1: return "MPEG2";
        case 2: return "MPEG4";
        case 4: case 6: case 7: return "H264";
        case 5: return "MJPEG";
        case 8: return "H265";
        default: return "Unknown (" + std::to_string(codec) + ")";
    }
}

const char* ChromaLogName(int chroma) {
    switch (chroma) {
        case 0: return "YUV 400 (Monochrome)";
        case 1: return "YUV 420";
        case 2: return "YUV 422";
        case 3: return "YUV 444";
        default: return "Unknown";
    }
}

// The parser takes plain C callbacks, so the decoder travels as pUserData and is cast back here.
// The handler's result goes to the parser unchanged, and 0 tells it that the callback failed.
int CUDAAPI SequenceCallback(void* user, CUVIDEOFORMAT* format) {
    return user ? static_cast<InternalNvencDecoder*>(user)->handleVideoSequence(format) : 0;
}
int CUDAAPI DecodeCallback(void* user, CUVIDPICPARAMS* picture) {
    return user ? static_cast<InternalNvencDecoder*>(user)->handlePictureDecode(picture) : 0;
}
int CUDAAPI DisplayCallback(void* user, CUVIDPARSERDISPINFO* display) {
    return user ? static_cast<InternalNvencDecoder*>(user)->handlePictureDisplay(display) : 0;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Throws whatever result it is given, so callers test for success first. Looking up the name is
// best effort: without a driver or a name the text ends blank, but the code still travels in the
// exception.
void ThrowOnCudaError(CUresult result, const char* function) {
    const char* name = nullptr;
    const NvDriver* driver = Driver();
    if (!driver || driver->cuda->cuGetErrorName(result, &name) != CUDA_SUCCESS || !name) name = "";
    throw NVDECException(std::string("CUDA driver API error ") + name, result, function);
}

// One lock for the whole process. chooseOutputMemory holds it from reading the free memory until
// the frame is allocated, so two decoders cannot both count on the same free bytes.
std::recursive_mutex& GpuMemoryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Matches the start of the name and minds the case: a name that begins with "H264" gives
// cudaVideoCodec_H264 whatever follows, while "h264" throws.
cudaVideoCodec InternalNvencDecoder::CodecOf(const std::string& codecName) {
    static const struct {
        const char* prefix;
        cudaVideoCodec codec;
    } kCodecs[] = {{"MPEG2", cudaVideoCodec_MPEG2}, {"MPEG4", cudaVideoCodec_MPEG4}, {"MJPEG", cudaVideoCodec_JPEG},
                   {"H264", cudaVideoCodec_H264},   {"H265", cudaVideoCodec_HEVC}};
    for (const auto& entry : kCodecs)
        if (codecName.rfind(entry.prefix, 0) == 0) return entry.codec;
    throw std::runtime_error("Undefined video codec: " + codecName);
}

InternalNvencDecoder::InternalNvencDecoder(NvencDecoder* owner, const std::string& codecName, int device)
    : LoggerDecorator(owner, kName), m_driver(RequireDriver()), m_owner(owner), m_codecName(codecName),
      m_device(device) {
    // The work guard keeps run() from returning while the queue is empty. Without it the worker
    // could end before the first frame is posted.
    m_work = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
        m_ioService.get_executor());
    m_worker = std::thread([this] { m_ioService.run(); });
    try {
        m_codecType = CodecOf(codecName);
        CUcontext context = nullptr;
        // With blocking sync a thread that waits for the GPU sleeps instead of spinning on a CPU
        // core.
        CUresult result = m_driver.cuda->cuCtxCreate(&context, CU_CTX_SCHED_BLOCKING_SYNC, device);
        if (result != CUDA_SUCCESS) ThrowOnCudaError(result, "InternalNvencDecoder::InternalNvencDecoder");
        const NvDriver* driver = &m_driver;
        m_cuContextSP.reset(context, [driver, this](CUctx_st* made) {
            if (!made) return;
            const CUresult destroyed = driver->cuda->cuCtxDestroy(made);
            if (destroyed != CUDA_SUCCESS) {
                // ThrowOnCudaError is used here only to build the message. The exception is caught
                // at once, because none may leave a shared_ptr deleter.
                try {
                    ThrowOnCudaError(destroyed, "InternalNvencDecoder::~InternalNvencDecoder");
                } catch (const std::exception& error) {
                    LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder", "Exception. Reason: %s", error.what());
                }
            }
        });
        // The context stays current here only while the module and parser are made.
        m_driver.cuda->cuCtxPopCurrent(nullptr);
        // The lock belongs to the context, so it can only be made once the context exists.
        // handleVideoSequence later gives it to the decoder as vidLock.
        ThrowOnCuvid(m_driver.cuvid->cuvidCtxLockCreate(&m_cuCtxLock, m_cuContextSP.get()),
                     "cuvidCtxLockCreate(&m_cuCtxLock, m_cuContextSP.get())", "InternalNvencDecoder::InternalNvencDecoder");
        {
            // A module is loaded into the context that is current, so the context is pushed for
            // this block. The kernel found here is the one displayFrame runs on NV12 chroma.
            PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::InternalNvencDecoder");
            result = m_driver.cuda->cuModuleLoadData(&m_module, kSemiplanarToPlanarPtx);
            if (result == CUDA_SUCCESS)
                result = m_driver.cuda->cuModuleGetFunction(&m_kernel, m_module, kSemiplanarKernelName);
            if (result != CUDA_SUCCESS) ThrowOnCudaError(result, "InternalNvencDecoder::InternalNvencDecoder");
        }
        CUVIDPARSERPARAMS parameters{};
        parameters.CodecType = m_codecType;
        // Only a starting value: handleVideoSequence returns the stream's min_num_decode_surfaces,
        // and the parser takes a return value above 1 as the new count.
        parameters.ulMaxNumDecodeSurfaces = 1;
        // At 100 percent the parser hands over even damaged pictures for decoding. displayFrame
        // logs the decode errors that the hardware then reports.
        parameters.ulErrorThreshold = 100;
        // No extra display delay: the parser releases a picture as soon as the display order
        // allows, which keeps latency low.
        parameters.ulMaxDisplayDelay = 0;
        parameters.pUserData = this;
        parameters.pfnSequenceCallback = SequenceCallback;
        parameters.pfnDecodePicture = DecodeCallback;
        parameters.pfnDisplayPicture = DisplayCallback;
        ThrowOnCuvid(m_driver.cuvid->cuvidCreateVideoParser(&m_cuVideoParser, &parameters),
                     "cuvidCreateVideoParser(&m_cuVideoParser, &videoParserParameters)",
                     "InternalNvencDecoder::InternalNvencDecoder");
        if (Wants(0)) {
            char percent[32];
            std::snprintf(percent, sizeof(percent), "%.5g", getFreeMemoryPercent(m_cuContextSP));
            LogFormat(0, __FILE__, __LINE__, "InternalNvencDecoder::InternalNvencDecoder",
                      "Created InternalNvencDecoder for %s codec. Percent of free GPU memory: %s", codecName.c_str(),
                      percent);
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was made so far is
        // released here. The tests for null matter because the failure may come at any step. The
        // module needs its context current to be unloaded, and the worker must be joined, since
        // destroying a joinable std::thread ends the process. The context itself goes with its
        // shared_ptr member.
        if (m_cuVideoParser) m_driver.cuvid->cuvidDestroyVideoParser(m_cuVideoParser);
        if (m_module) {
            PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::InternalNvencDecoder");
            m_driver.cuda->cuModuleUnload(m_module);
        }
        if (m_cuCtxLock) m_driver.cuvid->cuvidCtxLockDestroy(m_cuCtxLock);
        stopWorker();
        throw;
    }
}

// Dropping the guard lets run() return once the queue has drained, so the join waits for posted
// frames instead of discarding them. It must not be called on the worker itself, which would then
// wait for its own end.
void InternalNvencDecoder::stopWorker() {
    m_work.reset();
    if (m_worker.joinable()) m_worker.join();
}

// Releases in order of dependence: the worker first, because displayFrame uses the decoder and the
// kernel, then the parser, whose callbacks submit pictures, then the decoder, the module and the
// frames, and the context lock last. A destroy call that returns an error is logged and the next
// step still runs.
InternalNvencDecoder::~InternalNvencDecoder() {
    const auto start = std::chrono::steady_clock::now();
    // Display work already posted runs to its end and reaches the owner first.
    stopWorker();
    try {
        PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::~InternalNvencDecoder");
        // Handles that were never made are skipped. A decoder that was fed nothing, for example,
        // has a parser but no video decoder.
        const struct {
            bool present;
            CUresult (*destroy)(const NvDriver&, InternalNvencDecoder&);
            const char* name;
        } steps[] = {
            {m_cuVideoParser != nullptr,
             [](const NvDriver& d, InternalNvencDecoder& self) { return d.cuvid->cuvidDestroyVideoParser(self.m_cuVideoParser); },
             "cuvidDestroyVideoParser"},
            {m_cuVideoDecoder != nullptr,
             [](const NvDriver& d, InternalNvencDecoder& self) { return d.cuvid->cuvidDestroyDecoder(self.m_cuVideoDecoder); },
             "cuvidDestroyDecoder"},
        };
        for (const auto& step : steps) {
            if (!step.present) continue;
            const CUresult result = step.destroy(m_driver, *this);
            if (result != CUDA_SUCCESS)
                LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::~InternalNvencDecoder", "%s",
                          NVDECException("Error has occurred", result, step.name).what());
        }
        if (m_module) m_driver.cuda->cuModuleUnload(m_module);
        // This drops only the object's own reference. The memory is freed through the deleter set
        // in initializeGPUContext when the last holder lets go.
        m_deviceFrameSP.reset();
        m_hostFrameSP.reset();
    } catch (const std::exception& error) {
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::~InternalNvencDecoder", "Exception. Reason: %s",
                  error.what());
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::~InternalNvencDecoder", "Error. Time: %g ms ",
                  MillisecondsSince(start));
    }
    // Outside the try block, so the lock is released even when the steps above threw, and after
    // the decoder that was created with it.
    const CUresult result = m_driver.cuvid->cuvidCtxLockDestroy(m_cuCtxLock);
    if (result != CUDA_SUCCESS)
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::~InternalNvencDecoder", "%s",
                  NVDECException("Error has occurred", result, "cuvidCtxLockDestroy").what());
    if (Wants(0))
        LogFormat(0, __FILE__, __LINE__, "InternalNvencDecoder::~InternalNvencDecoder",
                  "Session Deinitialization Time: %g ms ", MillisecondsSince(start));
}

// Returns a value from 0 to 100: 1 GiB free of 4 GiB gives 25. A total of zero counts as a
// failure, which keeps it out of the division.
float InternalNvencDecoder::getFreeMemoryPercent(const std::shared_ptr<CUctx_st>& context) {
    PushedContext pushed(m_driver, context.get(), "getFreeMemoryPercent");
    size_t freeBytes = 0, totalBytes = 0;
    const CUresult result = m_driver.cuMemGetInfo(&freeBytes, &totalBytes);
    if (result != CUDA_SUCCESS || totalBytes == 0)
        throw NVDECException("Cannot determinate percent of free memory ", result, "cudaMemGetInfo");
    return static_cast<float>(freeBytes) / static_cast<float>(totalBytes) * 100.0f;
}

// Null input and buffers that are not compressed are ignored without an error. The callbacks run
// inside the parser call, so on return the frames this packet released have been posted to the
// worker but may not have reached the owner yet.
void InternalNvencDecoder::FeedData(MFF::IMultimediaBuffer* input) {
    if (!input || input->GetKind() != MFF::kKindCompressed) return;
    auto* compressed = static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed));
    if (!compressed) return;
    if (m_bWaitForKeyFrame) {
        // After a failed sequence, packets are dropped and counted until one has a nonzero flag,
        // which is taken as a keyframe. Decoding from a later picture would lack its reference
        // frames.
        if (compressed->GetFlags() == 0) {
            ++m_nSkippedFrames;
            return;
        }
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::FeedData",
                  "Got keyframe! Restore decoding process. Skipped %llu frames",
                  static_cast<unsigned long long>(m_nSkippedFrames));
        m_nSkippedFrames = 0;
        m_bWaitForKeyFrame = false;
    }
    CUVIDSOURCEDATAPACKET packet{};
    packet.flags = CUVID_PKT_TIMESTAMP;
    packet.payload = compressed->GetData();
    packet.payload_size = compressed->GetSize();
    // An empty packet is not ignored: it marks the end of the stream and makes the parser release
    // the pictures it still holds.
    if (!packet.payload || packet.payload_size == 0) packet.flags |= CUVID_PKT_ENDOFSTREAM;
    // The parser carries this value along with the picture and returns it in the display info,
    // from where displayFrame passes it to the owner.
    packet.timestamp = static_cast<CUvideotimestamp>(input->GetTimestamp());
    ThrowOnCuvid(m_driver.cuvid->cuvidParseVideoData(m_cuVideoParser, &packet),
                 "cuvidParseVideoData(m_cuVideoParser, &packet)", "InternalNvencDecoder::FeedData");
}

// Semi-planar chroma rows hold U and V in pairs, so an odd width is rounded up for NV12 and P016:
// 1279 becomes 1280 and 1280 stays. The 4:4:4 formats have a chroma sample for every pixel and
// keep the width.
int32_t InternalNvencDecoder::evenWidth() const {
    const bool semiPlanar =
        m_outputFormat == cudaVideoSurfaceFormat_NV12 || m_outputFormat == cudaVideoSurfaceFormat_P016;
    return semiPlanar ? (m_width + 1) & ~1 : m_width;
}

// Size of one tightly packed frame. NV12 at 1920x1080 takes 1920 * (1 * 540 + 1080) * 1 = 3110400
// bytes, and P016 twice that. The format, the sample size and the chroma layout must be set before
// the call.
uint32_t InternalNvencDecoder::outputBufferSize() const {
    return static_cast<uint32_t>(evenWidth()) *
           static_cast<uint32_t>(m_chromaPlanes * m_chromaHeight + m_lumaHeight) *
           static_cast<uint32_t>(m_bytesPerSample);
}

// NV12 and P016 have one interleaved chroma plane of half the luma height, 4:4:4 has two of full
// height: 1080 luma rows give one plane of 540 or two of 1080. It relies on m_outputFormat and
// m_lumaHeight being set already.
void InternalNvencDecoder::setChromaLayout() {
    const bool full = m_outputFormat == cudaVideoSurfaceFormat_YUV444 ||
                      m_outputFormat == cudaVideoSurfaceFormat_YUV444_16Bit;
    m_chromaHeight = full ? m_lumaHeight : static_cast<int32_t>(m_lumaHeight * 0.5);
    m_chromaPlanes = full ? 2 : 1;
}

// Runs when the parser meets a first or changed sequence header. It checks the stream against the
// limits of the GPU, then either leaves the rest to reconfigureDecoder or picks an output format,
// creates the decoder and chooses the frame memory. The result is the number of decode surfaces
// for the parser, or 0 on failure, after which FeedData waits for a keyframe.
int InternalNvencDecoder::handleVideoSequence(CUVIDEOFORMAT* format) {
    const auto start = std::chrono::steady_clock::now();
    try {
        if (Wants(0)) {
            std::ostringstream line;
            line << "Video Input Information. Codec: " << CodecLogName(format->codec)
                 << ", frame rate: " << format->frame_rate.numerator << "/" << format->frame_rate.denominator << " = "
                 << static_cast<double>(format->frame_rate.numerator) / format->frame_rate.denominator << " fps"
                 << ", sequence : " << (format->progressive_sequence ? "progressive" : "interlaced")
                 << ", coded size : [" << format->coded_width << ", " << format->coded_height << "]"
                 << ", display area : [" << format->display_area.left << ", " << format->display_area.top << ", "
                 << format->display_area.right << ", " << format->display_area.bottom << "]"
                 << ", chroma : " << ChromaLogName(format->chroma_format)
                 << ", bit depth : " << format->bit_depth_luma_minus8 + 8;
            LogFormat(0, __FILE__, __LINE__, "InternalNvencDecoder::handleVideoSequence", "%s", line.str().c_str());
        }
        // Codec, chroma format and bit depth are the question, and the driver fills in the other
        // fields. The same codec can be supported at 8 bits and refused at 10, so the answer holds
        // for this combination only.
        CUVIDDECODECAPS caps{};
        caps.eCodecType = format->codec;
        caps.eChromaFormat = format->chroma_format;
        caps.nBitDepthMinus8 = format->bit_depth_luma_minus8;
        {
            PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::handleVideoSequence");
            ThrowOnCuvid(m_driver.cuvid->cuvidGetDecoderCaps(&caps), "cuvidGetDecoderCaps(&decodecaps)",
                         "InternalNvencDecoder::handleVideoSequence");
        }
        const char* where = "InternalNvencDecoder::handleVideoSequence";
        if (!caps.bIsSupported) throw NVDECException("Codec not supported on this GPU", 801, where);
        if (format->coded_width > caps.nMaxWidth || format->coded_height > caps.nMaxHeight) {
            std::ostringstream text;
            text << "Resolution : " << format->coded_width << "x" << format->coded_height << "\n"
                 << "Max Supported (wxh) : " << caps.nMaxWidth << "x" << caps.nMaxHeight << "\n"
                 << "Resolution not supported on this GPU";
            throw NVDECException(text.str(), 801, where);
        }
        // A macroblock is 16x16 pixels: 1920x1088 has 120 * 68 = 8160. This limit is separate from
        // width and height, so a picture within both can still be refused here.
        const unsigned macroblocks = (format->coded_width / 16) * (format->coded_height / 16);
        if (macroblocks > caps.nMaxMBCount)
            throw NVDECException("MBCount : " + std::to_string(macroblocks) + ", max supported mbcnt : " +
                                     std::to_string(caps.nMaxMBCount) + ". MBCount not supported on this GPU",
                                 801, where);
        // The stored format is the previous one until a reconfiguration has compared against it.
        if (m_width && m_lumaHeight && m_chromaHeight) return reconfigureDecoder(format);
        // Kept as the reference against which reconfigureDecoder compares bit depth, chroma format
        // and coded size.
        std::memcpy(&m_videoFormat, format, sizeof(m_videoFormat));

        m_codecType = format->codec;
        m_bitDepthMinus8 = format->bit_depth_luma_minus8;
        m_bytesPerSample = m_bitDepthMinus8 ? 2 : 1;
        // Wished-for format: 4:4:4 stays 4:4:4 in 8 or 16 bits, 4:2:2 goes to NV12 at any depth,
        // and the rest gets NV12 at 8 bits or P016 above. So 10-bit 4:2:0 asks for P016.
        if (format->chroma_format == cudaVideoChromaFormat_444)
            m_outputFormat = m_bitDepthMinus8 ? cudaVideoSurfaceFormat_YUV444_16Bit : cudaVideoSurfaceFormat_YUV444;
        else if (format->chroma_format == cudaVideoChromaFormat_422)
            m_outputFormat = cudaVideoSurfaceFormat_NV12;
        else
            m_outputFormat = m_bitDepthMinus8 ? cudaVideoSurfaceFormat_P016 : cudaVideoSurfaceFormat_NV12;
        // Bit n of the mask stands for the output format with the value n: NV12 is 0, P016 is 1,
        // YUV444 is 2 and YUV444_16Bit is 3. The notes below are indexed by the same values.
        if (!(caps.nOutputFormatMask & (1u << m_outputFormat))) {
            static const char* const kFallbackNotes[] = {
                nullptr, "Unsupported pixel format cudaVideoSurfaceFormat_P016. Decoder will be unstable.",
                "Pixel format cudaVideoSurfaceFormat_YUV444 insufficiently explored. There were no relevant examples "
                "for debugging.",
                "Unsupported pixel format cudaVideoSurfaceFormat_YUV444_16Bit. Decoder will be unstable."};
            int chosen = -1;
            // The lowest supported format wins: a mask of 6, bits 1 and 2, gives 1, which is P016.
            for (int f = 0; f < 4 && chosen < 0; ++f)
                if (caps.nOutputFormatMask & (1u << f)) chosen = f;
            if (chosen < 0) throw NVDECException("No supported output format found", 801, where);
            m_outputFormat = chosen;
            if (kFallbackNotes[chosen]) LogFormat(3, __FILE__, __LINE__, where, "%s", kFallbackNotes[chosen]);
        }
        // The surface's sample size follows the output format: a deep stream decoded to NV12 has
        // 8-bit samples, and rows sized by its depth would run past the surface.
        m_bytesPerSample = (m_outputFormat == cudaVideoSurfaceFormat_P016 ||
                            m_outputFormat == cudaVideoSurfaceFormat_YUV444_16Bit)
                               ? 2
                               : 1;
        // The maximum is fixed when the decoder is created, and reconfigureDecoder refuses sizes
        // beyond it.
        if (static_cast<int32_t>(format->coded_width) > m_maxWidth) m_maxWidth = format->coded_width;
        if (static_cast<int32_t>(format->coded_height) > m_maxHeight) m_maxHeight = format->coded_height;
        // The display area sizes the frame that is delivered, while the coded size describes the
        // surface it is cut from. For 1080p H.264 that is typically 1080 rows out of 1088. Once
        // these fields are nonzero, the next sequence takes the path to reconfigureDecoder.
        m_width = format->display_area.right - format->display_area.left;
        m_lumaHeight = format->display_area.bottom - format->display_area.top;
        setChromaLayout();
        m_surfaceHeight = format->coded_height;
        m_surfaceWidth = format->coded_width;

        CUVIDDECODECREATEINFO create{};
        create.ulWidth = m_width;
        create.ulHeight = m_lumaHeight;
        create.ulNumDecodeSurfaces = format->min_num_decode_surfaces;
        create.CodecType = format->codec;
        create.ChromaFormat = format->chroma_format;
        create.ulCreationFlags = cudaVideoCreate_PreferCUVID;
        create.bitDepthMinus8 = format->bit_depth_luma_minus8;
        create.ulMaxWidth = m_maxWidth;
        create.ulMaxHeight = m_maxHeight;
        create.OutputFormat = static_cast<cudaVideoSurfaceFormat>(m_outputFormat);
        // Weave leaves progressive pictures as they are, while interlaced streams go through the
        // adaptive deinterlacer.
        create.DeinterlaceMode =
            format->progressive_sequence ? cudaVideoDeinterlaceMode_Weave : cudaVideoDeinterlaceMode_Adaptive;
        // The target equals the coded size, so mapped surfaces have the m_surfaceHeight rows from
        // which displayFrame finds the chroma plane.
        create.ulTargetWidth = format->coded_width;
        create.ulTargetHeight = format->coded_height;
        create.ulNumOutputSurfaces = 2;
        // Pictures are submitted on the parser's thread while the worker maps frames. The lock
        // lets the library guard the shared context between the two.
        create.vidLock = m_cuCtxLock;
        {
            PushedContext pushed(m_driver, m_cuContextSP.get(), where);
            ThrowOnCuvid(m_driver.cuvid->cuvidCreateDecoder(&m_cuVideoDecoder, &create),
                         "cuvidCreateDecoder(&m_cuVideoDecoder, &videoDecodeCreateInfo)", where);
        }
        chooseOutputMemory();
        if (Wants(0))
            LogFormat(0, __FILE__, __LINE__, where, "Success.  Session Initialization Time: %g ms ",
                      MillisecondsSince(start));
        return format->min_num_decode_surfaces;
    } catch (const std::exception& error) {
        // The exception must not travel through the parser's C code, so it ends here as a flag for
        // FeedData and a return of 0.
        m_bWaitForKeyFrame = true;
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::handleVideoSequence", "Error has occured. Reason: %s",
                  error.what());
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::handleVideoSequence", "Error. Time: %g ms ",
                  MillisecondsSince(start));
        std::memset(&m_videoFormat, 0, sizeof(m_videoFormat));
        return 0;
    }
}

// Decides where finished frames go and makes the buffer there. Device memory is used for 8-bit
// NV12 when enough is free or a device frame is already held; otherwise the frames go to host
// memory. Sample size and chroma layout must be settled first, since they determine the buffer
// size.
void InternalNvencDecoder::chooseOutputMemory() {
    const int32_t e = evenWidth();
    {
        // Held across the check and the allocation in initializeGPUContext, so the free memory
        // just read is not taken by another decoder in between.
        std::lock_guard<std::recursive_mutex> lock(GpuMemoryLock());
        PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::handleVideoSequence");
        size_t freeBytes = 0, totalBytes = 0;
        const CUresult result = m_driver.cuMemGetInfo(&freeBytes, &totalBytes);
        if (result != CUDA_SUCCESS) ThrowOnCudaError(result, "InternalNvencDecoder::handleVideoSequence");
        const float percent = totalBytes ? static_cast<float>(freeBytes) / static_cast<float>(totalBytes) * 100.0f : 0;
        // Only 8-bit NV12 is made planar on the device; every other layout converts on the CPU.
        const bool planarOnDevice = m_outputFormat == cudaVideoSurfaceFormat_NV12 && m_bytesPerSample == 1;
        // The threshold is 0.15 percent, not 15: on a device with 8 GiB it is about 12.3 MiB. The
        // whole frame must fit as well, and at 1920x1080 that is 3110400 bytes.
        if (planarOnDevice && ((percent > 0.15f && freeBytes > outputBufferSize()) || m_deviceFrameSP)) {
            m_outputMemory = kGraphicsMemory;
            initializeGPUContext(e);
        } else {
            m_outputMemory = kSystemMemory;
        }
    }
    // Host memory has no part in the count of free device memory, so it is allocated after the GPU
    // lock is released.
    if (m_outputMemory == kSystemMemory) initializeSysContext(e);
}

// Adapts the existing decoder to a new sequence instead of creating another. A change it cannot
// make is thrown and caught in handleVideoSequence, which then sets the wait for a keyframe.
int InternalNvencDecoder::reconfigureDecoder(CUVIDEOFORMAT* format) {
    const char* where = "InternalNvencDecoder::reconfigureDecoder";
    // Dropping the frames makes chooseOutputMemory decide and allocate anew. Work already posted
    // holds its own references, so the memory it writes to stays valid.
    m_deviceFrameSP.reset();
    m_hostFrameSP.reset();
    if (format->bit_depth_luma_minus8 != m_videoFormat.bit_depth_luma_minus8 ||
        format->bit_depth_chroma_minus8 != m_videoFormat.bit_depth_chroma_minus8)
        throw NVDECException("Reconfigure Not supported for bit depth change", 801, where);
    if (format->chroma_format != m_videoFormat.chroma_format)
        throw NVDECException("Reconfigure Not supported for chroma format change", 801, where);
    const bool resized =
        format->coded_width != m_videoFormat.coded_width || format->coded_height != m_videoFormat.coded_height;
    // The limits are those the decoder was created with: after a start at 1920x1088, a change to
    // 1280x720 passes and one to 3840x2160 throws.
    if (static_cast<int32_t>(format->coded_width) > m_maxWidth ||
        static_cast<int32_t>(format->coded_height) > m_maxHeight)
        throw NVDECException("Reconfigure Not supported when width/height > maxwidth/maxheight", 801, where);
    std::memcpy(&m_videoFormat, format, sizeof(m_videoFormat));
    CUVIDRECONFIGUREDECODERINFO reconfigure{};
    reconfigure.ulWidth = format->coded_width;
    reconfigure.ulHeight = format->coded_height;
    // The target stays at the surface size from creation. A stream that drops from 1920x1088 to
    // 1280x720 is scaled to the old surface, so the row counts and offsets used by displayFrame
    // still hold.
    reconfigure.ulTargetWidth = m_surfaceWidth;
    reconfigure.ulTargetHeight = m_surfaceHeight;
    reconfigure.ulNumDecodeSurfaces = format->min_num_decode_surfaces;
    if (resized) setChromaLayout();
    {
        PushedContext pushed(m_driver, m_cuContextSP.get(), where);
        ThrowOnCuvid(m_driver.cuvid->cuvidReconfigureDecoder(m_cuVideoDecoder, &reconfigure),
                     "cuvidReconfigureDecoder(m_cuVideoDecoder, &reconfigParams)", where);
    }
    chooseOutputMemory();
    return format->min_num_decode_surfaces;
}

// Allocates one frame on the device and keeps it until a reconfiguration, so successive frames are
// written to the same memory.
void InternalNvencDecoder::initializeGPUContext(int32_t) {
    if (m_deviceFrameSP) return;
    PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::initializeGPUContext");
    CUdeviceptr memory = 0;
    const CUresult result = m_driver.cuda->cuMemAlloc(&memory, outputBufferSize());
    if (result != CUDA_SUCCESS) ThrowOnCudaError(result, "InternalNvencDecoder::initializeGPUContext");
    if (Wants(0)) {
        size_t freeBytes = 0, totalBytes = 1;
        m_driver.cuMemGetInfo(&freeBytes, &totalBytes);
        char percent[32];
        std::snprintf(percent, sizeof(percent), "%.5g",
                      totalBytes ? static_cast<float>(freeBytes) / static_cast<float>(totalBytes) * 100.0f : 0.0f);
        LogFormat(0, __FILE__, __LINE__, "InternalNvencDecoder::initializeGPUContext",
                  "Device memory allocation. Percent of free GPU memory: %s", percent);
    }
    // The deleter keeps its own reference to the context, so the context outlives the memory
    // allocated in it. It also pushes that context, because the last reference may be dropped on a
    // thread where it is not current.
    std::shared_ptr<CUctx_st> context = m_cuContextSP;
    const NvDriver* driver = &m_driver;
    m_deviceFrameSP.reset(reinterpret_cast<uint8_t*>(memory), [driver, context, this](uint8_t* device) {
        try {
            PushedContext freeing(*driver, context.get(), "InternalNvencDecoder::initializeGPUContext");
            const CUresult freed = driver->cuda->cuMemFree(reinterpret_cast<CUdeviceptr>(device));
            if (freed != CUDA_SUCCESS) ThrowOnCudaError(freed, "InternalNvencDecoder::initializeGPUContext");
        } catch (const std::exception& error) {
            LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder", "Exception. Reason: %s", error.what());
        }
    });
}

// Reached for P016 and 4:4:4 output too, however much device memory is free. The buffer is an
// array, so the shared_ptr is given the array deleter.
void InternalNvencDecoder::initializeSysContext(int32_t) {
    if (m_hostFrameSP) return;
    m_hostFrameSP.reset(new uint8_t[outputBufferSize()], std::default_delete<uint8_t[]>());
    LogFormat(0, __FILE__, __LINE__, "InternalNvencDecoder::initializeSysContext",
              "Will be used working memory (RAM), cause little amount of GPU memory");
}

int InternalNvencDecoder::handlePictureDecode(CUVIDPICPARAMS* picture) {
    try {
        if (!m_cuVideoDecoder) throw NVDECException("Decoder not initialized.", 3, "InternalNvencDecoder::handlePictureDecode");
        // The mask folds the surface index into 0 to 31. The number is stored before submission
        // and picked up by handlePictureDisplay, because pictures may be displayed in another
        // order than they were decoded.
        m_decodeOrder[picture->CurrPicIdx & 31] = m_decodeCounter++;
        PushedContext pushed(m_driver, m_cuContextSP.get(), "InternalNvencDecoder::handlePictureDecode");
        ThrowOnCuvid(m_driver.cuvid->cuvidDecodePicture(m_cuVideoDecoder, picture),
                     "cuvidDecodePicture(m_cuVideoDecoder, picParams)", "InternalNvencDecoder::handlePictureDecode");
        // Success means that the picture was accepted. Decoding goes on in the hardware, and
        // displayFrame asks for its outcome later.
        return 1;
    } catch (const std::exception& error) {
        LogFormat(3, __FILE__, __LINE__, "InternalNvencDecoder::handlePictureDecode", "Error has occured. Reason: %s",
                  error.what());
        return 0;
    }
}

// Posts the copy to the worker, so the parser's thread does not wait for the GPU. With a single
// worker, frames reach the owner in the order in which the parser displayed them.
int InternalNvencDecoder::handlePictureDisplay(CUVIDPARSERDISPINFO* display) {
    if (m_bWaitForKeyFrame) return 0;
    // The work takes its own references and geometry now: a reconfiguration on this thread may
    // replace them while the worker is still copying.
    auto work = std::make_shared<DisplayWork>();
    // Copied by value, since the parser's structure is only good for the duration of the callback.
    work->display = *display;
    work->context = m_cuContextSP;
    work->deviceFrame = m_deviceFrameSP;
    work->hostFrame = m_hostFrameSP;
    work->shape.width = m_width;
    work->shape.evenWidth = evenWidth();
    work->shape.lumaHeight = m_lumaHeight;
    work->shape.chromaHeight = m_chromaHeight;
    work->shape.chromaPlanes = m_chromaPlanes;
    work->shape.outputFormat = m_outputFormat;
    // Depth of the stream, not of the samples in memory: a 10-bit stream decoded to NV12 has
    // bitDepth 10 and bytesPerSample 1.
    work->shape.bitDepth = m_bitDepthMinus8 + 8;
    work->shape.bytesPerSample = m_bytesPerSample;
    work->memory = m_outputMemory;
    // The chroma plane starts after an even number of surface rows: 1087 becomes 1088, and 1088
    // stays.
    work->surfaceRows = (m_surfaceHeight + 1) & ~1;
    work->decodeOrder = m_decodeOrder[display->picture_index & 31];
    boost::asio::post(m_ioService, [this, work] { displayFrame(*work); });
    return 1;
}

// Runs on the worker: maps the decoded surface, copies its planes tightly packed into the target,
// waits for the GPU and passes the frame to the owner. A failure costs this one frame and is
// logged. An exception that escaped would leave run() and end the process.
void InternalNvencDecoder::displayFrame(const DisplayWork& work) {
    const char* where = "InternalNvencDecoder::displayFrame";
    try {
        const CUVIDPARSERDISPINFO& display = work.display;
        const std::shared_ptr<CUctx_st>& context = work.context;
        const FrameShape& shape = work.shape;
        const int32_t memory = work.memory;
        const int32_t surfaceRows = work.surfaceRows;
        uint8_t* target = memory == kGraphicsMemory ? work.deviceFrame.get() : work.hostFrame.get();
        if (!target) throw NVDECException("Decoder not initialized.", 3, where);

        CUVIDPROCPARAMS processing{};
        processing.progressive_frame = display.progressive_frame;
        processing.top_field_first = display.top_field_first;
        // The parser's repeat_first_field encodes both values: 0 gives second_field 1 and a paired
        // field, while -1 gives second_field 0 and marks the field as unpaired.
        processing.second_field = display.repeat_first_field + 1;
        processing.unpaired_field = display.repeat_first_field < 0 ? 1 : 0;
        processing.output_stream = m_cuStream;

        PushedContext pushed(m_driver, context.get(), where);
        CUdeviceptr surface = 0;
        unsigned int pitch = 0;
        ThrowOnCuvid(m_driver.cuvid->cuvidMapVideoFrame(m_cuVideoDecoder, display.picture_index, &surface, &pitch,
                                                        &processing),
                     "cuvidMapVideoFrame(m_cuVideoDecoder, dispInfo->picture_index, &srcFrameDevPtr, &srcPitch, "
                     "&videoProcessingParameters)",
                     where);
        // Unmapped whatever happens below.
        struct Unmap {
            InternalNvencDecoder& self;
            CUdeviceptr surface;
            ~Unmap() { self.m_driver.cuvid->cuvidUnmapVideoFrame(self.m_cuVideoDecoder, surface); }
        } unmap{*this, surface};

        // The status only feeds the log. A damaged or concealed picture is still copied and
        // delivered.
        CUVIDGETDECODESTATUS status{};
        if (m_driver.cuvid->cuvidGetDecodeStatus(m_cuVideoDecoder, display.picture_index, &status) == CUDA_SUCCESS &&
            (status.decodeStatus == cuvidDecodeStatus_Error || status.decodeStatus == cuvidDecodeStatus_Error_Concealed))
            LogFormat(3, __FILE__, __LINE__, where, "Decode Error occurred for picture %d", work.decodeOrder);

        // Bytes of one packed row, also used as the target's pitch: 1920 pixels take 1920 bytes in
        // NV12 and 3840 in P016.
        const size_t row = static_cast<size_t>(shape.evenWidth) * shape.bytesPerSample;
        const CUmemorytype targetType = memory == kGraphicsMemory ? CU_MEMORYTYPE_DEVICE : CU_MEMORYTYPE_HOST;
        // Copies a plane row by row and leaves out the padding that the surface's pitch adds.
        // Offsets are in bytes, and a plane without rows is skipped. The copy is only queued on
        // m_cuStream and is complete after the synchronization below.
        auto copy = [&](size_t sourceOffset, size_t targetOffset, int rows) {
            if (rows <= 0 || row == 0) return;
            CUDA_MEMCPY2D request{};
            request.srcMemoryType = CU_MEMORYTYPE_DEVICE;
            request.srcDevice = surface + sourceOffset;
            request.srcPitch = pitch;
            request.dstMemoryType = targetType;
            if (targetType == CU_MEMORYTYPE_DEVICE)
                request.dstDevice = reinterpret_cast<CUdeviceptr>(target) + targetOffset;
            else
                request.dstHost = target + targetOffset;
            request.dstPitch = row;
            request.WidthInBytes = row;
            request.Height = static_cast<size_t>(rows);
            const CUresult result = m_driver.cuda->cuMemcpy2DAsync(&request, m_cuStream);
            if (result != CUDA_SUCCESS) ThrowOnCudaError(result, where);
        };
        const size_t lumaBytes = row * shape.lumaHeight;
        copy(0, 0, shape.lumaHeight);
        // The source offset counts padded surface rows, the target offset packed display rows.
        // With a pitch of 2048 and 1088 surface rows, the chroma of a 1920x1080 NV12 frame is read
        // at 2228224 and written at 2073600.
        copy(static_cast<size_t>(pitch) * surfaceRows, lumaBytes, shape.chromaHeight);
        // 4:4:4 has a second chroma plane, which starts after two full planes on both sides: at
        // 4147200 in the target for 1920x1080 with 8-bit samples.
        if (shape.chromaPlanes == 2)
            copy(2 * static_cast<size_t>(pitch) * surfaceRows, lumaBytes + row * shape.chromaHeight,
                 shape.chromaHeight);
        // The copies must be finished before the owner reads the target and before the surface is
        // unmapped on leaving.
        CUresult result = m_driver.cuda->cuStreamSynchronize(m_cuStream);
        if (result != CUDA_SUCCESS) ThrowOnCudaError(result, where);

        if (memory == kGraphicsMemory) {
            // Replaces the interleaved chroma in the target with planar chroma, which takes the
            // same space: 1920 * 540 bytes are two planes of 960 * 540. The kernel reads from the
            // mapped surface and not from the copy, so it does not overwrite its own input.
            ConvertSemiplanarToPlanar(m_driver, m_kernel, surface + static_cast<size_t>(pitch) * surfaceRows,
                                      static_cast<int>(pitch), reinterpret_cast<CUdeviceptr>(target) + lumaBytes,
                                      shape.evenWidth, shape.evenWidth, shape.chromaHeight);
            // The surface goes back to the decoder only after the kernel has read it.
            result = m_driver.cuda->cuStreamSynchronize(nullptr);
            if (result != CUDA_SUCCESS) ThrowOnCudaError(result, where);
        }
        // The device frame is passed with shared ownership and its context, the host frame as a
        // plain pointer that work keeps alive during the call. The next frame normally reuses the
        // same buffer, so the owner has to be done with the host data when it returns.
        if (memory == kGraphicsMemory)
            m_owner->PassDataOnGPU(context, work.deviceFrame, shape, static_cast<uint64_t>(display.timestamp));
        else
            m_owner->PassDataInSystemMemory(work.hostFrame.get(), shape, static_cast<uint64_t>(display.timestamp));
    } catch (const std::exception& error) {
        LogFormat(3, __FILE__, __LINE__, where, "Error has occured. Reason: %s", error.what());
    }
}

}  // namespace nvdec
