/*
 * Holds one video frame: its descriptive fields, its named parameters and its picture bytes. The
 * bytes are either a block from the allocator (m_bOwnData set), memory reached through a media
 * buffer whose reference the frame holds (m_pBuffer set), or a pointer borrowed from another frame
 * (neither set). FreeData ends whichever state applies and comes before new bytes are attached.
 * Assign carries the descriptive fields, and the copying methods add size, format and payload
 * around it.
 */
#include "client/videofrm.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

#include "misc/memory/allocatorselection.h"
#include "log/halviklogger.h"
#include "compress_1/src/contract/mff.h"
#include "client/netobjfabric.h"
#include "platform/text/local_time.h"
#include "processglobals/net_obj_counter.h"
#include "misc/base/text_helpers.h"

namespace {

// Milliseconds of the multimedia timer (wraps like a 32-bit tick count).
uint32_t TickCountMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Standard-time bias in minutes (UTC = local + bias), read once; 10000 stands for a zero bias.
int32_t StartupTimeZoneBias() {
    static const int32_t bias = [] {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        linuxhost::CivilTime january{utc.tm_year + 1900, 1, 1, 12, 0, 0};
        linuxhost::CivilTime july{utc.tm_year + 1900, 7, 1, 12, 0, 0};
        // Sampling one winter and one summer date finds both offsets of a zone with daylight
        // saving, whatever the current season.
        const int64_t offsetJanuary = linuxhost::UtcOffsetAt(linuxhost::CivilToSeconds(january));
        const int64_t offsetJuly = linuxhost::UtcOffsetAt(linuxhost::CivilToSeconds(july));
        // Standard time is the smaller offset in both hemispheres.
        const int64_t standard = offsetJanuary < offsetJuly ? offsetJanuary : offsetJuly;
        // Offsets are seconds east of UTC and the bias has the opposite sign. With 3600 in January
        // and 7200 in July, standard is 3600 and the result is -60.
        const auto minutes = static_cast<int32_t>(-standard / 60);
        return minutes == 0 ? 10000 : minutes;
    }();
    return bias;
}

// Parameters that live in members of the frame instead of in its m_params map.
enum class BoundField { FileId, SlaveId, StreamId, Subtitles, Token };

// Parameter names bound to fields, in name order.
const std::map<std::string_view, BoundField>& BoundParams() {
    static const std::map<std::string_view, BoundField> registry{
        {"file_id", BoundField::FileId},
        {"slave_id", BoundField::SlaveId},
        {"stream_id", BoundField::StreamId},
        {"subtitles", BoundField::Subtitles},
        {"token", BoundField::Token},
    };
    return registry;
}

// StreamId is a number and has no string to point at, so it gives null. SetParam and GetParam deal
// with it before they call this.
std::string* BoundString(VideoFrame& frame, BoundField field) {
    switch (field) {
        case BoundField::FileId: return &frame.m_sFileId;
        case BoundField::SlaveId: return &frame.m_sSlaveId;
        case BoundField::Subtitles: return &frame.m_sSubtitles;
        case BoundField::Token: return &frame.m_sToken;
        default: return nullptr;
    }
}

// Called last in both constructors here: if an earlier step throws, the destructor does not run
// either, and no count is left over.
void CountCreate(VideoFrame* frame) {
    if (NetObjCounter::Use.load(std::memory_order_relaxed)) {
        NetObjCounter::Create(frame);
    }
}

void CountDelete(VideoFrame* frame) {
    if (NetObjCounter::Use.load(std::memory_order_relaxed)) {
        NetObjCounter::Delete(frame);
    }
}

}  // namespace

// The views point at the literals used as map keys, so they stay valid for the whole run. The
// order is that of the map, sorted by name.
const std::vector<std::string_view>& VideoFrame::BoundParamNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> keys;
        for (const auto& entry : BoundParams()) {
            keys.push_back(entry.first);
        }
        return keys;
    }();
    return names;
}

// Each call builds a function-local static on first use, so calling this early fixes the time zone
// bias at that moment. Repeating it changes nothing.
void VideoFrame::InitStartupTables() {
    StartupTimeZoneBias();
    BoundParams();
    BoundParamNames();
}

VideoFrame::VideoFrame(std::string_view slaveId, int32_t channel)
    : m_sSlaveId(slaveId), m_nChannel(channel), m_data(MakeFrameData()) {
    CalendarTime::SetNow(m_tssTime);
    m_nTickCount = TickCountMs();
    m_nTimeZoneBias = StartupTimeZoneBias();
    CountCreate(this);
}

