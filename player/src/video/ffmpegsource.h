#pragma once
// The common FFmpeg reader of one stream of one media file: opens the container (or the video
// behind a self-playing executable's marker), chooses a stream, opens its decoder, converts
// between milliseconds and stream time, seeks and measures durations the container leaves out.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/unique_fd.h"
#include "player/src/video/streaminfo.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVStream;

namespace Storage {
class FFmpegFileIo;
}

// The container formats tried, in this order, for the video behind a self-playing executable.
inline constexpr std::array<const char*, 2> kEmbeddedVideoFormats{"avi", "matroska,webm"};

class FFmpegSource {
public:
    FFmpegSource();
    virtual ~FFmpegSource();
    FFmpegSource(const FFmpegSource&) = delete;
    FFmpegSource& operator=(const FFmpegSource&) = delete;

    // FFmpeg media type this kind reads (AVMEDIA_TYPE_*).
    virtual int MediaType() const = 0;
    virtual void Seek(double milliseconds);
    virtual void Close();

    // Opens the file and the stream (index -1: the best stream of this kind). The same file and
    // stream again only lifts the length limit.
    bool Open(const std::string& fileName, const StreamInfo& stream);
    bool OpenFile(const std::string& fileName);

    int64_t ToMilliseconds(int64_t streamTime) const;
    int64_t ToStreamTime(double milliseconds) const;
    // Stops reading ms milliseconds after the current position (never lengthens).
    void LimitLength(int64_t milliseconds);

    static void RegisterFormats();

    bool IsOpen() const { return m_pFormatContext != nullptr && m_streamInfo.index >= 0; }
    const std::string& FileName() const { return m_sFile; }
    const StreamInfo& GetStreamInfo() const { return m_streamInfo; }
    const std::string& CodecName() const { return m_sCodecName; }
    // Extension of the last opened file name, with its dot, as written.
    const std::string& Extension() const { return m_sExtension; }
    bool IsRawStream() const { return m_bRawStream; }
    int64_t End() const { return m_nEnd; }
    int64_t Duration() const { return m_nDuration; }
    int64_t Position() const { return m_nPosition; }
    // Offset of the video inside a self-playing executable (0 for other files).
    int64_t VideoOffset() const { return m_nVideoOffset; }

    AVFormatContext* GetFormatContext() const { return m_pFormatContext.get(); }
    AVCodecContext* GetCodecContext() const { return m_pCodecContext.get(); }
    AVFrame* GetFrame() const { return m_pFrame.get(); }
    // The open stream, or null.
    AVStream* GetStream() const;

    // Stream duration found by reading packets: last time stamp minus first, 0 when unknown.
    virtual int64_t MeasureDuration(AVStream* stream);

protected:
    virtual void OnOpened() {}
    virtual bool OpenStream(int32_t streamIndex);

    struct FormatCloser {
        void operator()(AVFormatContext* context) const;
    };
    struct CodecCloser {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameFreer {
        void operator()(AVFrame* frame) const;
    };
    struct IoFreer {
        void operator()(AVIOContext* context) const;
    };

    std::string m_sFile;
    std::unique_ptr<AVFormatContext, FormatCloser> m_pFormatContext;
    std::unique_ptr<AVCodecContext, CodecCloser> m_pCodecContext;
    std::unique_ptr<AVFrame, FrameFreer> m_pFrame;
    int64_t m_nEnd = 0;
    int64_t m_nDuration = 0;
    int64_t m_nPosition = 0;
    StreamInfo m_streamInfo;
    // The self-playing executable, read through our custom input (close-on-exec).
    linuxhost::UniqueFd m_attachedFd;
    std::unique_ptr<AVIOContext, IoFreer> m_pIoContext;  // its buffer comes from av_malloc
    // A plain file is read through our own descriptor (no access-time update, close-on-exec).
    linuxhost::UniqueFd m_fileFd;
    std::unique_ptr<Storage::FFmpegFileIo> m_pFileIo;
    int64_t m_nVideoOffset = 0;
    std::string m_sCodecName;
    std::string m_sExtension;
    bool m_bRawStream = false;

private:
    // The index the open stream was asked for: -1 when the reader chose it.
    int32_t m_nAskedIndex = -1;

    bool OpenDecoder(AVStream* stream, int codecId);
    AVFormatContext* OpenAttachedIO(const std::string& fileName);
    void CloseAll();
    static int ReadFunc(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekFunc(void* opaque, int64_t offset, int whence);
};
