/*
 * Turns compressed buffers into YUV420 pictures through a queue filled by another thread.
 * `Convert` feeds the internal decoder on the caller's thread; the decoder's worker calls back
 * into one of the two `PassData` methods, which copies the frame into a new picture and enqueues
 * it. `Convert` then takes the front of the queue, so its result may belong to an earlier input,
 * and null can simply mean that nothing is ready yet. The mutex guards only the queue; the codec
 * text and the decoder pointer are handled on the calling thread.
 */
#include "plugins/nvdec/nvencdecoder.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "compress_1/src/contract/planehelpers.h"
#include "plugins/nvdec/nvdecexception.h"

namespace nvdec {

namespace {

constexpr const char* kName = "Nvidia Nvenc";

void ThrowInit(CUresult result, const NvDriver& driver) {
    if (result == CUDA_SUCCESS) return;
    const char* name = nullptr;
    // A failed name lookup falls back to empty text, because building a std::string from null is
    // undefined.
    if (driver.cuda->cuGetErrorName(result, &name) != CUDA_SUCCESS || !name) name = "";
    throw NVDECException(std::string("CUDA driver API error ") + name, result, "NvencDecoder::init");
}


}  // namespace

NvencDecoder::NvencDecoder(const char* codec, MFF::IMultimediaFrameFactory* factory)
    : LoggerDecorator(this, kName), m_codec(codec ? codec : ""), m_frameFactory(factory) {
    init();
}

NvencDecoder::~NvencDecoder() {
    // The worker delivers what it was given before it stops, so drop the decoder first.
    m_internalDecoderSP.reset();
    std::lock_guard<std::mutex> lock(m_outputMutex);
    // Pictures that were not fetched still belong to the queue.
    for (MFF::IMultimediaBuffer* picture : m_outputQueue) picture->Release();
    m_outputQueue.clear();
}

bool NvencDecoder::IsCudaAvailable() {
    // The static initialiser runs once, even with concurrent callers, so cuInit is not repeated
    // and a negative answer is kept too.
    static const bool available = [] {
        const NvDriver* driver = Driver();
        if (!driver) return false;
        if (driver->cuda->cuInit(0) != CUDA_SUCCESS) return false;
        int count = 0;
        return driver->cuda->cuDeviceGetCount(&count) == CUDA_SUCCESS && count >= 1;
    }();
    return available;
}

// Also runs when the codec changes. It throws before touching the current decoder if the driver,
// the device or the new decoder fails.
void NvencDecoder::init() {
    const NvDriver* driver = Driver();
    IsCudaAvailable();  // initialises the driver once
    if (!driver) throw NVDECException("CUDA driver libraries not available", 3, "NvencDecoder::init");
    int count = 0;
    ThrowInit(driver->cuda->cuDeviceGetCount(&count), *driver);
    if (count < 1) throw NVDECException("Not found GPU device for decoding!", 500, "cuDeviceGetCount");
    CUdevice device = 0;
    ThrowInit(driver->cuda->cuDeviceGet(&device, 0), *driver);
    char name[80] = {};
    ThrowInit(driver->cuda->cuDeviceGetName(name, sizeof(name), device), *driver);
    name[sizeof(name) - 1] = 0;
    LogFormat(0, __FILE__, __LINE__, "NvencDecoder::init", "GPU in use: %s, try to created internal decoding context",
              name);
    auto decoder = std::make_shared<InternalNvencDecoder>(this, m_codec, 0);
    // The old decoder, if there is one, is destroyed by this assignment, after the new one exists.
    // Pictures its worker still delivers land in the same queue, ahead of those from the new
    // decoder.
    m_internalDecoderSP = std::move(decoder);
    LogFormat(0, __FILE__, __LINE__, "NvencDecoder::init", "Create NvencDecoder for %s codec", m_codec.c_str());
}

MFF::IMultimediaBuffer* NvencDecoder::Convert(MFF::IMultimediaBuffer* input, uint32_t) {
    if (!input) {
        LogFormat(3, __FILE__, __LINE__, "NvencDecoder::Convert", "Passed frame pointer is invalid!");
        return nullptr;
    }
    try {
        const char* typeName = input->GetTypeName();
        const std::string type = typeName ? typeName : "";
        // A substring test: the codec counts as unchanged if its text contains the buffer's type
        // name. An empty type name matches everything and keeps the current decoder.
        if (m_codec.find(type) == std::string::npos) {
            LogFormat(2, __FILE__, __LINE__, "NvencDecoder::Convert", "Codec has changed from: %s, to: %s",
                      m_codec.c_str(), type.c_str());
            m_codec = type;
            init();
        }
        m_internalDecoderSP->FeedData(input);
        // Locked only after feeding, so the worker can enqueue pictures while the input is being
        // processed.
        std::lock_guard<std::mutex> lock(m_outputMutex);
        if (m_outputQueue.empty()) return nullptr;
        MFF::IMultimediaBuffer* picture = m_outputQueue.front();
        m_outputQueue.pop_front();
        // The queue's reference passes to the caller, who must release the picture.
        return picture;
    } catch (const std::exception& error) {
        LogFormat(3, __FILE__, __LINE__, "NvencDecoder::Convert", "Error has occured, while decoding. Result: %s",
                  error.what());
        // With the codec text empty, the next buffer that has a non-empty type name fails the
        // match above and rebuilds the decoder. Errors are thus reported as null and do not leave
        // this method as exceptions.
        m_codec.clear();
        return nullptr;
    }
}

MFF::IMultimediaBuffer* NvencDecoder::makePicture(const FrameShape& shape, uint64_t timestamp) {
    // Every picture is 4:2:0 at the even-cut size, whatever the decoder's layout.
    const uint32_t w = static_cast<uint32_t>(shape.width) & ~1u;
    const uint32_t h = static_cast<uint32_t>(shape.lumaHeight) & ~1u;
    // For a 1919x1081 frame, w is 1918 and h is 1080: 2071440 luma bytes, 517860 bytes for each
    // chroma plane, and pitches of 1918, 959 and 959. The caller owns the result until it is
    // queued.
    MFF::IMultimediaBuffer* picture = m_frameFactory->CreatePlanarBuffer(
        "YUV420", w * h, w * h / 4, w * h / 4, w, w / 2, w / 2, timestamp, static_cast<int>(w), static_cast<int>(h));
    if (!picture) throw std::bad_alloc();
    return picture;
}

// Releases the picture itself before throwing, so a caller must not release it again on
// std::bad_cast.
static MFF::IPlanarBuffer& PlanarOf(MFF::IMultimediaBuffer* picture) {
    auto* planar = static_cast<MFF::IPlanarBuffer*>(picture->QueryContract(MFF::kContractPlanar));
    if (!planar) {
        picture->Release();
        throw std::bad_cast();
    }
    return *planar;
}

void NvencDecoder::PassDataOnGPU(std::shared_ptr<CUctx_st> context, std::shared_ptr<uint8_t> deviceFrame,
                                 const FrameShape& shape, uint64_t timestamp) {
    // Checked before a picture is created, so a refused format leaves nothing to release.
    if (shape.outputFormat != cudaVideoSurfaceFormat_NV12 || shape.bytesPerSample != 1)
        throw NVDECException("No supported output format found: " + std::to_string(shape.outputFormat), 801,
                             "NvencDecoder::PassDataOnGPU");
    MFF::IMultimediaBuffer* picture = makePicture(shape, timestamp);
    // Stays outside the try block, whose handler would release the picture a second time.
    MFF::IPlanarBuffer& planar = PlanarOf(picture);
    try {
        const NvDriver& driver = *Driver();
        PushedContext pushed(driver, context.get(), "NvencDecoder::PassDataOnGPU");
        // The device frame holds the luma rows at pitch E, then the U and V planes at pitch E/2.
        const auto base = reinterpret_cast<CUdeviceptr>(deviceFrame.get());
        // With E = 1920, 1080 luma rows and 540 chroma rows, U starts at byte 2073600 and V at
        // 2592000. The offsets use the frame's full heights, not the even-cut ones, since cut rows
        // still occupy space in the buffer.
        const size_t e = static_cast<size_t>(shape.evenWidth);
        const size_t luma = e * static_cast<size_t>(shape.lumaHeight);
        const size_t chromaPlane = (e / 2) * static_cast<size_t>(shape.chromaHeight);
        // `makePicture` asks for a luma pitch equal to the even width, so the pitch serves as the
        // row width here.
        const uint32_t w = planar.GetPitch0();
        const uint32_t h = static_cast<uint32_t>(planar.GetHeight());
        struct Copy {
            CUdeviceptr source;
            size_t sourcePitch;
            uint8_t* destination;
            size_t destinationPitch, width, rows;
        } copies[3] = {{base, e, planar.GetPlane0(), planar.GetPitch0(), w, h},
                       {base + luma, e / 2, planar.GetPlane1(), planar.GetPitch1(), w / 2, h / 2},
                       {base + luma + chromaPlane, e / 2, planar.GetPlane2(), planar.GetPitch2(), w / 2, h / 2}};
        for (const Copy& copy : copies) {
            if (copy.width == 0 || copy.rows == 0) continue;
            CUDA_MEMCPY2D request{};
            request.srcMemoryType = CU_MEMORYTYPE_DEVICE;
            request.srcDevice = copy.source;
            request.srcPitch = copy.sourcePitch;
            request.dstMemoryType = CU_MEMORYTYPE_HOST;
            request.dstHost = copy.destination;
            request.dstPitch = copy.destinationPitch;
            request.WidthInBytes = copy.width;
            request.Height = copy.rows;
            const CUresult result = driver.cuda->cuMemcpy2D(&request);
            if (result != CUDA_SUCCESS) ThrowOnCudaError(result, "NvencDecoder::PassDataOnGPU");
        }
    } catch (...) {
        // Not queued yet, so the picture is still owned here.
        picture->Release();
        throw;
    }
    enqueue(picture);
}

// The frame is copied before this returns, so `hostFrame` need only stay valid during the call.
void NvencDecoder::PassDataInSystemMemory(const uint8_t* hostFrame, const FrameShape& shape, uint64_t timestamp) {
    MFF::IMultimediaBuffer* picture = makePicture(shape, timestamp);
    try {
        CopyToPlanar(PlanarOf(picture), hostFrame, shape);
    } catch (const std::bad_cast&) {
        throw;  // already released
    } catch (...) {
        picture->Release();
        throw;
    }
    enqueue(picture);
}

void NvencDecoder::CopyToPlanar(MFF::IPlanarBuffer& picture, const uint8_t* frame, const FrameShape& shape) {
    const uint32_t w = static_cast<uint32_t>(shape.width) & ~1u;
    const uint32_t h = static_cast<uint32_t>(shape.lumaHeight) & ~1u;
    const uint32_t cw = w / 2, ch = h / 2;
    if (w == 0 || h == 0) return;
    const bool wide = shape.bytesPerSample == 2;
    // Source rows are E samples long, not w: with E = 1920, a row takes 1920 bytes at 8 bits and
    // 3840 at 16.
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(shape.evenWidth) * shape.bytesPerSample;
    // Skips all luma rows, including an odd last one that is not copied: 1081 rows of 1920 bytes
    // put the chroma at byte 2075520.
    const uint8_t* chroma = frame + rowBytes * shape.lumaHeight;
    uint8_t* y = picture.GetPlane0();
    uint8_t* u = picture.GetPlane1();
    uint8_t* v = picture.GetPlane2();

    // 16-bit samples are reduced to 8 bits by keeping their high bytes.
    if (wide)
        planehelpers::HighBytes(y, picture.GetPitch0(), frame, rowBytes, w, h);
    else
        for (uint32_t r = 0; r < h; ++r) std::memcpy(y + r * picture.GetPitch0(), frame + r * rowBytes, w);

    if (shape.chromaPlanes == 1) {
        // Interleaved 4:2:0 chroma: high bytes first where the samples are 16-bit.
        std::vector<uint8_t> row;
        // One chroma row holds cw U/V pairs, which is w samples. Each call splits a single row, so
        // the row addresses are computed here and the source and destination pitches are passed as
        // 0.
        for (uint32_t r = 0; r < ch; ++r) {
            const uint8_t* in = chroma + r * rowBytes;
            if (wide) {
                // Allocates on the first row only; later rows reuse the buffer.
                row.resize(w);
                planehelpers::HighBytes(row.data(), w, in, rowBytes, w, 1);
                in = row.data();
            }
            planehelpers::SplitNv12Chroma(u + r * picture.GetPitch1(), v + r * picture.GetPitch2(), 0, in, 0, cw, 1);
        }
        return;
    }
    // Two full chroma planes (4:4:4): averaged down to 4:2:0.
    const uint8_t* planes[2] = {chroma, chroma + rowBytes * shape.chromaHeight};
    uint8_t* outs[2] = {u, v};
    const uint32_t pitches[2] = {picture.GetPitch1(), picture.GetPitch2()};
    std::vector<uint8_t> narrow;
    for (int p = 0; p < 2; ++p) {
        const uint8_t* in = planes[p];
        ptrdiff_t inPitch = rowBytes;
        if (wide) {
            // Narrowed before averaging, at full luma size because 4:4:4 chroma is not subsampled:
            // 2073600 bytes for 1920x1080. The second plane reuses the buffer.
            narrow.resize(static_cast<size_t>(w) * h);
            planehelpers::HighBytes(narrow.data(), w, in, rowBytes, w, h);
            in = narrow.data();
            // The narrowed rows are packed without padding, so the source pitch no longer applies.
            inPitch = w;
        }
        planehelpers::Chroma444To420(outs[p], pitches[p], in, inPitch, cw, ch);
    }
}

// Takes over the picture. When the consumer lags, the oldest picture is given up rather than
// blocking the worker.
void NvencDecoder::enqueue(MFF::IMultimediaBuffer* picture) {
    MFF::IMultimediaBuffer* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_outputQueue.push_back(picture);
        // Each call adds one picture, so removing one is enough to restore the limit: the 17th
        // pushes out the first.
        if (m_outputQueue.size() > kMaxQueuedPictures) {
            dropped = m_outputQueue.front();
            m_outputQueue.pop_front();
        }
    }
    // Released and logged after the lock is gone, so neither holds up `Convert`.
    if (dropped) {
        dropped->Release();
        LogFormat(2, __FILE__, __LINE__, "NvencDecoder::enqueue",
                  "Output queue is full, the oldest picture is dropped");
    }
}

}  // namespace nvdec