// The source is not const because a shallow copy may take its media buffer away. A deep copy gets
// its own block. A shallow copy of a frame without a media buffer only borrows the pointer, so the
// source's bytes must outlive this frame's use of them.
VideoFrame::VideoFrame(VideoFrame& other, bool deepCopy) : m_data(MakeFrameData()) {
    if (deepCopy) {
        CopyDataFrom(other);
    } else {
        m_nWidth = other.m_nWidth;
        m_nHeight = other.m_nHeight;
        m_nDataLen = other.m_nDataLen;
        FreeData();
        Assign(other);
        m_bColor = other.m_bColor;
        m_nFormat = other.m_nFormat;
        if (other.m_pBuffer) {
            // The media buffer has one owner: it moves to the copy.
            MFF::IMultimediaBuffer* buffer = other.m_pBuffer;
            // The source gives up the buffer before the new frame takes it, so the single
            // reference is released once. Its data pointer and length go too, as they described
            // memory inside that buffer.
            other.m_pBuffer = nullptr;
            other.m_pData = nullptr;
            other.m_nDataLen = 0;
            other.m_bOwnData = false;
            // Passing the source's time keeps the buffer's own timestamp from replacing it. The
            // data pointer and length are read afresh from the buffer.
            SetCompressedBuffer(buffer, &other.m_tssTime);
        } else {
            m_pData = other.m_pData;
            m_bOwnData = false;
        }
    }
    CountCreate(this);
}

VideoFrame::~VideoFrame() {
    CountDelete(this);
    FreeData();
}

boost::intrusive_ptr<VideoFrame> VideoFrame::NewDefault() {
    // The false argument adopts the reference the constructor already counted. With true the count
    // would start at 2 and the frame would never be deleted.
    return boost::intrusive_ptr<VideoFrame>(new VideoFrame(std::string_view(), 0), false);
}

std::shared_ptr<Platform::IAsyncSerializer> VideoFrame::MakeAsyncSerializer(NetObjFabric& fabric,
                                                                            boost::system::error_code& ec) {
    return MakeSerializerThrough(fabric, this, &INetObjSerializerFactory::ForVideoFrame, ec);
}

bool VideoFrame::IsKindOf(int32_t type) const {
    return type == kTypeVideoFrame || type == kTypeCNetObject;
}

const char* VideoFrame::TypeName() const {
    return "VideoFrame";
}

// Can be called repeatedly, since the pointers and the flag are cleared. m_nDataLen is left alone,
// and the shallow copy relies on that: it sets the length before calling this.
void VideoFrame::FreeData() {
    if (m_bOwnData && m_pData) {
        GetAllocator(GetAllocatorKind(), false)->Free(m_pData);
    }
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    m_bOwnData = false;
    m_pData = nullptr;
}

// Expects FreeData to have run, because the old pointers are overwritten without being released. A
// length of 0 returns with all members unchanged.
void VideoFrame::AllocateData(uint32_t length) {
    if (length == 0) {
        return;
    }
    m_pData = static_cast<uint8_t*>(GetAllocator(GetAllocatorKind(), false)->Allocate(length));
    if (!m_pData) {
        throw std::bad_alloc();
    }
    m_nDataLen = length;
    m_bOwnData = true;
    m_pBuffer = nullptr;
}

// Copies descriptive fields only. Width, height, format, colour flag, data length and payload are
// left to the caller, and m_data is not touched.
void VideoFrame::Assign(const VideoFrame& other) {
    if (this == &other) {
        return;
    }
    m_sSlaveId = other.m_sSlaveId;
    m_nChannel = other.m_nChannel;
    m_nFrameNumber = other.m_nFrameNumber;
    m_nTotalFrames = other.m_nTotalFrames;
    m_tssTime = other.m_tssTime;
    m_nTimeZoneBias = other.m_nTimeZoneBias;
    m_nTickCount = other.m_nTickCount;
    m_sFileId = other.m_sFileId;
    m_nCompressedSize = other.m_nCompressedSize;
    m_sSubtitles = other.m_sSubtitles;
    m_sToken = other.m_sToken;
    m_nTimeMs = other.m_nTimeMs;
    m_params = other.m_params;
    m_nStreamId = other.m_nStreamId;
    AssignBase(other);
}

void VideoFrame::CopyDataFrom(const VideoFrame& other) {
    // Without this check FreeData would destroy the very bytes about to be copied.
    if (this == &other) {
        return;
    }
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_nDataLen = other.m_nDataLen;
    FreeData();
    // The copy is always a plain block of its own, even when the source reads from a media buffer.
    // A source without a data pointer, such as a GPU surface, yields no bytes.
    if (other.m_pData && other.m_nDataLen) {
        AllocateData(other.m_nDataLen);
        std::memcpy(m_pData, other.m_pData, m_nDataLen);
    }
    Assign(other);
    m_bColor = other.m_bColor;
    m_nFormat = other.m_nFormat;
}

