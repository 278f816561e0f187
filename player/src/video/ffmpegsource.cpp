/*
 * Opens one stream of a container and owns all that reading it needs. Open keeps the current
 * stream when the request matches it; otherwise OpenFile closes the old state and attaches a
 * custom input, an index is chosen, and OpenStream prepares the decoder and the duration.
 * Executables are read through ReadFunc and SeekFunc, which hide the bytes before the embedded
 * video from the demuxer, while other files go through an FFmpegFileIo. Position, end and duration
 * are kept in the stream's time base, and the conversions give 0 while no stream is open.
 */
#include "player/src/video/ffmpegsource.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "log/halviklogger.h"
#include "misc/base/text_helpers.h"
#include "platform/files/atomic_file.h"
#include "platform/process/debug_output.h"
#include "platform/files/file_io.h"
#include "player/src/video/embeddedvideo.h"
#include "player/src/video/ffmpegfileio.h"
#include "player/src/video/ffmpeglog.h"

namespace {

constexpr int kIoBufferSize = 32768;

// Rounds to the nearest whole number and saturates: time stamps of a damaged file can give
// milliseconds or stream times outside the 64-bit range, where a plain cast is undefined.
int64_t RoundToInt64(double value) {
    // Halves go upwards: 2.5 gives 3 and -2.5 gives -2.
    const double rounded = std::floor(value + 0.5);
    if (std::isnan(rounded)) return 0;
    // The bound is 2^63, which a double holds exactly; the largest int64_t is one less and has no
    // exact double, so the test is "at or above".
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (rounded <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

}  // namespace

void FFmpegSource::FormatCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void FFmpegSource::CodecCloser::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void FFmpegSource::FrameFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }
// avio_context_free releases only the context, so the buffer must go first, while the context can
// still name it.
void FFmpegSource::IoFreer::operator()(AVIOContext* context) const {
    // FFmpeg may have replaced the buffer we gave it; free whatever it holds now.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

// The frame is allocated once and reused for each file: CloseAll leaves it alone, and it goes only
// with the object.
FFmpegSource::FFmpegSource() {
    CloseAll();
    RegisterFormats();
    m_pFrame.reset(av_frame_alloc());
}

// Uses CloseAll and not the virtual Close, because the derived part is already destroyed at this
// point.
FFmpegSource::~FFmpegSource() { CloseAll(); }

void FFmpegSource::RegisterFormats() {
    utils::RouteFFmpegLog();
    static std::once_flag once;
    std::call_once(once, [] {
        // Formats are always registered; the list goes to the debugger output for support.
        if (!linuxhost::DebugOutputEnabled()) return;
        // The iterator's cursor; it must start as null for the walk to begin at the first demuxer.
        void* opaque = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&opaque)) {
            std::string line = format->name ? format->name : "";
            line += " | ";
            line += format->long_name ? format->long_name : "";
            line += "\n";
            linuxhost::DebugOutput(line);
        }
    });
}

void FFmpegSource::Close() { CloseAll(); }

// Tears down from the users to what they use: the decoder and demuxer first, then the input
// context, then the descriptors its callbacks read from. The extension and codec name keep their
// last values.
void FFmpegSource::CloseAll() {
    m_sFile.clear();
    m_pCodecContext.reset();
    m_pFormatContext.reset();  // before its custom input
    m_pIoContext.reset();
    m_pFileIo.reset();
    m_fileFd.Reset();
    m_attachedFd.Reset();
    m_nVideoOffset = 0;
    m_nDuration = 0;
    m_nEnd = 0;
    m_nPosition = 0;
    m_streamInfo = StreamInfo{};
    m_nAskedIndex = -1;
    m_bRawStream = false;
}

// The returned stream belongs to the format context, so the pointer must not be kept across a
// Close or a reopening.
AVStream* FFmpegSource::GetStream() const {
    if (!m_pFormatContext || m_streamInfo.index < 0 ||
        static_cast<unsigned>(m_streamInfo.index) >= m_pFormatContext->nb_streams)
        return nullptr;
    return m_pFormatContext->streams[m_streamInfo.index];
}

