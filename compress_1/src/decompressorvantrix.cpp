/*
 * Turns a compressed frame into a new frame that carries a decoded media buffer. The payload is
 * wrapped in place and passed to the main bridge, whose output is checked and attached to a copy
 * of the frame's header. SVC frames take an extra step first: a second bridge, made on first use,
 * turns them into H.264, and that buffer feeds the main bridge. Both bridges build their output
 * with the one factory held here, which therefore has to outlive their converters.
 */
#include "compress_1/src/decompressorvantrix.h"

#include "compress_1/src/codectags.h"
#include "compress_1/src/fakeallocator.h"
#include "compress_1/src/halvikvantrix.h"
#include "compress_1/src/processallocator.h"
#include "log/halviklogger.h"
#include "misc/memory/allocatorselection.h"

namespace {

constexpr const char* kTarget = "YUV4xx";
// Equal to kMaxSide in decompressor.cpp, which is a separate constant; the two have to change
// together, or pictures made here could be refused there as frames.
constexpr int kMaxPictureSide = 12288;  // the largest frame side the decompressor accepts

// Options of an SVC conversion. The host's SVC converter takes the whole base layer and reads
// no parameter, so the record is built but only the width travels.
struct SvcOptions {
    int width;
    float scale;
    uint8_t flag;
};

// Releases a media buffer at scope end.
struct BufferHolder {
    MFF::IMultimediaBuffer* buffer = nullptr;
    ~BufferHolder() {
        if (buffer) buffer->Release();
    }
};

// Null for other kinds, in which case the constructor writes no log line.
const char* AllocatorTag() {
    switch (GetAllocatorKind()) {
        case 2: return "[NUMA]";
        case 1: return "[ALIGNED]";
        case 0: return "[PLAIN]";
        default: return nullptr;
    }
}

}  // namespace

// The name reaches the main bridge alone; the SVC bridge gets a fixed name when it is first
// needed.
CDecompressorVantrix::CDecompressorVantrix(const std::string& name)
    : m_pFactory(std::make_unique<MFF::MultimediaFrameFactory>(codec::ProcessAllocator())),
      m_pBridge(std::make_shared<HalvikVantrix>(name)) {
    if (const char* tag = AllocatorTag())
        HALVIK_LOG_INFO("[DECOMPRESSOR][VANTRIX]%s Created decompressor for codec: %s", tag, name.c_str());
}

CDecompressorVantrix::~CDecompressorVantrix() {
    std::shared_ptr<HalvikVantrix> svc;
    {
        std::lock_guard<std::mutex> lock(m_svcLock);
        // Moving the pointer out empties the member under the lock, and the converter is then
        // dropped without holding it.
        svc = std::move(m_pSvcBridge);
    }
    // Converters go before the bridges, the bridges before the factory the converters used.
    if (svc) svc->DropConverter();
    m_pBridge->DropConverter();
    svc.reset();
    m_pBridge.reset();
    m_pFactory.reset();
}

// The code matters on the first call alone; later calls return the same bridge. This fits because
// CDecompressor installs a new object when the code changes, so one object is not meant to see
// both SVC codes.
std::shared_ptr<HalvikVantrix> CDecompressorVantrix::SvcBridge(int code) {
    std::lock_guard<std::mutex> lock(m_svcLock);
    if (!m_pSvcBridge)
        m_pSvcBridge = std::make_shared<HalvikVantrix>(code == codec::kH264SvcT ? "H264SvctEx" : "H264SvcEx");
    return m_pSvcBridge;
}

MFF::IMultimediaBuffer* CDecompressorVantrix::ConvertSvcPayload(int code, uint8_t* bytes, uint32_t length,
                                                                uint64_t time, int keyFlag, int width) {
    // Order of declaration matters: locals are destroyed in reverse, so the wrapped buffer is
    // released while its factory and allocator still exist. The returned buffer comes from
    // m_pFactory and so may outlive all three; the caller has to release it.
    FakeAllocator allocator(bytes, length, codec::ProcessAllocator());
    MFF::MultimediaFrameFactory wrapFactory(&allocator);
    BufferHolder wrapped{wrapFactory.CreateCompressedBuffer(code == codec::kH264SvcT ? "T264" : "S264", length, time,
                                                            keyFlag)};
    if (!wrapped.buffer) return nullptr;
    const SvcOptions options{width, 100.0f, 1};
    const std::shared_ptr<HalvikVantrix> bridge = SvcBridge(code);
    return bridge->Convert(wrapped.buffer, "H264", m_pFactory.get(), static_cast<uint32_t>(options.width));
}