// Exchanges contents without copying picture bytes. The buffer, the data pointer and the ownership
// flag have to move together, or FreeData would later release the wrong thing. A new member needs
// a line here too, or it stays behind with the old frame.
void VideoFrame::Swap(VideoFrame& other) {
    if (this == &other) {
        return;
    }
    std::swap(m_pBuffer, other.m_pBuffer);
    std::swap(m_pData, other.m_pData);
    std::swap(m_bOwnData, other.m_bOwnData);
    std::swap(m_nWidth, other.m_nWidth);
    std::swap(m_nHeight, other.m_nHeight);
    std::swap(m_nFormat, other.m_nFormat);
    std::swap(m_bColor, other.m_bColor);
    std::swap(m_nDataLen, other.m_nDataLen);
    m_sSlaveId.swap(other.m_sSlaveId);
    std::swap(m_nChannel, other.m_nChannel);
    m_sFileId.swap(other.m_sFileId);
    std::swap(m_tssTime, other.m_tssTime);
    std::swap(m_nTickCount, other.m_nTickCount);
    std::swap(m_nFrameNumber, other.m_nFrameNumber);
    std::swap(m_nTotalFrames, other.m_nTotalFrames);
    std::swap(m_nCompressedSize, other.m_nCompressedSize);
    m_sSubtitles.swap(other.m_sSubtitles);
    std::swap(m_nTimeZoneBias, other.m_nTimeZoneBias);
    m_sToken.swap(other.m_sToken);
    std::swap(m_nTimeMs, other.m_nTimeMs);
    m_params.swap(other.m_params);
    std::swap(m_nStreamId, other.m_nStreamId);
    m_data.swap(other.m_data);
    SwapBase(other);
}

int64_t VideoFrame::GetTimeMs() const {
    // 0 means that no exact time was set, and the calendar time is used instead.
    if (m_nTimeMs != 0) {
        return m_nTimeMs;
    }
    // Both values are made signed before the subtraction, so a time before 1970 comes out negative
    // instead of wrapping.
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(m_tssTime)) -
           static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

void VideoFrame::SetTimeFromUnixMs(int64_t unixMs) {
    // The exact value and the calendar form are set together, so GetTimeMs and code that reads
    // m_tssTime describe the same moment.
    m_nTimeMs = unixMs;
    // Unsigned sum: a time from outside must not overflow.
    CalendarTime::FromMilliseconds(m_tssTime, static_cast<uint64_t>(unixMs) + CalendarTime::kUnixEpochMs);
}

// A bound name writes straight to its member and never enters the map, so the member and the
// parameter cannot disagree. Other names go into m_params, which is created by the first of them.
void VideoFrame::SetParam(std::string_view name, std::string_view value) {
    const auto bound = BoundParams().find(name);
    if (bound != BoundParams().end()) {
        if (bound->second == BoundField::StreamId) {
            // An empty value removes the id, which is not the same as an id of 0: GetParam then
            // gives an empty string, not "0".
            if (value.empty()) {
                m_nStreamId.reset();
            } else {
                m_nStreamId = StringToUInt64(std::string(value), 0);
            }
        } else {
            BoundString(*this, bound->second)->assign(value);
        }
        return;
    }
    if (!m_params) {
        m_params.emplace();
    }
    (*m_params)[NumaString(name)] = NumaString(value);
}

// The fallback serves unbound names only. A bound field that is empty or unset returns an empty
// string even when a fallback is given.
NumaString VideoFrame::GetParam(std::string_view name, std::string_view fallback) const {
    const auto bound = BoundParams().find(name);
    if (bound != BoundParams().end()) {
        if (bound->second == BoundField::StreamId) {
            return m_nStreamId ? NumaString(std::to_string(*m_nStreamId)) : NumaString();
        }
        // The const_cast is there because BoundString takes a mutable frame; the field is only
        // read.
        const std::string* field = BoundString(const_cast<VideoFrame&>(*this), bound->second);
        return NumaString(field->data(), field->size());
    }
    if (m_params) {
        const auto found = m_params->find(NumaString(name));
        if (found != m_params->end()) {
            return found->second;
        }
    }
    return NumaString(fallback);
}