// A request for index -1 that was resolved to stream 2 leaves m_streamInfo.index at 2 and
// m_nAskedIndex at -1; a second -1 request with the same title therefore matches, though the
// indexes differ. Failure at either step closes everything, so no half-open source remains.
bool FFmpegSource::Open(const std::string& fileName, const StreamInfo& stream) {
    // Asking again for the best stream names the stream chosen last time.
    const bool sameStream = stream == m_streamInfo || (stream.index < 0 && m_nAskedIndex < 0 &&
                                                       stream.title == m_streamInfo.title);
    if (!m_sFile.empty() && fileName == m_sFile && sameStream) {
        // The read position stays where it was; a caller that wants the start again has to seek.
        m_nEnd = m_nDuration;
        return true;
    }
    if (!OpenFile(fileName)) {
        Close();
        return false;
    }
    int32_t index = stream.index;
    if (index < 0) {
        index = av_find_best_stream(m_pFormatContext.get(), static_cast<AVMediaType>(MediaType()), -1, -1, nullptr, 0);
        // A result that is still negative is turned away by OpenStream.
        if (index < 0) index = av_find_default_stream_index(m_pFormatContext.get());
    }
    if (!OpenStream(index)) {
        Close();
        return false;
    }
    // Recorded only after success, so a failed opening cannot pass the reuse test above. OnOpened
    // comes last because an override may already read packets and use the file name and stream
    // index.
    m_sFile = fileName;
    m_streamInfo = StreamInfo{stream.title, index};
    m_nAskedIndex = stream.index < 0 ? -1 : stream.index;
    OnOpened();
    return true;
}

// On failure this can leave members partly filled; Open answers that with Close. Success leaves a
// container with no stream chosen yet.
bool FFmpegSource::OpenFile(const std::string& fileName) {
    Close();
    m_sExtension = std::filesystem::path(fileName).extension().string();
    AVFormatContext* context = nullptr;
    // The comparison ignores case, so "clip.exe" and "clip.EXE" both take the embedded route.
    if (ToUpperCopy(m_sExtension) == ".EXE") {
        context = OpenAttachedIO(fileName);
        if (context == nullptr) return false;
    } else {
        linuxhost::UniqueFd fd = linuxhost::OpenForReading(fileName);
        if (!fd) return false;
        std::unique_ptr<Storage::FFmpegFileIo> io = Storage::FFmpegFileIo::ForReading(fd.Get());
        context = io ? avformat_alloc_context() : nullptr;
        if (context == nullptr) return false;
        context->pb = io->Context();
        // Marks the input as ours, so closing the format context leaves it for m_pFileIo to
        // release.
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Both move into members before the opening call, since the demuxer reads through them for
        // as long as the context lives, not just in this function.
        m_fileFd = std::move(fd);
        m_pFileIo = std::move(io);
        // The name still lets the format be told by its extension; on failure the context is freed.
        if (avformat_open_input(&context, fileName.c_str(), nullptr, nullptr) != 0) return false;
    }
    m_pFormatContext.reset(context);
    // Reads some packets to fill in stream parameters that the header alone may not give.
    return avformat_find_stream_info(m_pFormatContext.get(), nullptr) >= 0;
}

