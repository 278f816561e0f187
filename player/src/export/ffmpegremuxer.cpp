#include "player/src/export/ffmpegremuxer.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/thread/thread.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "log/halviklogger.h"
#include "platform/files/atomic_file.h"
#include "platform/files/output_landing.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegexception.h"
#include "player/src/video/ffmpegfileio.h"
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

// ms -> stream time base, rounded down: the frame on screen at the start of the period begins at
// or before it, and rounding up would leave that frame out.
int64_t MsToStreamDown(int64_t ms, AVRational timeBase) {
    return av_rescale_q_rnd(ms, AVRational{1, 1000}, timeBase,
                            static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

// Windows ERROR_FILE_INVALID: the file was altered from outside while it was in use.
constexpr int32_t kValueFileChanged = 1006;
// Packets waiting for a decoding time; a stream that never gives one is not held without end.
constexpr std::size_t kMaxHeldPackets = 1024;
// Seeks back from a key frame shown after the start; packets read to find that key frame.
constexpr int kMaxSeekAttempts = 4;
constexpr int kPacketsToFindAKeyFrame = 512;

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
    // The landing file, a member, goes after this: an unpublished temporary is removed then.
    ~Output() {
        CloseFile();
        avformat_free_context(context);
    }

    int CloseFile() {
        if (!context || !context->pb || (context->oformat->flags & AVFMT_NOFILE)) return 0;
        if (!io) return avio_closep(&context->pb);
        const int code = io->Flush();
        context->pb = nullptr;
        io.reset();
        return code;
    }

    AVFormatContext* context;
    std::string path;
    std::optional<linuxhost::LandingFile> landing;
    std::unique_ptr<FFmpegFileIo> io;  // writes through the landing file's descriptor
    bool kept = false;
};

void FFmpegRemuxer::InputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

FFmpegRemuxer::FFmpegRemuxer() = default;
FFmpegRemuxer::~FFmpegRemuxer() = default;

std::string FFmpegRemuxer::Remux(const ExportTask& task, const std::string& inputFile, const RemuxInput& input,
                                 const std::string& path) {
    struct ResetAtEnd {
        FFmpegRemuxer& remuxer;
        ~ResetAtEnd() { remuxer.Reset(); }
    } resetAtEnd{*this};
    Reset();

    // What the input is before it is opened: the output must never be it, and it must be the
    // same when the copy ends.
    int identityError = 0;
    const std::optional<linuxhost::FileIdentity> identity = linuxhost::IdentityOf(inputFile, identityError);
    if (!identity) {
        SetLastError(AVERROR(identityError));
        throw ExportFailure(ExportFailed, ExportValueOf(std::error_code(identityError, std::generic_category())),
                            "FFMPEG.Can't open input file '" + inputFile + "':" + lastErrorText);
    }
    int outputError = 0;
    const auto existing = linuxhost::IdentityOf(path, outputError);
    if (existing && existing->SameFile(*identity))
        throw ExportFailure(ExportSamePath, kExportValueSameDrive,
                            "FFMPEG.The output file '" + path + "' is the source file '" + inputFile + "'");
    inputPath = inputFile;
    inputIdentity = *identity;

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
    return writtenPath;
}

void FFmpegRemuxer::Reset() {
    for (auto& [index, queue] : held)
        for (AVPacket* packet : queue) av_packet_free(&packet);
    held.clear();
    inputPath.clear();
    inputIdentity = {};
    writtenPath.clear();
    streamMap.clear();
    streamStates.clear();
    pickedVideo = -1;
    outputPath.clear();
    outputContext.reset();
    inputContext.reset();
    inputIo.reset();
    inputFd.Reset();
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
    // Our own context: the playing source's context belongs to the player's thread. The file is
    // opened as every archive reader opens it, read-only without moving its access time.
    linuxhost::UniqueFd fd = linuxhost::OpenForReading(inputFile);
    if (!fd) {
        const int error = errno;
        SetLastError(AVERROR(error));
        throw ExportFailure(ExportFailed, ExportValueOf(std::error_code(error, std::generic_category())),
                            "FFMPEG.Can't open input file '" + inputFile + "':" + lastErrorText);
    }
    std::unique_ptr<FFmpegFileIo> io = FFmpegFileIo::ForReading(fd.Get());
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    if (!context) throw std::bad_alloc();
    context->pb = io->Context();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    inputFd = std::move(fd);
    inputIo = std::move(io);
    // The name still lets the format be told by its extension; on failure the context is freed.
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
        state.start = MsToStreamDown(input.from, timeBase);
        state.end = MsToStream(input.to, timeBase);
        AVRational rate = inStream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = inStream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            state.frameDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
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
    AVFormatContext* in = inputContext.get();
    const bool video = in->streams[clock]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Some containers find key frames by decoding time, and the key frame found may be shown after
    // the start: then an earlier one is sought, so that the picture on screen at the start is the
    // first one copied.
    int64_t target = start;
    for (int attempt = 0;; ++attempt) {
        const int code = avformat_seek_file(in, clock, 0, target, target, AVSEEK_FLAG_BACKWARD);
        if (code < 0) {
            SetLastError(code);
            Fail("Can't seek to position in input file: stream[" + std::to_string(clock) + "] position[" +
                     std::to_string(target) + "]",
                 5);
            return;
        }
        if (!video || attempt == kMaxSeekAttempts || target <= 0) return;
        int64_t shown = AV_NOPTS_VALUE;
        int64_t decoded = AV_NOPTS_VALUE;
        FirstKeyFrame(clock, shown, decoded);
        if (shown == AV_NOPTS_VALUE || shown <= start) {
            // Back to where the key frame is, for the copy.
            const int again = avformat_seek_file(in, clock, 0, target, target, AVSEEK_FLAG_BACKWARD);
            if (again < 0) {
                SetLastError(again);
                Fail("Can't seek to position in input file: stream[" + std::to_string(clock) + "] position[" +
                         std::to_string(target) + "]",
                     5);
            }
            return;
        }
        const int64_t before = decoded != AV_NOPTS_VALUE ? std::min(decoded, shown) : shown;
        target = std::max<int64_t>(0, std::min(target, before) - 1);
    }
}

void FFmpegRemuxer::FirstKeyFrame(int32_t stream, int64_t& pts, int64_t& dts) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    for (int read = 0; read < kPacketsToFindAKeyFrame; ++read) {
        if (av_read_frame(inputContext.get(), packet.get()) < 0) return;
        const bool found = packet->stream_index == stream && (packet->flags & AV_PKT_FLAG_KEY);
        if (found) {
            pts = packet->pts;
            dts = packet->dts;
        }
        av_packet_unref(packet.get());
        if (found) return;
    }
}