// Takes over the caller's reference without adding one, and FreeData releases it later. m_bOwnData
// stays false, because the bytes belong to the buffer and must not go to the allocator. A null
// buffer just drops the current payload.
void VideoFrame::SetCompressedBuffer(MFF::IMultimediaBuffer* buffer, const TSS* time) {
    FreeData();
    m_pBuffer = buffer;
    if (!buffer) {
        return;
    }
    // The caller's time wins, then a nonzero buffer timestamp, counted in milliseconds from 1970.
    // With neither, the frame keeps the time it had.
    if (time) {
        m_tssTime = *time;
    } else if (const uint64_t stamp = buffer->GetTimestamp()) {
        CalendarTime::FromMilliseconds(m_tssTime, stamp + CalendarTime::kUnixEpochMs);
    }
    const int kind = buffer->GetKind();
    switch (kind) {
        case MFF::kKindCompressed: {
            // Compressed bytes are tried first, then a surface. A surface sets no data pointer, so
            // m_pData stays null after FreeData and the picture is reached through m_pBuffer.
            if (auto* compressed = static_cast<MFF::ICompressedBuffer*>(buffer->QueryContract(MFF::kContractCompressed))) {
                m_nFormat = kFormatCompressed;
                m_pData = compressed->GetData();
                m_nDataLen = compressed->GetSize();
            } else if (auto* surface = static_cast<MFF::ISurfaceBuffer*>(buffer->QueryContract(MFF::kContractSurface))) {
                m_nFormat = kFormatGpuSurface;
                m_nWidth = surface->GetWidth();
                m_nHeight = surface->GetHeight();
                const char* pixelFormat = surface->GetTypeName();
                // Any other type name, or none, leaves the general surface format set above.
                if (pixelFormat && std::string_view(pixelFormat) == "RGBA") {
                    m_nFormat = kFormatRgbaSurface;
                }
            }
            break;
        }
        case MFF::kKindPlanar:
        case MFF::kKindPlanarFirstPlane:
        case MFF::kKindPlanarAllPlanes: {
            auto* planar = static_cast<MFF::IPlanarBuffer*>(buffer->QueryContract(MFF::kContractPlanar));
            // Without the planar contract the frame still holds the buffer but has no data
            // pointer.
            if (!planar) {
                break;
            }
            const char* name = planar->GetTypeName();
            const std::string_view format = name ? name : "";
            // YUV422 and GRAY share one format value and are told apart by m_bColor. An unknown
            // name leaves the format and colour flag as they were.
            if (format == "YUV420") {
                m_nFormat = kFormatYuv420;
                m_bColor = true;
            } else if (format == "YUV422") {
                m_nFormat = kFormatPlanar;
                m_bColor = true;
            } else if (format == "GRAY") {
                m_nFormat = kFormatPlanar;
                m_bColor = false;
            }
            m_nWidth = planar->GetWidth();
            m_nHeight = planar->GetHeight();
            m_pData = planar->GetPlane0();
            // The length counts from the start of plane 0. Plane sizes of 307200, 76800 and 76800
            // give 460800, or 307200 for the first-plane kind. CopyDataFrom copies that many bytes
            // in one run, so the planes have to lie one after another.
            m_nDataLen = kind == MFF::kKindPlanarFirstPlane
                             ? planar->GetSize0()
                             : planar->GetSize0() + planar->GetSize1() + planar->GetSize2();
            break;
        }
        case MFF::kKindTextureNv12: {
            auto* texture = static_cast<TextureNv12SplitBuffer*>(buffer->QueryContract(MFF::kContractTextureNv12));
            if (!texture) {
                break;
            }
            m_nFormat = kFormatGpuSurface;
            m_bColor = true;
            m_nWidth = texture->GetWidth();
            m_nHeight = texture->GetHeight();
            // This shared_ptr ends with the case, so m_pData depends on the buffer in m_pBuffer to
            // keep the picture alive.
            const std::shared_ptr<MFF::IPictureData> picture = texture->GetPicture();
            m_pData = picture ? picture->Data() : nullptr;
            m_nDataLen = picture ? picture->Size() : 0;
            break;
        }
        default:
            HALVIK_LOG_ERROR("[VIDEOFRAME] Unsupported MultimediaBuffer type: %d", kind);
            // The reference was already taken over, so it is given back here and the frame is left
            // without a payload. A time set above remains.
            m_pBuffer->Release();
            m_pBuffer = nullptr;
            break;
    }
}

// A null frame gives false. True means the frame has been deleted and the pointer must not be used
// again.
bool ReleaseVideoFrame(VideoFrame* frame) {
    return frame ? frame->Release() : false;
}