// Returns an open context that the caller must own, or null. The descriptor and the input context
// stay in members, because the returned context keeps reading through them.
AVFormatContext* FFmpegSource::OpenAttachedIO(const std::string& fileName) {
    // Scanned here, not taken from the settings: their cached result is that of the file that
    // started us, and this one may be another.
    std::array<uint8_t, 16> digest{};
    m_nVideoOffset = static_cast<int64_t>(utils::FindEmbeddedVideo(fileName, digest));

    int openError = 0;
    m_attachedFd = linuxhost::OpenFileFor(fileName, linuxhost::FileAccess::Read, linuxhost::FileCreation::OpenExisting,
                                          linuxhost::ShareMode::Shared, openError);
    if (!m_attachedFd) {
        av_log(nullptr, AV_LOG_FATAL, "OpenAttachedIO: open error\n");
        return nullptr;
    }
    for (const char* name : kEmbeddedVideoFormats) {
        const AVInputFormat* format = av_find_input_format(name);
        if (format == nullptr) {
            av_log(nullptr, AV_LOG_FATAL, "OpenAttachedIO: av_find_input_format error\n");
            return nullptr;
        }
        // Each format starts afresh at the video's first byte with a new buffer and input context:
        // a failed attempt has moved the descriptor and may have left data buffered.
        uint64_t position = 0;
        if (linuxhost::SeekTo(m_attachedFd.Get(), static_cast<uint64_t>(m_nVideoOffset), position) != 0) {
            m_attachedFd.Reset();
            m_nVideoOffset = 0;
            av_log(nullptr, AV_LOG_FATAL, "OpenAttachedIO: seek error\n");
            return nullptr;
        }
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (buffer == nullptr) return nullptr;
        AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, 0, this, &FFmpegSource::ReadFunc, nullptr,
                                             &FFmpegSource::SeekFunc);
        // The buffer belongs to the input context only once that exists, so here it must be freed
        // by hand.
        if (io == nullptr) {
            av_free(buffer);
            return nullptr;
        }
        m_pIoContext.reset(io);
        io->write_flag = 0;
        io->seekable = AVIO_SEEKABLE_NORMAL;
        AVFormatContext* context = avformat_alloc_context();
        if (context == nullptr) {
            m_pIoContext.reset();
            return nullptr;
        }
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        context->pb = io;
        // On failure avformat_open_input frees the context (not our input).
        if (avformat_open_input(&context, "", format, nullptr) == 0) return context;
        av_log(nullptr, AV_LOG_FATAL, "OpenAttachedIO: avformat_open_input error\n");
        m_pIoContext.reset();
    }
    return nullptr;
}

int FFmpegSource::ReadFunc(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FFmpegSource*>(opaque);
    if (size <= 0) return 0;
    const linuxhost::Transferred got =
        linuxhost::ReadFully(self->m_attachedFd.Get(), buffer, static_cast<std::size_t>(size));
    // Bytes that did arrive are delivered even if an error followed them; the error is reported
    // only by a call that gets nothing. The end of the file needs AVERROR_EOF, as FFmpeg does not
    // take 0 for it.
    if (got.bytes > 0) return static_cast<int>(got.bytes);
    if (got.error == 0) return AVERROR_EOF;
    av_log(nullptr, AV_LOG_FATAL, "ReadFunc: read error\n");
    return -1;
}

// Translates between positions in the video and positions in the executable. With the video at
// offset 1000, SEEK_SET to 50 moves the descriptor to 1050 and returns 50; SEEK_CUR by 10 from
// there moves it to 1060 and returns 60.
int64_t FFmpegSource::SeekFunc(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FFmpegSource*>(opaque);
    const int fd = self->m_attachedFd.Get();
    linuxhost::FileStatus status;
    // A question about the size, not a move: the descriptor must stay put. A file of 5000 bytes
    // with the video at 1000 answers 4000.
    if (whence & AVSEEK_SIZE) {
        if (linuxhost::StatusOfOpenFile(fd, status) != 0) {
            av_log(nullptr, AV_LOG_FATAL, "SeekFunc: size error\n");
            return -1;
        }
        return static_cast<int64_t>(status.size) - self->m_nVideoOffset;
    }
    // The force flag is a bit added to the mode; it is removed so that the comparisons below see
    // the plain mode.
    whence &= ~AVSEEK_FORCE;
    // Only absolute positions are shifted by the video's offset; relative ones already are.
    int64_t target = offset;
    if (whence == SEEK_SET) {
        target += self->m_nVideoOffset;
    } else if (whence == SEEK_CUR) {
        uint64_t current = 0;
        if (linuxhost::CurrentOffset(fd, current) != 0) target = -1;
        else target += static_cast<int64_t>(current);
    } else if (whence == SEEK_END) {
        if (linuxhost::StatusOfOpenFile(fd, status) != 0) target = -1;
        else target += static_cast<int64_t>(status.size);
    } else {
        target = -1;
    }
    uint64_t position = 0;
    // A failed lookup and an unknown mode both set -1, so they share this exit with a target
    // before the start of the file.
    if (target < 0 || linuxhost::SeekTo(fd, static_cast<uint64_t>(target), position) != 0) {
        av_log(nullptr, AV_LOG_FATAL, "SeekFunc: seek error\n");
        return -1;
    }
    return static_cast<int64_t>(position) - self->m_nVideoOffset;
}