void FFmpegRemuxer::OpenOutput() {
    AVFormatContext* out = outputContext->context;
    av_dump_format(out, 0, outputPath.c_str(), 1);
    if (out->oformat->flags & AVFMT_NOFILE) return;
    // The file is written under a temporary name of its own, made here and nowhere else, and
    // takes its name only when whole; no existing file is ever opened for writing.
    int landingError = 0;
    std::optional<linuxhost::LandingFile> landing =
        linuxhost::LandingFile::Create(std::filesystem::u8path(outputPath), landingError);
    if (!landing) {
        SetLastError(AVERROR(landingError));
        Fail("Could not open output file[avio_open] '" + outputPath, utils::FFmpegException::OutputFileNotOpened);
    }
    std::unique_ptr<FFmpegFileIo> io = FFmpegFileIo::ForWriting(landing->Fd());
    if (!io) throw std::bad_alloc();
    out->pb = io->Context();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    outputContext->landing = std::move(landing);
    outputContext->io = std::move(io);
    int code = avformat_write_header(out, nullptr);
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
                // What waited for a decoding time belongs before the end.
                WriteHeld(inIndex, packet->dts, state);
                state.state = Finished;
            } else if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                // A packet the demuxer could not read whole (a file cut short) would not decode;
                // the pictures after it need a new key frame.
                HALVIK_LOG_WARNING("FFMPEG.Corrupt packet of input stream[%d] dropped", inIndex);
                if (typeOf(mapped->second) == AVMEDIA_TYPE_VIDEO) {
                    WriteHeld(inIndex, AV_NOPTS_VALUE, state);
                    state.state = Waiting;
                }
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
                if (typeOf(mapped->second) == AVMEDIA_TYPE_VIDEO) {
                    HoldOrWrite(packet.get(), inStream, state);
                } else {
                    WritePacket(packet.get(), inStream);
                    ++state.written;
                }
            }
        }
        av_packet_unref(packet.get());
        if (allDone()) break;
    }
    WriteHeldAtEnd();
    // A file that ends before the period leaves a header without pictures: nothing was exported.
    if (streamStates[streamMap[clock]].written == 0)
        throw ExportFailure(ExportNothingFound, kExportValueNotFound,
                            "FFMPEG.No packet of '" + std::string(in->url ? in->url : "") + "' in the period");
    // The last share is the last interruption point: a cancel that comes after it finds the file
    // complete and kept, and must not be reported as a cancel.
    ShareDone(kCopyShare - reported, task);
    FinishOutput();
}

void FFmpegRemuxer::HoldOrWrite(AVPacket* packet, const AVStream* inputStream, StreamState& state) {
    const int32_t inIndex = packet->stream_index;
    std::deque<AVPacket*>& queue = held[inIndex];
    if (packet->dts == AV_NOPTS_VALUE) {
        if (queue.size() >= kMaxHeldPackets) {
            HALVIK_LOG_WARNING("FFMPEG.Input stream[%d] gives no decoding times; waiting for a key frame", inIndex);
            for (AVPacket* old : queue) av_packet_free(&old);
            queue.clear();
            state.state = Waiting;
            return;
        }
        AVPacket* kept = av_packet_alloc();
        if (!kept) throw std::bad_alloc();
        av_packet_move_ref(kept, packet);
        queue.push_back(kept);
        return;
    }
    if (!queue.empty()) WriteHeld(inIndex, packet->dts, state);
    // A packet whose time does not follow the last one written cannot be muxed; the pictures after
    // a dropped one need a new key frame.
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (state.state == Waiting && !key) return;
    if (packet->dts <= state.lastDts || (packet->pts != AV_NOPTS_VALUE && packet->dts > packet->pts)) {
        HALVIK_LOG_WARNING("FFMPEG.Packet of input stream[%d] out of decoding order dropped", inIndex);
        state.state = Waiting;
        return;
    }
    state.state = Writing;
    state.lastDts = packet->dts;
    WritePacket(packet, inputStream);
    ++state.written;
}

