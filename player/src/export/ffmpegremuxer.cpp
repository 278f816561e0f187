#include "player/src/export/ffmpegremuxer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <boost/thread/thread.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "log/halviklogger.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegexception.h"
#include "player/src/video/dictvalue.h"

namespace Storage {

namespace {

constexpr double kCopyShare = 60.0;
constexpr int64_t kProgressStepMs = 1000;
// A pending cancel is also looked at this often when the clock stream is sparse.
constexpr int kPacketsPerInterruptionPoint = 64;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// ms -> stream time base, rounded to the nearest unit (half up for positions at or after 0).
int64_t MsToStream(int64_t ms, AVRational timeBase) {
    return av_rescale_q_rnd(ms, AVRational{1, 1000}, timeBase,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int64_t StreamToMs(int64_t ts, AVRational timeBase) {
    return av_rescale_q_rnd(ts, timeBase, AVRational{1, 1000},
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A packet without a time stamp keeps it missing; a shift that cannot be represented drops it.
int64_t ShiftAndRescale(int64_t ts, int64_t start, AVRational from, AVRational to) {
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    int64_t shifted = 0;
    if (__builtin_sub_overflow(ts, start, &shifted) || shifted == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q_rnd(shifted, from, to, static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int64_t PacketTime(const AVPacket& packet) { return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts; }

// A non-video packet that is over before the period starts.
bool EndsBeforeStart(const AVPacket& packet, int64_t start, AVMediaType type) {
    if (type == AVMEDIA_TYPE_VIDEO) return false;
    const int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time == AV_NOPTS_VALUE) return false;
    int64_t end = 0;
    if (__builtin_add_overflow(time, std::max<int64_t>(packet.duration, 0), &end)) return false;
    return end <= start && (packet.duration > 0 || time < start);
}

}  // namespace

// The output context, its file and the file this task created; a failed or cancelled task leaves
// neither an open file nor a partial one behind.
class FFmpegRemuxer::Output {
public:
    explicit Output(AVFormatContext* owned) : context(owned) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        CloseFile();
        avformat_free_context(context);
        if (created && !kept) {
            std::error_code error;
            std::filesystem::remove(std::filesystem::u8path(path), error);
        }
    }

    int CloseFile() {
        if (!context || !context->pb || (context->oformat->flags & AVFMT_NOFILE)) return 0;
        return avio_closep(&context->pb);
    }

    AVFormatContext* context;
    std::string path;
    bool created = false;
    bool kept = false;
};

void FFmpegRemuxer::InputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

FFmpegRemuxer::FFmpegRemuxer() = default;
FFmpegRemuxer::~FFmpegRemuxer() = default;

void FFmpegRemuxer::Remux(const ExportTask& task, const std::string& inputFile, const RemuxInput& input,
                          const std::string& path) {
    struct ResetAtEnd {
        FFmpegRemuxer& remuxer;
        ~ResetAtEnd() { remuxer.Reset(); }
    } resetAtEnd{*this};
    Reset();

    OpenInput(inputFile);
    if (input.bestVideo) {
        // The same choice as the player's reader makes when no stream is named.
        pickedVideo = av_find_best_stream(inputContext.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (pickedVideo < 0) pickedVideo = av_find_default_stream_index(inputContext.get());
    }

    outputPath = path;
    AVFormatContext* output = nullptr;
    const int allocated = avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str());
    if (!output) {
        SetLastError(allocated < 0 ? allocated : AVERROR(EINVAL));
        Fail("Not create output Context: filePath = " + path, utils::FFmpegException::OutputContextNotCreated);
    }
    outputContext = std::make_unique<Output>(output);
    outputContext->path = path;

    CreateStreams(input);
    // A header without streams would be a broken file; nothing to export is its own result.
    if (streamMap.empty())
        throw ExportFailure(ExportNothingFound, kExportValueNotFound,
                            "FFMPEG.No stream of '" + inputFile + "' to export");
    SeekToStart();
    ShareDone(10, task);

    OpenOutput();
    ShareDone(24, task);

    CopyPackets(task, input);
}

void FFmpegRemuxer::Reset() {
    streamMap.clear();
    streamStates.clear();
    pickedVideo = -1;
    outputPath.clear();
    outputContext.reset();
    inputContext.reset();
    lastErrorText.clear();
    lastErrorCode = 0;
}

namespace {

// An input that cannot be read is a plain failure; its value is the system error behind the
// FFmpeg code when there is one.
int32_t InputFailureValue(int code) {
    if (code < 0 && code > -4096) return ExportValueOf(std::error_code(-code, std::generic_category()));
    return 1;
}

}  // namespace

void FFmpegRemuxer::OpenInput(const std::string& inputFile) {
    // Our own context: the playing source's context belongs to the player's thread.
    AVFormatContext* context = nullptr;
    int code = avformat_open_input(&context, inputFile.c_str(), nullptr, nullptr);
    if (code < 0) {
        SetLastError(code);
        throw ExportFailure(ExportFailed, InputFailureValue(code),
                            "FFMPEG.Can't open input file '" + inputFile + "':" + lastErrorText);
    }
    inputContext.reset(context);
    code = avformat_find_stream_info(context, nullptr);
    if (code < 0) {
        SetLastError(code);
        throw ExportFailure(ExportFailed, InputFailureValue(code),
                            "FFMPEG.Can't read stream info of '" + inputFile + "':" + lastErrorText);
    }
}

void FFmpegRemuxer::CreateStreams(const RemuxInput& input) {
    AVFormatContext* in = inputContext.get();
    AVFormatContext* out = outputContext->context;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        AVStream* inStream = in->streams[i];
        if (!AcceptStream(inStream, input, index)) {
            Fail("Skip stream: index[" + std::to_string(index) + "]. May be unsupported codec", 5);
            continue;
        }
        AVStream* outStream = avformat_new_stream(out, nullptr);
        if (!outStream) {
            Fail("Failed allocating output stream[" + std::to_string(out->nb_streams) + "], inputStream[" +
                     std::to_string(index) + "]",
                 5);
            continue;
        }
        const int code = avcodec_parameters_copy(outStream->codecpar, inStream->codecpar);
        if (code < 0) {
            SetLastError(code);
            Fail("Failed to copy codec parameters for stream[" + std::to_string(index) + "]", 5);
            continue;
        }
        const AVRational timeBase = inStream->time_base;
        // The muxer's hint: without it AVI picks a finer clock and fills the gaps with empty frames.
        outStream->time_base = timeBase;
        StreamState state;
        state.start = MsToStream(input.from, timeBase);
        state.end = MsToStream(input.to, timeBase);
        streamStates[outStream->index] = state;
        streamMap[index] = outStream->index;
        CopyTitle(inStream->metadata, &outStream->metadata);
        Fail("Create success new output stream[" + std::to_string(outStream->index) + "] from input stream[" +
                 std::to_string(index) + "]",
             0);
    }
}

bool FFmpegRemuxer::AcceptStream(const AVStream* stream, const RemuxInput& input, int32_t index) const {
    const auto listed = [&] {
        return std::find(input.streamIndexes.begin(), input.streamIndexes.end(), index) != input.streamIndexes.end();
    };
    // A stream without parameters or clock could be neither described nor timed in the copy.
    if (!stream->codecpar || stream->time_base.num <= 0 || stream->time_base.den <= 0) return false;
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return listed() || index == pickedVideo;
    case AVMEDIA_TYPE_AUDIO: {
        const std::string title = utils::GetDictValue(stream->metadata, "title");
        if (title.empty()) return false;
        return std::find(input.audioTitles.begin(), input.audioTitles.end(), title) != input.audioTitles.end();
    }
    case AVMEDIA_TYPE_SUBTITLE:
        if (avformat_query_codec(outputContext->context->oformat, stream->codecpar->codec_id,
                                 FF_COMPLIANCE_NORMAL) < 1)
            return false;
        return listed();
    default:
        return false;
    }
}

void FFmpegRemuxer::CopyTitle(const AVDictionary* from, AVDictionary** to) {
    // An untitled stream stays untitled; an empty title would be written as one.
    const std::string title = utils::GetDictValue(from, "title");
    if (!title.empty()) av_dict_set(to, "title", title.c_str(), 0);
}

int32_t FFmpegRemuxer::ClockStream() const {
    int32_t clock = -1;
    for (const auto& [in, out] : streamMap) {
        const bool video = inputContext->streams[in]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (clock < 0 || (video && inputContext->streams[clock]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO))
            clock = in;
    }
    return clock;
}

void FFmpegRemuxer::SeekToStart() {
    // One seek, on the stream the window is cut by: a seek per stream would leave the reader
    // wherever the last stream's seek put it.
    const int32_t clock = ClockStream();
    const int64_t start = streamStates[streamMap[clock]].start;
    const int code = avformat_seek_file(inputContext.get(), clock, 0, start, start, AVSEEK_FLAG_BACKWARD);
    if (code < 0) {
        SetLastError(code);
        Fail("Can't seek to position in input file: stream[" + std::to_string(clock) + "] position[" +
                 std::to_string(start) + "]",
             5);
    }
}

void FFmpegRemuxer::OpenOutput() {
    AVFormatContext* out = outputContext->context;
    av_dump_format(out, 0, outputPath.c_str(), 1);
    if (out->oformat->flags & AVFMT_NOFILE) return;
    // Only a file this task made may be removed when it fails; one that was there is the user's.
    std::error_code error;
    const bool existed =
        std::filesystem::symlink_status(std::filesystem::u8path(outputPath), error).type() !=
        std::filesystem::file_type::not_found;
    int code = avio_open(&out->pb, outputPath.c_str(), AVIO_FLAG_READ_WRITE);
    if (code < 0) {
        SetLastError(code);
        Fail("Could not open output file[avio_open] '" + outputPath, utils::FFmpegException::OutputFileNotOpened);
    }
    outputContext->created = !existed;
    code = avformat_write_header(out, nullptr);
    if (code < 0) {
        SetLastError(code);
        Fail("Error occurred when opening output file[avformat_write_header]", utils::FFmpegException::HeaderNotWritten);
    }
    Fail("Success create and write header in output file " + outputPath, 0);
}

void FFmpegRemuxer::CopyPackets(const ExportTask& task, const RemuxInput& input) {
    AVFormatContext* in = inputContext.get();
    AVFormatContext* out = outputContext->context;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();

    // Progress and cancel go by the time of this stream.
    const int32_t clock = ClockStream();
    const int64_t windowMs = std::max<int64_t>(input.to - input.from, 1);
    int64_t reportedMs = 0;
    double reported = 0.0;
    int packetsRead = 0;
    int64_t clockPacketsWritten = 0;

    const auto typeOf = [&](int32_t outIndex) { return out->streams[outIndex]->codecpar->codec_type; };
    const auto allDone = [&] {
        bool anyTimed = false;
        bool videoDone = true;
        bool allTimedDone = true;
        for (const auto& [outIndex, state] : streamStates) {
            const AVMediaType type = typeOf(outIndex);
            if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
            anyTimed = true;
            if (state.state != Finished) allTimedDone = false;
            if (type == AVMEDIA_TYPE_VIDEO && state.state != Finished) videoDone = false;
        }
        // Subtitles end with the video.
        bool anyVideo = false;
        for (const auto& [outIndex, state] : streamStates) anyVideo |= typeOf(outIndex) == AVMEDIA_TYPE_VIDEO;
        if (anyVideo && videoDone)
            for (auto& [outIndex, state] : streamStates)
                if (typeOf(outIndex) == AVMEDIA_TYPE_SUBTITLE) state.state = Finished;
        return anyTimed && allTimedDone;
    };

    for (;;) {
        // Counted round, so a file of billions of packets cannot overflow it.
        if (++packetsRead == kPacketsPerInterruptionPoint) {
            packetsRead = 0;
            boost::this_thread::interruption_point();
        }
        const int code = av_read_frame(in, packet.get());
        if (code < 0) {
            SetLastError(code);
            if (code == AVERROR_EOF) {
                HALVIK_LOG_INFO("FFMPEG.Failed read frame[av_read_frame]:%s", lastErrorText.c_str());
                lastErrorText.clear();
                lastErrorCode = 0;
            } else {
                Fail("Failed read frame[av_read_frame]", 5);
            }
            break;
        }
        const int32_t inIndex = packet->stream_index;
        const auto mapped = streamMap.find(inIndex);
        const auto stateIt = mapped == streamMap.end() ? streamStates.end() : streamStates.find(mapped->second);
        if (stateIt != streamStates.end() && stateIt->second.state != Finished) {
            StreamState& state = stateIt->second;
            const int64_t time = PacketTime(*packet);
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            const AVStream* inStream = in->streams[inIndex];
            if (key && time != AV_NOPTS_VALUE && time >= state.end) {
                state.state = Finished;
            } else if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                // A packet the demuxer could not read whole (a file cut short) would not decode;
                // the pictures after it need a new key frame.
                HALVIK_LOG_WARNING("FFMPEG.Corrupt packet of input stream[%d] dropped", inIndex);
                if (typeOf(mapped->second) == AVMEDIA_TYPE_VIDEO) state.state = Waiting;
            } else if (EndsBeforeStart(*packet, state.start, typeOf(mapped->second))) {
                // Audio and titles that the seek brought in from before the period would move the
                // whole file's time line.
            } else if (typeOf(mapped->second) != AVMEDIA_TYPE_VIDEO || key || state.state == Writing) {
                state.state = Writing;
                if (inIndex == clock && time != AV_NOPTS_VALUE) {
                    int64_t offset = 0;
                    if (__builtin_sub_overflow(time, state.start, &offset) || offset < 0) offset = 0;
                    const int64_t positionMs = StreamToMs(offset, inStream->time_base);
                    if (positionMs - reportedMs >= kProgressStepMs) {
                        const double share =
                            std::min(kCopyShare - reported, kCopyShare * double(positionMs - reportedMs) / double(windowMs));
                        reportedMs = positionMs;
                        if (share > 0) {
                            reported += share;
                            ShareDone(share, task);
                        }
                        boost::this_thread::interruption_point();
                    }
                }
                WritePacket(packet.get(), inStream);
                if (inIndex == clock) ++clockPacketsWritten;
            }
        }
        av_packet_unref(packet.get());
        if (allDone()) break;
    }
    // A file that ends before the period leaves a header without pictures: nothing was exported.
    if (clockPacketsWritten == 0)
        throw ExportFailure(ExportNothingFound, kExportValueNotFound,
                            "FFMPEG.No packet of '" + std::string(in->url ? in->url : "") + "' in the period");
    // The last share is the last interruption point: a cancel that comes after it finds the file
    // complete and kept, and must not be reported as a cancel.
    ShareDone(kCopyShare - reported, task);
    FinishOutput();
}

void FFmpegRemuxer::WritePacket(AVPacket* packet, const AVStream* inputStream) {
    const auto mapped = streamMap.find(packet->stream_index);
    if (mapped == streamMap.end())
        Fail("Error find stream in streamMapping, streamIndex[" + std::to_string(packet->stream_index) + "])",
             utils::FFmpegException::PacketNotWritten);
    const int64_t start = streamStates[mapped->second].start;
    const AVStream* outStream = outputContext->context->streams[mapped->second];
    packet->stream_index = mapped->second;
    packet->pts = ShiftAndRescale(packet->pts, start, inputStream->time_base, outStream->time_base);
    packet->dts = ShiftAndRescale(packet->dts, start, inputStream->time_base, outStream->time_base);
    packet->duration = av_rescale_q(packet->duration, inputStream->time_base, outStream->time_base);
    packet->pos = -1;
    int code = av_interleaved_write_frame(outputContext->context, packet);
    // A failed write of the buffered file (a full disk) shows only in the I/O context.
    const AVIOContext* file = outputContext->context->pb;
    if (code >= 0 && file && file->error < 0) code = file->error;
    if (code < 0) {
        SetLastError(code);
        Fail("Error muxing packet[av_interleaved_write_frame], streamIndex[" + std::to_string(packet->stream_index) +
                 "])",
             utils::FFmpegException::PacketNotWritten);
    }
}

void FFmpegRemuxer::FinishOutput() {
    if (!outputContext || outputContext->kept) return;
    // A trailer or a last flush that fails leaves a broken file: that is a failure, not a success.
    int code = av_write_trailer(outputContext->context);
    if (code < 0) {
        SetLastError(code);
        Fail("Error writing trailer[av_write_trailer]", utils::FFmpegException::PacketNotWritten);
    }
    code = outputContext->CloseFile();
    if (code < 0) {
        SetLastError(code);
        Fail("Error closing output file[avio_closep] '" + outputPath, utils::FFmpegException::PacketNotWritten);
    }
    outputContext->kept = true;
}

void FFmpegRemuxer::SetLastError(int code) {
    char text[1024] = {};
    av_strerror(code, text, sizeof text);
    lastErrorText = text;
    lastErrorCode = code;
}

void FFmpegRemuxer::Fail(const std::string& message, int32_t kind) {
    const std::string text = "FFMPEG." + message + ":" + lastErrorText;
    const int32_t code = lastErrorCode;
    lastErrorText.clear();
    lastErrorCode = 0;
    if (kind != 0 && kind != 5) throw utils::FFmpegException(text, code, kind);
    if (kind == 0)
        HALVIK_LOG_INFO("%s", text.c_str());
    else
        HALVIK_LOG_WARNING("%s", text.c_str());
}

}  // namespace Storage