bool FFmpegSource::OpenStream(int32_t streamIndex) {
    if (!m_pFormatContext || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= m_pFormatContext->nb_streams)
        return false;
    AVStream* stream = m_pFormatContext->streams[streamIndex];
    int codecId = stream->codecpar->codec_id;
    // The four-character tag is consulted only when the demuxer could not name the codec. A tag
    // not listed here leaves the id at none, for which OpenDecoder finds no decoder.
    if (codecId == AV_CODEC_ID_NONE) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, stream->codecpar->codec_tag);
        const std::string text(tag);
        if (text == "TRVS") {
            // The maker's own codec: frames go out undecoded.
            m_bRawStream = true;
            m_sCodecName.clear();
        } else if (text == "HEVC") {
            codecId = AV_CODEC_ID_HEVC;
        } else if (text == "MXPG") {
            codecId = AV_CODEC_ID_MXPEG;
        }
    }
    if (!m_bRawStream && !OpenDecoder(stream, codecId)) return false;
    // Set before the duration is worked out, so GetStream and the conversions already work if
    // MeasureDuration is needed.
    m_streamInfo.index = streamIndex;
    // An unknown duration is AV_NOPTS_VALUE, which is negative; hence the tests below zero.
    int64_t duration = stream->duration;
    if (duration < 0 && m_pFormatContext->duration != AV_NOPTS_VALUE && stream->time_base.num > 0 &&
        stream->time_base.den > 0) {
        // The container's duration is in microseconds: 10,000,000 with a time base of 1/25 gives
        // 250 stream units.
        duration = RoundToInt64(static_cast<double>(m_pFormatContext->duration) * stream->time_base.den /
                                stream->time_base.num / 1000000.0);
    }
    if (duration < 0) {
        HALVIK_LOG_WARNING("Not set duration in the stream. streamIndex:[%d], Codec:[%s]", streamIndex,
                           m_sCodecName.c_str());
        duration = MeasureDuration(stream);
    }
    // LimitLength lowers only the end; the duration keeps the full value from which Open restores
    // it.
    m_nEnd = m_nDuration = duration;
    m_nPosition = 0;
    return true;
}

// The context stays local until avcodec_open2 succeeds, so each early return frees it and leaves
// the member unchanged.
bool FFmpegSource::OpenDecoder(AVStream* stream, int codecId) {
    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codecId));
    if (decoder == nullptr) return false;
    std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(decoder));
    if (!context) return false;
    if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return false;
    // Must follow the copying of the parameters, which brings the stream's own id. For a codec
    // recognised by its tag that id is none, and avcodec_open2 refuses an id that differs from the
    // decoder's.
    context->codec_id = decoder->id;
    context->thread_count = 0;  // FFmpeg chooses
    context->pkt_timebase = stream->time_base;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) return false;
    m_pCodecContext = std::move(context);
    m_sCodecName = ToUpperCopy(decoder->name);
    return true;
}

