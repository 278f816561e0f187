#pragma once
// One video frame as a network object: source identity, time, numbers, picture geometry and
// format, the payload (owned bytes, a borrowed pointer or a codec-layer media buffer), subtitles,
// named parameters and a shared payload holder.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "client/framedataholder.h"
#include "client/netobject.h"
#include "misc/memory/stlnumaallocator.h"
#include "misc/time/tss.h"

namespace MFF {
class IMultimediaBuffer;
}
class CFileBuffered;

// A frame record that cannot be read as one; the text is what what() returns.
class VideoFrameSerializationException : public std::exception {
public:
    explicit VideoFrameSerializationException(std::string text) : m_sText(std::move(text)) {}
    const char* what() const noexcept override { return m_sText.c_str(); }

private:
    std::string m_sText;
};

class VideoFrame : public CNetObject {
public:
    using Params = NumaMap<NumaString, NumaString>;

    // m_nFormat values this layer sets.
    static constexpr int32_t kFormatPlanar = 0;  // YUV 4:2:2 or grey, told by m_bColor
    static constexpr int32_t kFormatCompressed = 1;
    static constexpr int32_t kFormatYuv420 = -3;
    static constexpr int32_t kFormatRgbaSurface = -4;
    static constexpr int32_t kFormatGpuSurface = -5;

    // Byte form numbers of Serialize and Deserialize.
    static constexpr uint16_t kFormFull = 2;
    static constexpr uint16_t kFormCompact = 3;

    // Frame record: subtitle text longer than this is refused.
    static constexpr int32_t kMaxSubtitlesLength = 10485760;
    static constexpr uint32_t kRecordHeaderSize = 52;

    VideoFrame(std::string_view slaveId, int32_t channel);
    // Deep copy with the flag; otherwise borrows the other's payload or takes its media buffer.
    VideoFrame(VideoFrame& other, bool deepCopy);
    ~VideoFrame() override;

    static boost::intrusive_ptr<VideoFrame> NewDefault();

    std::shared_ptr<Platform::IAsyncSerializer> MakeAsyncSerializer(NetObjFabric& fabric,
                                                                    boost::system::error_code& ec) override;
    void Deserialize(Platform::INetStream& stream, uint16_t format) override;
    void Serialize(Platform::ONetStream& stream, uint16_t format) const override;
    bool IsKindOf(int32_t type) const override;
    virtual void Swap(VideoFrame& other);
    virtual const char* TypeName() const;
    virtual void FreeData();

    int32_t GetType() const override { return kTypeVideoFrame; }

    void Assign(const VideoFrame& other);
    void CopyDataFrom(const VideoFrame& other);
    // Owned payload of `length` bytes from the process allocator; does not free an earlier one.
    void AllocateData(uint32_t length);
    void SetCompressedBuffer(MFF::IMultimediaBuffer* buffer, const TSS* time = nullptr);

    int64_t GetTimeMs() const;
    void SetParam(std::string_view name, std::string_view value);
    NumaString GetParam(std::string_view name, std::string_view fallback = {}) const;

    // Reads one archive frame record at the file's current position; with `readPayload` clear
    // the payload is skipped. Short reads are logged and end the read without an exception.
    void ReadFromFile(CFileBuffered& file, bool readPayload);

    // Names bound to fields ("file_id", "slave_id", "stream_id", "subtitles", "token"), in name order.
    static const std::vector<std::string_view>& BoundParamNames();
    // Builds the time-zone bias and the table of bound names once, at start-up.
    static void InitStartupTables();

    // Walks the frame's own parameters for the compact form.
    struct FramesParamsEnumerator {
        const std::optional<Params>* m_pParams;
    };

    std::string m_sSlaveId;
    int32_t m_nChannel = 0;
    std::string m_sFileId;
    TSS m_tssTime{};
    uint32_t m_nTickCount = 0;
    uint32_t m_nFrameNumber = 0;
    uint32_t m_nTotalFrames = 0;
    bool m_bColor = false;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nFormat = 0;
    uint32_t m_nDataLen = 0;
    uint8_t* m_pData = nullptr;
    uint32_t m_nCompressedSize = 0;
    bool m_bOwnData = false;
    std::string m_sSubtitles;
    MFF::IMultimediaBuffer* m_pBuffer = nullptr;
    int32_t m_nTimeZoneBias = 0;
    std::string m_sToken;
    int64_t m_nTimeMs = 0;
    std::optional<uint64_t> m_nStreamId;
    std::optional<Params> m_params;
    FrameDataHolder m_data;

private:
    void ReadFullForm(Platform::INetStream& stream);
    void ReadCompactForm(Platform::INetStream& stream);
    void WriteFullForm(Platform::ONetStream& stream) const;
    void WriteCompactForm(Platform::ONetStream& stream) const;
    void ReadStreamPayload(Platform::INetStream& stream);
    void ApplyFlagsWord(uint32_t flags);
    uint32_t FlagsWord() const;
    void SetTimeFromUnixMs(int64_t unixMs);
};

using VideoFramePtr = boost::intrusive_ptr<VideoFrame>;

// What frame holders call; null gives false.
bool ReleaseVideoFrame(VideoFrame* frame);