void FFmpegRemuxer::WriteHeld(int32_t inIndex, int64_t nextDts, StreamState& state) {
    const auto found = held.find(inIndex);
    if (found == held.end() || found->second.empty()) return;
    std::deque<AVPacket*> queue = std::move(found->second);
    found->second.clear();
    struct FreeAll {
        std::deque<AVPacket*>& packets;
        ~FreeAll() {
            for (AVPacket* packet : packets) av_packet_free(&packet);
        }
    } freeAll{queue};

    const auto durationOf = [&](const AVPacket* packet) {
        return packet->duration > 0 ? packet->duration : state.frameDuration;
    };
    // Each held packet's time: counted back from the first packet that came with one, as the
    // frames are evenly spaced; at the end of the input, counted on from the last written one.
    std::vector<int64_t> times(queue.size());
    if (nextDts != AV_NOPTS_VALUE) {
        int64_t t = nextDts;
        for (std::size_t i = queue.size(); i-- > 0;) {
            t -= durationOf(queue[i]);
            times[i] = t;
        }
    } else {
        int64_t t = state.lastDts;
        if (t == INT64_MIN) {
            // Nothing written yet: the earliest picture, less the frames held back for reordering.
            int64_t earliest = INT64_MAX;
            for (const AVPacket* packet : queue)
                if (packet->pts != AV_NOPTS_VALUE) earliest = std::min(earliest, packet->pts);
            if (earliest == INT64_MAX) earliest = 0;
            const AVStream* stream = inputContext->streams[inIndex];
            t = earliest - (stream->codecpar->video_delay + 1) * state.frameDuration;
        }
        for (std::size_t i = 0; i < queue.size(); ++i) {
            t += i == 0 ? state.frameDuration : durationOf(queue[i - 1]);
            times[i] = t;
        }
    }
    const AVStream* inStream = inputContext->streams[inIndex];
    for (std::size_t i = 0; i < queue.size(); ++i) {
        AVPacket* packet = queue[i];
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const bool sound = times[i] > state.lastDts && (packet->pts == AV_NOPTS_VALUE || times[i] <= packet->pts);
        if (!sound || (state.state == Waiting && !key)) {
            if (state.state != Waiting)
                HALVIK_LOG_WARNING("FFMPEG.Packet of input stream[%d] without a sound decoding time dropped", inIndex);
            state.state = Waiting;
            continue;
        }
        packet->dts = times[i];
        state.state = Writing;
        state.lastDts = times[i];
        WritePacket(packet, inStream);
        ++state.written;
    }
}

void FFmpegRemuxer::WriteHeldAtEnd() {
    for (auto& [inIndex, queue] : held) {
        if (queue.empty()) continue;
        const auto mapped = streamMap.find(inIndex);
        if (mapped == streamMap.end()) continue;
        StreamState& state = streamStates[mapped->second];
        if (state.state != Finished) WriteHeld(inIndex, AV_NOPTS_VALUE, state);
    }
}

void FFmpegRemuxer::CheckInputUnchanged() {
    // A source that grew, shrank or was rewritten while it was read gives a file that is not the
    // period asked for, and must not be reported as one.
    int error = 0;
    const std::optional<linuxhost::FileIdentity> now = linuxhost::IdentityOf(inputPath, error);
    if (now && now->Unchanged(inputIdentity)) return;
    throw ExportFailure(ExportFailed, kValueFileChanged,
                        "FFMPEG.The source file '" + inputPath + "' changed while it was exported");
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
    CheckInputUnchanged();
    writtenPath = outputPath;
    if (outputContext->landing) {
        std::filesystem::path written;
        int error = 0;
        if (!outputContext->landing->Publish(written, error, true)) {
            // Put in place but not made durable is not a success either; what is not whole goes.
            std::error_code ignored;
            if (!written.empty()) std::filesystem::remove(written, ignored);
            const std::error_code code(error, std::generic_category());
            if (error == ENOSPC)
                throw ExportFailure(ExportDiskFull, kExportValueDiskFull,
                                    "FFMPEG.Could not put the output file in place '" + outputPath + "':" + code.message());
            throw ExportFailure(ExportFileSystemError, ExportValueOf(code),
                                "FFMPEG.Could not put the output file in place '" + outputPath + "':" + code.message());
        }
        writtenPath = written.string();
        if (writtenPath != outputPath)
            HALVIK_LOG_INFO("FFMPEG.'%s' exists; the export was written as '%s'", outputPath.c_str(), writtenPath.c_str());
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