int64_t FFmpegSource::MeasureDuration(AVStream* stream) {
    AVFormatContext* context = m_pFormatContext.get();
    if (stream == nullptr || context == nullptr) return 0;
    const int index = stream->index;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return 0;

    bool haveFirst = false, haveLast = false;
    int64_t first = 0, last = 0;
    av_seek_frame(context, index, 0, 0);
    while (av_read_frame(context, packet.get()) >= 0) {
        // Kept in a flag because av_packet_unref clears the fields it was computed from.
        const bool found = packet->stream_index == index && packet->pts != AV_NOPTS_VALUE;
        if (found) first = packet->pts;
        av_packet_unref(packet.get());
        if (found) {
            haveFirst = true;
            break;
        }
    }
    // Asks for a time far beyond the file and lets the backward flag settle on a late seek point,
    // so that only the tail is read. If the seek fails, the loop reads on from where it stands.
    av_seek_frame(context, index, INT64_MAX / 1000, AVSEEK_FLAG_BACKWARD);
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == index && packet->pts != AV_NOPTS_VALUE) {
            last = packet->pts;
            haveLast = true;
        }
        av_packet_unref(packet.get());
    }
    // Rewinds, so that the next read agrees with the position 0 set by OpenStream.
    avformat_seek_file(context, index, 0, 0, 0, 0);
    // Stamps 40 and 1040 give 1000; the length of the last packet itself is not added.
    if (haveFirst && haveLast && first < last && stream->time_base.num > 0) return last - first;
    return 0;
}

void FFmpegSource::Seek(double milliseconds) {
    AVStream* stream = GetStream();
    const int64_t t = ToStreamTime(milliseconds);
    if (t == m_nPosition || stream == nullptr) return;
    // Without the flush the decoder could still hand out pictures from before the jump.
    if (m_pCodecContext) avcodec_flush_buffers(m_pCodecContext.get());
    // Counted in stream units, not milliseconds. A target of 1000 allows 800 to 1200, and one of
    // 150 allows 0 to 350; the upper bound saturates so that the sum cannot overflow.
    constexpr int64_t kWindow = 200;
    const int64_t low = t <= kWindow ? 0 : t - kWindow;
    const int64_t high = t > std::numeric_limits<int64_t>::max() - kWindow ? std::numeric_limits<int64_t>::max()
                                                                           : t + kWindow;
    avformat_seek_file(m_pFormatContext.get(), stream->index, low, t, high, AVSEEK_FLAG_BACKWARD);
    // The demuxer's decoding time stamp is not public; the target stands for it.
    m_nPosition = t;
}

int64_t FFmpegSource::ToMilliseconds(int64_t streamTime) const {
    const AVStream* stream = GetStream();
    if (stream == nullptr || stream->time_base.den == 0) return 0;
    // With a time base of 1/90000, 180000 units give 2000 milliseconds.
    return RoundToInt64(static_cast<double>(streamTime) * 1000.0 * stream->time_base.num / stream->time_base.den);
}

int64_t FFmpegSource::ToStreamTime(double milliseconds) const {
    const AVStream* stream = GetStream();
    if (stream == nullptr || stream->time_base.num == 0) return 0;
    // The reverse: 2000 milliseconds at 1/90000 give 180000 units. A NaN argument ends as 0 in
    // RoundToInt64.
    return RoundToInt64(static_cast<double>(stream->time_base.den) * milliseconds / stream->time_base.num / 1000.0);
}

// The limit counts from the current position. At 1000 ms with the end at 10000 ms, a limit of 3000
// is below the remaining 9000 and moves the end to 4000 ms; a limit of 20000 changes nothing.
void FFmpegSource::LimitLength(int64_t milliseconds) {
    const int64_t position = ToMilliseconds(m_nPosition);
    if (milliseconds < ToMilliseconds(m_nEnd) - position) m_nEnd = ToStreamTime(static_cast<double>(milliseconds + position));
}
