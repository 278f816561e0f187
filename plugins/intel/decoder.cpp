/*
 * Decodes compressed video with the Intel Media SDK into VAAPI surfaces and copies each picture
 * into a planar YUV420 buffer. CreateConverter builds an IntelMediaSDKDecoder, whose constructor
 * runs Init to get the session, device and allocator. The decoder and its surface pool come later,
 * in PrepareDecoder, since their parameters are read from the stream. Convert queues the input,
 * AppendAndDecode and DecodeUntilFrame drive the SDK, and SetOutput leaves the picture in
 * m_pOutput for Convert to hand out. Close takes everything down in an order that matters.
 */
#include "plugins/intel/decoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "compress_1/src/contract/planehelpers.h"
#include "plugins/intel/mfxapi.h"
#include "plugins/intel/options.h"

namespace intelqs {

namespace {

constexpr const char* kStatusReference =
    "https://github.com/Intel-Media-SDK/MediaSDK/blob/master/doc/mediasdk-man.md#mfxstatus";

// The comparison is unsigned, so a negative logger level wants nothing. A null logger wants
// nothing either, and Log relies on that: it uses the pointer unchecked, so call it only after
// Wants has said yes.
bool Wants(Halvik8::ILogger* logger, uint32_t level) {
    return logger && static_cast<uint32_t>(logger->GetLevel()) <= level;
}

void Log(Halvik8::ILogger* logger, uint32_t level, const char* function, const std::string& text, int line) {
    logger->Log(level, __FILE__, line, function, text.c_str());
}

// Shared by all decoders in the process, so that two of them in Close at once close their sessions
// one after the other.
std::mutex& SessionLock() {
    static std::mutex lock;
    return lock;
}

struct Implementation {
    mfxIMPL impl;
    const char* name;
};

// Tried in this order by Init, which stops at the first one that gives MFX_ERR_NONE. The software
// implementation is not listed because Init treats it separately, as the last resort.
constexpr Implementation kImplementations[] = {
    {MFX_IMPL_HARDWARE_ANY, "MFX_IMPL_HARDWARE_ANY"},
    {MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI, "MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI"},
};

// SDK errors are negative and warnings positive, so warnings pass and the method goes on. The
// expression is evaluated once, and the line reported is the place of use. Works only inside
// members of CDecodingMediaSDK, because it calls ReportError.
#define RETURN_ON_ERROR(expr)                                           \
    do {                                                                \
        const mfxStatus sts_ = (expr);                                  \
        if (sts_ < MFX_ERR_NONE) return ReportError(sts_, __LINE__);    \
    } while (0)

}  // namespace

// Gives null for a status not in the table; the caller then has to supply its own text, as
// getFrameStatistics does.
const char* StatusName(mfxStatus status) {
    struct Entry {
        int status;
        const char* name;
    };
    static constexpr Entry kNames[] = {
        {MFX_ERR_NONE, "MFX_ERR_NONE"},
        {MFX_ERR_UNKNOWN, "MFX_ERR_UNKNOWN"},
        {MFX_ERR_NULL_PTR, "MFX_ERR_NULL_PTR"},
        {MFX_ERR_UNSUPPORTED, "MFX_ERR_UNSUPPORTED"},
        {MFX_ERR_MEMORY_ALLOC, "MFX_ERR_MEMORY_ALLOC"},
        {MFX_ERR_NOT_ENOUGH_BUFFER, "MFX_ERR_NOT_ENOUGH_BUFFER"},
        {MFX_ERR_INVALID_HANDLE, "MFX_ERR_INVALID_HANDLE"},
        {MFX_ERR_LOCK_MEMORY, "MFX_ERR_LOCK_MEMORY"},
        {MFX_ERR_NOT_INITIALIZED, "MFX_ERR_NOT_INITIALIZED"},
        {MFX_ERR_NOT_FOUND, "MFX_ERR_NOT_FOUND"},
        {MFX_ERR_MORE_DATA, "MFX_ERR_MORE_DATA"},
        {MFX_ERR_MORE_SURFACE, "MFX_ERR_MORE_SURFACE"},
        {MFX_ERR_ABORTED, "MFX_ERR_ABORTED"},
        {MFX_ERR_DEVICE_LOST, "MFX_ERR_DEVICE_LOST"},
        {MFX_ERR_INCOMPATIBLE_VIDEO_PARAM, "MFX_ERR_INCOMPATIBLE_VIDEO_PARAM"},
        {MFX_ERR_INVALID_VIDEO_PARAM, "MFX_ERR_INVALID_VIDEO_PARAM"},
        {MFX_ERR_UNDEFINED_BEHAVIOR, "MFX_ERR_UNDEFINED_BEHAVIOR"},
        {MFX_ERR_DEVICE_FAILED, "MFX_ERR_DEVICE_FAILED"},
        {MFX_ERR_MORE_BITSTREAM, "MFX_ERR_MORE_BITSTREAM"},
        {MFX_ERR_INCOMPATIBLE_AUDIO_PARAM, "MFX_ERR_INCOMPATIBLE_AUDIO_PARAM"},
        {MFX_ERR_INVALID_AUDIO_PARAM, "MFX_ERR_INVALID_AUDIO_PARAM"},
        {MFX_ERR_GPU_HANG, "MFX_ERR_GPU_HANG"},
        {MFX_ERR_REALLOC_SURFACE, "MFX_ERR_REALLOC_SURFACE"},
        {MFX_WRN_IN_EXECUTION, "MFX_WRN_IN_EXECUTION"},
        {MFX_WRN_DEVICE_BUSY, "MFX_WRN_DEVICE_BUSY"},
        {MFX_WRN_VIDEO_PARAM_CHANGED, "MFX_WRN_VIDEO_PARAM_CHANGED"},
        {MFX_WRN_PARTIAL_ACCELERATION, "MFX_WRN_PARTIAL_ACCELERATION"},
        {MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, "MFX_WRN_INCOMPATIBLE_VIDEO_PARAM"},
        {MFX_WRN_VALUE_NOT_CHANGED, "MFX_WRN_VALUE_NOT_CHANGED"},
        {MFX_WRN_OUT_OF_RANGE, "MFX_WRN_OUT_OF_RANGE"},
        {MFX_WRN_FILTER_SKIPPED, "MFX_WRN_FILTER_SKIPPED"},
        {MFX_WRN_INCOMPATIBLE_AUDIO_PARAM, "MFX_WRN_INCOMPATIBLE_AUDIO_PARAM"},
        {MFX_ERR_NONE_PARTIAL_OUTPUT, "MFX_ERR_NONE_PARTIAL_OUTPUT"},
        {MFX_TASK_WORKING, "MFX_TASK_WORKING"},
        {MFX_TASK_BUSY, "MFX_TASK_BUSY"},
        {MFX_ERR_MORE_DATA_SUBMIT_TASK, "MFX_ERR_MORE_DATA_SUBMIT_TASK"},
    };
    for (const auto& entry : kNames)
        if (entry.status == status) return entry.name;
    return nullptr;
}

// Read on the first call and kept for the life of the process, so a changed setting needs a
// restart. A value of 0 is returned as it is; AllocateSurfacePool turns it into 1.
int32_t AdditionalFramesCount() {
    static const int32_t count = VideoRegistryKey().ReadInt("IQS_ADDITIONTAL_VIDEO_FRAMES_COUNT", 6);
    return count;
}

// Takes the crop size, which is the visible picture, not the aligned surface size: 1080 lines
// usually sit in a surface of 1088.
void SurfaceBuffer::SetFrame(const mfxFrameSurface1& surface, uint64_t timestamp) {
    m_nWidth = surface.Info.CropW;
    m_nHeight = surface.Info.CropH;
    m_nTimestamp = timestamp;
}

// The exchange sets the flag and tells its old value in one step, so of two threads marking the
// same buffer one gets the exception. Each MarkUsed must be paired with one Release.
void SurfaceBuffer::MarkUsed() {
    if (m_bInUse.exchange(true, std::memory_order_acq_rel)) throw std::runtime_error("Already used");
}

void SurfaceBuffer::Release() {
    if (!m_bInUse.exchange(false, std::memory_order_acq_rel)) throw std::runtime_error("Release without use");
}

CDecodingMediaSDK::CDecodingMediaSDK(Halvik8::ILogger* logger) : m_pLogger(logger) {
    const int32_t additional = AdditionalFramesCount();
    if (additional != 0) {
        if (Wants(m_pLogger, 0))
            Log(m_pLogger, 0, "CDecodingMediaSDK::CDecodingMediaSDK",
                "Additional video frames count: " + std::to_string(additional), __LINE__);
    } else if (Wants(m_pLogger, 2)) {
        Log(m_pLogger, 2, "CDecodingMediaSDK::CDecodingMediaSDK",
            "Passed incorrect zero value! Will be used value '1' as additional video frames count.", __LINE__);
    }
}

// Also runs when the derived constructor throws, or after the derived destructor has closed
// already. Close clears what it frees, so the second run finds nothing to do.
CDecodingMediaSDK::~CDecodingMediaSDK() { CDecodingMediaSDK::Close(); }

// Writes to stderr whether or not there is a logger, and hands the status back unchanged so that
// RETURN_ON_ERROR can return it in one expression.
mfxStatus CDecodingMediaSDK::ReportError(mfxStatus status, int line) {
    std::fprintf(stderr, "\nReturn on error: error code %d,\t%s\t%d\n\n", static_cast<int>(status), __FILE__, line);
    return status;
}

// Gets a session first, then the HEVC component, then the device and allocator, which are both
// tied to that session. The stream is not looked at here. On failure some members may already be
// set, so the caller has to run Close.
mfxStatus CDecodingMediaSDK::Init(mfxU32 codec) {
    const MfxApi& mfx = Mfx();
    m_nCodec = codec;
    m_videoParams.mfx.CodecId = codec;

    std::ostringstream text;
    text << "Trying to initialize MFXVideoSession. ";
    mfxStatus status = MFX_ERR_UNSUPPORTED;
    for (const auto& entry : kImplementations) {
        // The structure holds the minor number before the major one, so this asks for API version
        // 1.3.
        mfxVersion version{{3, 1}};
        status = mfx.Init(entry.impl, &version, &m_session);
        text << "Using '" << entry.name << "' impl, result: " << status << ". ";
        // Only MFX_ERR_NONE ends the loop. A warning counts as a failed attempt here, whereas the
        // software fallback below keeps a session that came with one.
        if (status == MFX_ERR_NONE) break;
        // A session half made by a failed attempt is not kept.
        if (m_session) mfx.Close(m_session);
        m_session = nullptr;
    }
    if (status != MFX_ERR_NONE) {
        mfxVersion version{{3, 1}};
        status = mfx.Init(MFX_IMPL_SOFTWARE, &version, &m_session);
        text << "Cannot initialize any hardware implementation!! ";
        if (status == MFX_ERR_NONE) text << "Using 'MFX_IMPL_SOFTWARE' impl, result = " << 0;
        else text << "Not support for any implementation, result = " << status;
        // A warning still leaves a session to work with.
        if (status < MFX_ERR_NONE && m_session) {
            mfx.Close(m_session);
            m_session = nullptr;
        }
    }
    if (Wants(m_pLogger, 0)) Log(m_pLogger, 0, "CDecodingMediaSDK::Init", text.str(), __LINE__);
    // Whatever the SDK answered, the caller sees MFX_ERR_UNSUPPORTED; the actual results of the
    // attempts are in the logged text.
    if (status < MFX_ERR_NONE) return MFX_ERR_UNSUPPORTED;

    if (codec == MFX_CODEC_HEVC) {
        const mfxStatus loaded = mfx.UserLoad(m_session, &MFX_PLUGINID_HEVCD_HW, 1);
        // A failed load is logged and otherwise passed over: the session is kept and
        // initialization goes on.
        if (loaded != MFX_ERR_NONE && Wants(m_pLogger, 3))
            Log(m_pLogger, 3, "CDecodingMediaSDK::Init",
                "Failed to load the SDK component, result = " + std::to_string(loaded), __LINE__);
    }
    // Says that the session exists, not that the decoder has been initialized. AllocateSurfacePool
    // refuses to work without it, and Close uses it to decide on DecodeClose.
    m_bDecodeCreated = true;
    if (Wants(m_pLogger, 0)) {
        std::ostringstream created;
        created << "Internal IQS decoder was created: " << static_cast<const void*>(m_session);
        Log(m_pLogger, 0, "CDecodingMediaSDK::Init", created.str(), __LINE__);
    }
    // CreateAllocator gives the session its display and creates m_pAllocator, so it has to come
    // before the allocator is registered with the session.
    RETURN_ON_ERROR(CreateAllocator());
    RETURN_ON_ERROR(mfx.SetFrameAllocator(m_session, &m_pAllocator->Table()));
    return MFX_ERR_NONE;
}

// Needs m_session, since the device is opened on the adapter that the session reports. The device
// is stored before the status is checked, so a failed one is still dropped by ReleaseAllocator.
mfxStatus CDecodingMediaSDK::CreateDevice() {
    auto device = std::make_shared<CVaapiDevice>();
    const mfxStatus status = device->Init(nullptr, 0, AdapterOfSession(m_session));
    m_pDevice = device;
    RETURN_ON_ERROR(status);
    return MFX_ERR_NONE;
}

// The session and the allocator are given the same VA display, so that the surfaces made by one
// can be used by the other. The parameters are kept in a member because the allocator receives a
// plain pointer to them.
mfxStatus CDecodingMediaSDK::CreateAllocator() {
    constexpr const char* kFunction = "CDecodingMediaSDK::CreateAllocator";
    if (Wants(m_pLogger, 0))
        Log(m_pLogger, 0, kFunction, "Trying to create allocator, memType: VAAPI_MEMORY", __LINE__);
    RETURN_ON_ERROR(CreateDevice());
    mfxHDL display = nullptr;
    RETURN_ON_ERROR(m_pDevice->GetHandle(MFX_HANDLE_VA_DISPLAY, &display));
    RETURN_ON_ERROR(Mfx().SetHandle(m_session, MFX_HANDLE_VA_DISPLAY, display));
    m_pAllocator = std::make_unique<VaapiFrameAllocator>();
    auto params = std::make_unique<VaapiAllocatorParams>();
    params->display = display;
    m_pAllocatorParams = std::move(params);
    if (Wants(m_pLogger, 0)) Log(m_pLogger, 0, kFunction, "Created VaapiFrameAllocator", __LINE__);
    const mfxStatus status = m_pAllocator->Init(m_pAllocatorParams.get());
    if (Wants(m_pLogger, 0))
        Log(m_pLogger, 0, kFunction, "Created allocator and initializited, sts: " + std::to_string(status), __LINE__);
    RETURN_ON_ERROR(status);
    return MFX_ERR_NONE;
}

// Looks for the field order that Motion JPEG from AVI files keeps in an APP0 segment. The bytes FF
// D8 FF E0 00 10 "AVI1" 01 give top field first. A picture with another segment there, such as
// JFIF, returns MFX_ERR_NONE with PicStruct left unknown. PrepareDecoder ignores the result and
// looks at PicStruct alone.
mfxStatus CDecodingMediaSDK::ReadJpegFieldOrder(mfxBitstream& bitstream) {
    bitstream.PicStruct = MFX_PICSTRUCT_UNKNOWN;
    if (!bitstream.Data || bitstream.DataLength == 0) return MFX_ERR_MORE_DATA;
    const uint8_t* p = bitstream.Data + bitstream.DataOffset;
    const uint8_t* end = p + bitstream.DataLength;
    while (end - p >= 2 && !(p[0] == 0xFF && p[1] == 0xD8)) ++p;
    if (end - p < 2) return MFX_ERR_MORE_DATA;
    p += 2;
    if (end - p < 2) return MFX_ERR_MORE_DATA;
    if (!(p[0] == 0xFF && p[1] == 0xE0)) return MFX_ERR_NONE;
    // Steps over the marker and the two length bytes that follow it.
    p += 4;
    if (end - p < 4) return MFX_ERR_MORE_DATA;
    if (std::memcmp(p, "AVI1", 4) != 0) return MFX_ERR_NONE;
    p += 4;
    if (end - p < 1) return MFX_ERR_MORE_DATA;
    // 0 means not interlaced, 1 and 2 name the field that comes first; other values leave
    // PicStruct unknown.
    switch (*p) {
        case 0: bitstream.PicStruct = MFX_PICSTRUCT_PROGRESSIVE; break;
        case 1: bitstream.PicStruct = MFX_PICSTRUCT_FIELD_TFF; break;
        case 2: bitstream.PicStruct = MFX_PICSTRUCT_FIELD_BFF; break;
        default: break;
    }
    return MFX_ERR_NONE;
}

// Reads the header, settles the output parameters, allocates the pool and starts the decoder, in
// that order, because each step uses what the one before filled in. It needs the start of the
// stream in the queue and fails while the header is incomplete.
mfxStatus CDecodingMediaSDK::PrepareDecoder() {
    const MfxApi& mfx = Mfx();
    mfxBitstream& bitstream = m_queue.Bitstream();
    if (m_nCodec == MFX_CODEC_JPEG) ReadJpegFieldOrder(bitstream);
    // A header warning is passed over: the parameters it filled are used.
    RETURN_ON_ERROR(mfx.DecodeHeader(m_session, &bitstream, &m_videoParams));
    if (bitstream.PicStruct == MFX_PICSTRUCT_FIELD_TFF || bitstream.PicStruct == MFX_PICSTRUCT_FIELD_BFF) {
        mfxFrameInfo& info = m_videoParams.mfx.FrameInfo;
        info.PicStruct = bitstream.PicStruct;
        // The JPEG header describes a single field, half the height of the picture. A field of 540
        // lines makes CropH 1080, and rounding up to a multiple of 16 makes Height 1088.
        info.CropH = static_cast<mfxU16>(info.CropH * 2);
        info.Height = static_cast<mfxU16>((info.CropH + 15) & ~15);
    }
    // Output goes to VAAPI surfaces from our allocator, which is why SetOutput has to lock them
    // before reading. Both settings must stand before AllocateSurfacePool, whose queries use them
    // to work out the number of surfaces. A depth of 1 keeps the SDK from holding several frames
    // in flight.
    m_videoParams.IOPattern = MFX_IOPATTERN_OUT_VIDEO_MEMORY;
    m_videoParams.AsyncDepth = 1;
    RETURN_ON_ERROR(AllocateSurfacePool());
    const mfxStatus status = mfx.DecodeInit(m_session, &m_videoParams);
    // Partial acceleration means that some of the work runs in software, which still gives
    // pictures, so it counts as success. Other warnings are returned as they are, and
    // AppendAndDecode accepts them too.
    if (status == MFX_WRN_PARTIAL_ACCELERATION) return MFX_ERR_NONE;
    RETURN_ON_ERROR(status);
    return status;
}

// Lets the SDK correct m_videoParams in place, asks how many surfaces it needs, and allocates that
// number plus a reserve. With 5 suggested and a setting of 6, the request is for 11; with a
// setting of 0 it is for 6. The pool then follows the number actually allocated.
mfxStatus CDecodingMediaSDK::AllocateSurfacePool() {
    const MfxApi& mfx = Mfx();
    if (!m_bDecodeCreated) return MFX_ERR_NULL_PTR;
    RETURN_ON_ERROR(mfx.DecodeQuery(m_session, &m_videoParams, &m_videoParams));
    m_request = mfxFrameAllocRequest{};
    RETURN_ON_ERROR(mfx.DecodeQueryIOSurf(m_session, &m_videoParams, &m_request));
    const int32_t additional = AdditionalFramesCount() ? AdditionalFramesCount() : 1;
    m_request.NumFrameMin = static_cast<mfxU16>(m_request.NumFrameMin + additional);
    m_request.NumFrameSuggested = static_cast<mfxU16>(m_request.NumFrameSuggested + additional);
    if (!m_pAllocator) return MFX_ERR_NULL_PTR;
    mfxFrameAllocator& table = m_pAllocator->Table();
    RETURN_ON_ERROR(table.Alloc(table.pthis, &m_request, &m_response));
    // m_surfaces and m_surfaceBuffers run in parallel: entry i of both belongs to memory id i. The
    // vector must not grow or move while decoding, because the SDK holds pointers to its elements
    // and DecodeUntilFrame finds the index by pointer difference.
    m_surfaces.assign(m_response.NumFrameActual, mfxFrameSurface1{});
    m_surfaceBuffers.clear();
    for (mfxU16 i = 0; i < m_response.NumFrameActual; ++i) {
        m_surfaces[i].Info = m_videoParams.mfx.FrameInfo;
        m_surfaces[i].Data.MemId = m_response.mids[i];
        m_surfaceBuffers.push_back(std::make_unique<SurfaceBuffer>());
    }
    return MFX_ERR_NONE;
}

void CDecodingMediaSDK::Count(int32_t status) { ++m_statistics[status]; }

// A surface is free when neither side holds it: InUse is our own mark, and Locked is the count the
// SDK keeps while it still needs the surface, for example as a reference. Gives -1 without waiting
// when there is none.
int CDecodingMediaSDK::FirstFreeSurface() const {
    for (size_t i = 0; i < m_surfaces.size(); ++i)
        if (!m_surfaceBuffers[i]->InUse() && m_surfaces[i].Data.Locked == 0) return static_cast<int>(i);
    return -1;
}

// Null data asks for pictures the SDK still holds, by decoding without a bitstream. Before the
// first header there is no pool, so such a call finds no surface and ends as aborted.
mfxStatus CDecodingMediaSDK::AppendAndDecode(const uint8_t* data, uint32_t length) {
    m_nLastStatus = 1;
    if (!data) return DecodeUntilFrame(nullptr);
    // Before the header has decoded, old bytes give way to new ones; after, an overflow means
    // the SDK is not taking what it gets, and the queue starts afresh.
    if (m_queue.Append(data, length, !m_bInitialized) != InputQueue::Overflow::None) {
        Count(MFX_ERR_UNKNOWN);
        m_nLastStatus = -1;
    }
    // A failed header leaves m_bInitialized unset, so the next input tries again with what the
    // queue holds by then. Unless the queue overflowed, the last status stays 1 in that case.
    if (!m_bInitialized) {
        const mfxStatus status = PrepareDecoder();
        if (status < MFX_ERR_NONE) return status;
        m_bInitialized = true;
    }
    return DecodeUntilFrame(&m_queue.Bitstream());
}

// Calls the SDK until it gives a sync point, which marks a picture on its way, and then waits for
// it. At most one picture comes out per call. A busy device is retried with the same surface after
// a millisecond; MFX_ERR_MORE_SURFACE means that the surface was taken, so another is picked.
mfxStatus CDecodingMediaSDK::DecodeUntilFrame(mfxBitstream* bitstream) {
    const MfxApi& mfx = Mfx();
    int index = FirstFreeSurface();
    mfxSyncPoint sync = nullptr;
    mfxFrameSurface1* out = nullptr;
    do {
        // Without a free surface the SDK is not called; the made-up status is counted and ends the
        // loop in the last branch.
        const mfxStatus status =
            index < 0 ? MFX_ERR_ABORTED
                      : mfx.DecodeFrameAsync(m_session, bitstream, &m_surfaces[index], &out, &sync);
        Count(status);
        if (++m_nDecodeCalls % 1000 == 0) getFrameStatistics(1000);
        if (status == MFX_ERR_NONE || status == MFX_WRN_VIDEO_PARAM_CHANGED) {
        } else if (status == MFX_WRN_DEVICE_BUSY) {
            m_nLastStatus = 8;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (status == MFX_ERR_MORE_SURFACE) {
            index = FirstFreeSurface();
        } else {
            // MFX_ERR_MORE_DATA lands here as well: the input was not enough for a picture, and
            // the next call goes on with more.
            m_nLastStatus = -1;
            return MFX_ERR_ABORTED;
        }
    } while (!sync);

    m_nLastStatus = 0;
    const mfxStatus status = mfx.SyncOperation(m_session, sync, kSyncWaitMs);
    // The SDK returns a pointer to one of the surfaces it was given, not necessarily the one from
    // this call, since pictures may leave in another order than they were decoded. Its place in
    // the vector leads to the matching SurfaceBuffer.
    const ptrdiff_t found = out ? out - m_surfaces.data() : -1;
    if (found < 0 || found >= static_cast<ptrdiff_t>(m_surfaces.size())) {
        // The SDK hands out pool surfaces only; anything else gives no picture.
        m_nLastStatus = -1;
        return status;
    }
    SurfaceBuffer& buffer = *m_surfaceBuffers[found];
    buffer.SetFrame(*out, m_nOutputTimestamp);
    // Has to come before SetOutput, which releases the buffer on the way out; a Release without
    // the mark throws.
    buffer.MarkUsed();
    SetOutput(buffer, *out);
    return status;
}

// Passing 0 reports the calls since the last full thousand: after 2500 calls that is 500. Repeated
// calls for a busy device count too. The counters are cleared at the end, so each report starts
// afresh.
void CDecodingMediaSDK::getFrameStatistics(uint64_t frames) {
    std::ostringstream text;
    text << "Internal decoder processed " << m_nDecodeCalls << " frames.";
    if (m_nDecodeCalls != 0) {
        text << "\nGet statistics on " << (frames ? frames : m_nDecodeCalls % 1000) << " frames\n";
        for (const auto& [status, count] : m_statistics) {
            if (status == MFX_ERR_NONE) {
                text << "\tNormal, frames " << count << " processed without error.\n";
                continue;
            }
            const char* name = StatusName(static_cast<mfxStatus>(status));
            text << "\t" << (status > 0 ? "Warning" : "Error") << ", sts = " << status << "("
                 << (name ? name : "Unknown error") << ")" << " was repeated " << count << " times.\n";
        }
        text << "See information about error or warning here: " << kStatusReference;
    }
    if (Wants(m_pLogger, 0)) Log(m_pLogger, 0, "CDecodingMediaSDK::getFrameStatistics", text.str(), __LINE__);
    m_statistics.clear();
}

// Needs the allocator, so it has to run before ReleaseAllocator. The emptied response makes a
// second call do nothing.
void CDecodingMediaSDK::FreeSurfacePool() {
    m_surfaces.clear();
    m_surfaceBuffers.clear();
    if (m_pAllocator && m_response.mids) {
        mfxFrameAllocator& table = m_pAllocator->Table();
        table.Free(table.pthis, &m_response);
    }
    m_response = mfxFrameAllocResponse{};
}

// Goes in reverse order of creation: the allocator was given the parameters and the display, and
// the display came from the device.
void CDecodingMediaSDK::ReleaseAllocator() {
    m_pAllocator.reset();
    m_pAllocatorParams.reset();
    m_pDevice.reset();
}

// The decoder is closed before its surfaces are freed, since it may still be using them. The pool
// is freed while the allocator exists, and the session goes last. Cleared members make a repeated
// call harmless.
void CDecodingMediaSDK::Close() {
    if (m_bDecodeCreated && m_session) Mfx().DecodeClose(m_session);
    m_bDecodeCreated = false;
    FreeSurfacePool();
    ReleaseAllocator();
    if (m_session) {
        std::lock_guard<std::mutex> lock(SessionLock());
        Mfx().Close(m_session);
        m_session = nullptr;
    }
}

// A throwing constructor does not get its own destructor run, so what Init left behind is closed
// here. CreateConverter catches the exception.
IntelMediaSDKDecoder::IntelMediaSDKDecoder(mfxU32 codec, Halvik8::ILogger* logger,
                                           MFF::IMultimediaFrameFactory* factory)
    : CDecodingMediaSDK(logger), m_pFactory(factory) {
    if (Init(codec) != MFX_ERR_NONE) {
        Close();
        throw std::runtime_error("Decoder initialization failed");
    }
}

IntelMediaSDKDecoder::~IntelMediaSDKDecoder() {
    Close();
    getFrameStatistics(0);
    if (m_pOutput) m_pOutput->Release();
}

// Returns the picture this input produced, or null when there is none yet. The caller takes over
// the buffer: m_pOutput is cleared, so the destructor will not release it again. The lock covers
// the whole call, so inputs from several threads are decoded one at a time.
MFF::IMultimediaBuffer* IntelMediaSDKDecoder::Convert(MFF::IMultimediaBuffer* input, uint32_t) {
    auto* compressed =
        input ? static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed)) : nullptr;
    if (!compressed) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    try {
        AppendAndDecode(compressed->GetData(), compressed->GetSize());
    } catch (const std::exception&) {
        // Nothing is raised into the host (no memory for the queue, a surface handed out twice).
        SetLastStatus(-1);
    }
    MFF::IMultimediaBuffer* output = m_pOutput;
    m_pOutput = nullptr;
    return output;
}