// Decodes one frame in one or two conversions. Status is set to 0 just before the new frame is
// returned; the other exits leave it as the caller set it, which is -1 when CDecompressor calls.
VideoFramePtr CDecompressorVantrix::Decompress(VideoFrame* frame, int width, int& status) {
    if (!frame) return nullptr;
    if (frame->m_nFormat != VideoFrame::kFormatCompressed) return VideoFramePtr(frame);
    const int code = GetVideoFrameCodecCode(frame);
    if (code == 0) {
        HALVIK_LOG_ERROR("frame version error\n");
        return nullptr;
    }
    // The wavelet codes have their own rows in the format table, so they and anything above them
    // are turned away here.
    if (code >= codec::kWavelet35) return nullptr;
    const uint32_t trailer = TrailerLength(code);
    // Checked before the subtraction because the length is unsigned: 3 bytes with a trailer of 5
    // would become 4294967294.
    if (frame->m_nDataLen < trailer) return nullptr;
    const uint32_t length = frame->m_nDataLen - trailer;
    std::string name = GetCodecName(code);
    const uint64_t time = static_cast<uint64_t>(frame->GetTimeMs());
    const int keyFlag = IsKeyFrame(frame) ? 1 : 0;

    MFF::IMultimediaBuffer* output = nullptr;
    if (code == codec::kH264Svc || code == codec::kH264SvcT) {
        // The converted H.264 buffer comes from this decompressor's factory.
        BufferHolder converted{ConvertSvcPayload(code, frame->m_pData, length, time, keyFlag, width)};
        if (!converted.buffer) {
            if (code == codec::kH264Svc) {
                HALVIK_LOG_INFO("Failed to convert H264SVC-->H264");
            } else {
                HALVIK_LOG_INFO("Camera: %d. Failed to convert H264SVCT-->H264", frame->m_nChannel);
            }
            return nullptr;
        }
        // From here on the input is the converted buffer, so the error message below has to name
        // H264 and not the SVC codec.
        name = "H264";
        // The holder releases the H.264 buffer at the end of this block, after the conversion has
        // returned.
        output = m_pBridge->Convert(converted.buffer, kTarget, m_pFactory.get(), static_cast<uint32_t>(width));
    } else {
        if (name.empty()) return nullptr;
        // The wrapped buffer frees its object through this allocator, so it is released in this scope.
        FakeAllocator allocator(frame->m_pData, length, codec::ProcessAllocator());
        MFF::MultimediaFrameFactory wrapFactory(&allocator);
        BufferHolder wrapped{wrapFactory.CreateCompressedBuffer(name.c_str(), length, time, keyFlag)};
        if (!wrapped.buffer) return nullptr;
        output = m_pBridge->Convert(wrapped.buffer, kTarget, m_pFactory.get(), static_cast<uint32_t>(width));
    }

    if (!output) {
        HALVIK_LOG_ERROR("Camera: %d. Failed to convert media buffer from \"%s\" to \"%s\", width(%d), using Vantrix.",
                         frame->m_nChannel, name.c_str(), kTarget, width);
        return nullptr;
    }
    // QueryContract returns a void pointer to the named interface, so the cast must be to exactly
    // that type. Until the buffer is attached to a frame, each early exit has to release it.
    auto* planar = static_cast<MFF::IPlanarBuffer*>(output->QueryContract(MFF::kContractPlanar));
    if (!planar && !output->QueryContract(MFF::kContractSurface)) {
        output->Release();
        return nullptr;
    }
    // No decoder may hand on a picture the rest of the player would refuse as a frame.
    if (planar && (planar->GetWidth() > kMaxPictureSide || planar->GetHeight() > kMaxPictureSide)) {
        HALVIK_LOG_ERROR("Camera: %d. Decoded picture %dx%d is beyond %d, dropped.", frame->m_nChannel,
                         planar->GetWidth(), planar->GetHeight(), kMaxPictureSide);
        output->Release();
        return nullptr;
    }
    VideoFramePtr result = CopyFrameHeader(*frame);
    // The picture lives in the attached buffer, so the copied header must not point at bytes or
    // state a length of its own.
    result->m_pData = nullptr;
    result->m_nDataLen = 0;
    result->SetCompressedBuffer(output, &frame->m_tssTime);
    status = 0;
    return result;
}

// No reduced picture is made here: the width is ignored and the same frame comes back.
VideoFramePtr CDecompressorVantrix::Extract(VideoFrame* frame, int) { return VideoFramePtr(frame); }

// Performs just the first of the two SVC steps, so the result carries H.264 and still needs
// decoding. The scale is ignored, and a failed conversion gives null without a log line here.
VideoFramePtr CDecompressorVantrix::ConvertSvc(VideoFrame* frame, int width, float) {
    if (!frame || frame->m_nFormat != VideoFrame::kFormatCompressed) return nullptr;
    const int code = GetVideoFrameCodecCode(frame);
    if (code != codec::kH264Svc && code != codec::kH264SvcT) return nullptr;
    // Exactly 5 bytes pass and leave an empty payload; fewer would make the subtraction below
    // wrap.
    if (frame->m_nDataLen < 5) return nullptr;
    MFF::IMultimediaBuffer* h264 = ConvertSvcPayload(code, frame->m_pData, frame->m_nDataLen - 5,
                                                     static_cast<uint64_t>(frame->GetTimeMs()),
                                                     IsKeyFrame(frame) ? 1 : 0, width);
    if (!h264) return nullptr;
    VideoFramePtr result = CopyFrameHeader(*frame);
    result->m_pData = nullptr;
    result->m_nDataLen = 0;
    result->SetCompressedBuffer(h264, &frame->m_tssTime);
    return result;
}

void CDecompressorVantrix::Reset() {
    std::shared_ptr<HalvikVantrix> svc;
    {
        std::lock_guard<std::mutex> lock(m_svcLock);
        // The copy keeps the SVC bridge alive after the lock is gone, so a decoding thread asking
        // for it need not wait for the reset. The main bridge needs no lock, as its pointer is set
        // in the constructor and cleared in the destructor.
        svc = m_pSvcBridge;
    }
    m_pBridge->ResetConverter();
    if (svc) svc->ResetConverter();
}

// Drops the converters but keeps both bridge objects, so the pointers stay valid for later frames;
// the destructor is what lets the bridges go.
void CDecompressorVantrix::FreeMemory() {
    std::shared_ptr<HalvikVantrix> svc;
    {
        std::lock_guard<std::mutex> lock(m_svcLock);
        svc = m_pSvcBridge;
    }
    m_pBridge->DropConverter();
    if (svc) svc->DropConverter();
}