bool IntelMediaSDKDecoder::IsSupported(MFF::IMultimediaBuffer* input, uint32_t) {
    if (!input) return false;
    const char* type = input->GetTypeName();
    if (!type) return false;
    // Compared exactly, including case. These are the same four names that CreateConverter
    // accepts, so a new codec has to be added in both places.
    for (const char* name : {"MJPEG", "MPEG2", "H264", "H265"})
        if (std::strcmp(type, name) == 0) return true;
    return false;
}

// Copies the NV12 surface into a planar buffer, splitting the interleaved chroma into two planes.
// A missing factory or a failed lock gives no picture and raises nothing.
void IntelMediaSDKDecoder::SetOutput(SurfaceBuffer& buffer, mfxFrameSurface1& surface) {
    // The picture is copied out now, so the surface goes back to the pool whatever happens.
    struct Free {
        SurfaceBuffer& buffer;
        // An exception from a destructor would end the process. Release does not throw here
        // because DecodeUntilFrame has marked the buffer.
        ~Free() { buffer.Release(); }
    } free{buffer};

    // One chroma sample covers two by two pixels, so odd sizes are rounded down: 1279 becomes
    // 1278.
    const uint32_t w = buffer.Width() & ~1u;
    const uint32_t h = buffer.Height() & ~1u;
    if (w == 0 || h == 0 || !m_pFactory || !Allocator()) return;
    mfxFrameAllocator& table = Allocator()->Table();
    mfxFrameData data{};
    if (table.Lock(table.pthis, surface.Data.MemId, &data) != MFX_ERR_NONE || !data.Y || !data.U) return;
    const uint32_t cw = w / 2, ch = h / 2;
    // For 1280 by 720 the planes take 921600, 230400 and 230400 bytes, with row lengths of 1280,
    // 640 and 640.
    MFF::IMultimediaBuffer* out =
        m_pFactory->CreatePlanarBuffer("YUV420", w * h, cw * ch, cw * ch, w, cw, cw, buffer.Timestamp(),
                                       static_cast<int>(w), static_cast<int>(h));
    auto* planar = out ? static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar)) : nullptr;
    if (planar && planar->GetPlane0() && planar->GetPlane1() && planar->GetPlane2()) {
        const size_t pitch = data.Pitch;
        const uint8_t* y = data.Y + surface.Info.CropY * pitch + surface.Info.CropX;
        // Copied row by row because the surface pitch may be wider than the picture, while the
        // target rows follow each other without a gap.
        for (uint32_t r = 0; r < h; ++r) std::memcpy(planar->GetPlane0() + r * w, y + r * pitch, w);
        // Chroma has half as many rows but as many bytes per row, two for each pair of pixels. So
        // CropY is halved and CropX is only made even, which keeps the offset on the first byte of
        // a pair.
        const uint8_t* uv = data.U + (surface.Info.CropY / 2) * pitch + (surface.Info.CropX & ~1u);
        planehelpers::SplitNv12Chroma(planar->GetPlane1(), planar->GetPlane2(), cw, uv,
                                      static_cast<ptrdiff_t>(pitch), cw, ch);
        // A picture that was not collected gives way to the new one, so at most one is held.
        if (m_pOutput) m_pOutput->Release();
        m_pOutput = out;
    } else {
        if (out) out->Release();
        m_pOutput = nullptr;
    }
    table.Unlock(table.pthis, surface.Data.MemId, &data);
}

// The caller owns the returned converter. An unknown or null codec name and a failed
// initialization both throw inside; the reason is logged at level 3 and the caller gets null.
MCSDK::IMediaConverter3* CreateConverter(const char* codec, Halvik8::ILogger* logger,
                                         MFF::IMultimediaFrameFactory* factory) {
    try {
        const std::string name = codec ? codec : "";
        mfxU32 id = 0;
        if (name == "H264") id = MFX_CODEC_AVC;
        else if (name == "H265") id = MFX_CODEC_HEVC;
        else if (name == "MPEG2") id = MFX_CODEC_MPEG2;
        else if (name == "MJPEG") id = MFX_CODEC_JPEG;
        else throw std::runtime_error("Unsupported codec: " + name);
        return std::make_unique<IntelMediaSDKDecoder>(id, logger, factory).release();
    } catch (const std::exception& error) {
        if (Wants(logger, 3))
            Log(logger, 3, "CreateConverter",
                std::string("Can't create IntelMediaSDKDecoder. Reason : ") + error.what(), __LINE__);
        return nullptr;
    }
}

}  // namespace intelqs
