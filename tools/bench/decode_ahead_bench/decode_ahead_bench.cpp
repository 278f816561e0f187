// decode_ahead_bench: 1080p25 H.264 archive channels read as the player reads them (the archive
// source: the channel reader inside the decode-ahead source), each frame then converted to 32-bit
// pixels as a player's pin does, beside
// ffmpeg -threads 1 -i clip.h264 -pix_fmt bgra -f null - on one camera's H.264 taken out of its
// record files.
//   - Processor time per frame, user and system (every thread of the process; ffmpeg -benchmark's
//     utime + stime), reading 1 and 16 channels as fast as they go; the median of three runs.
//     Ratios are against one ffmpeg alone; 16 ffmpeg processes at once are shown beside it, for
//     what a busy machine does to every decoder.
//   - Underruns at rate 1: every channel asks for its next frame each 40 ms; an underrun is a
//     frame that was not decoded yet when asked for. Counted at decode-ahead depth 3 and 5.
// The archive is make_test_archive's barcode pattern: 16 cameras, each two records of half the
// seconds asked for, at 09:00 and 09:30 (a file boundary and a gap on the way). It is made in the
// work folder and reused from there, or given with --archive (with its manifest.json).
// A second line reads the same clip's packets from memory, without the archive reader, to show
// what reading the archive adds.
//
// usage: decode_ahead_bench [--seconds N] [--archive DIR] [--fixtures DIR]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fsimplementation/sentarafilesystem.h"
#include "misc/files/properties.h"
#include "misc/time/tss.h"
#include "platform/files/folders.h"
#include "platform/text/text_convert.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/settings/playeroptions.h"
#include "player/src/video/archivesource.h"
#include "player/src/video/decompressedvideosource.h"
#include "player/src/video/decompressorregistry.h"
#include "player/src/video/playerutils.h"
#include "render/mediasample.h"
#include "tools/bench/common/bench_ffmpeg.h"
#include "tools/bench/common/bench_timing.h"
#include "tools/codec_probe/packet_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

constexpr int kFps = 25;
constexpr int64_t kStepMs = 1000 / kFps;
constexpr int kCameras = 16;
constexpr std::size_t kHeader = 52;  // bytes of a record file's frame header; the payload size is at 48
constexpr int64_t kMemoryStart = 1700000000000;  // the first in-memory frame's time

// One channel's compressed frames, shared read-only between channels.
class MemorySource : public filters::IVideoSource {
public:
    explicit MemorySource(const std::vector<VideoFramePtr>& frames) : m_frames(frames) {
        m_intervals.push_back({kMemoryStart, kStepMs * static_cast<int64_t>(frames.size())});
    }
    const std::wstring& GetName() const override { return m_name; }
    const std::wstring& GetId() const override { return m_name; }
    const filters::Intervals& GetIntervals() const override { return m_intervals; }
    int64_t GetCurrentTime() override { return kMemoryStart + kStepMs * static_cast<int64_t>(m_nIndex); }
    int64_t GetNextTime() override { return GetCurrentTime() + kStepMs; }
    VideoFrame* GetCurrentFrame() override { return m_frames[m_nIndex].get(); }
    VideoFrame* NextFrame() override {
        if (m_nIndex + 1 >= m_frames.size()) return nullptr;
        return m_frames[++m_nIndex].get();
    }
    VideoFrame* PrevFrame() override { return m_nIndex ? m_frames[--m_nIndex].get() : nullptr; }
    void Seek(int64_t t) override {
        m_nIndex = static_cast<std::size_t>(
            std::clamp<int64_t>((t - kMemoryStart) / kStepMs, 0, static_cast<int64_t>(m_frames.size()) - 1));
    }
    bool IsEnd() override { return m_nIndex + 1 >= m_frames.size(); }
    Storage::IPlayInfo* GetPlayInfo() override { return nullptr; }
    bool IsWatermarked() override { return false; }
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void UpdateTitles() override {}
    const CameraSettings& GetCameraSettings() const override { return m_camera; }
    const filters::FrameInfo* GetFrameInfo() override { return nullptr; }
    int32_t GetTimeZone() const override { return 0; }

private:
    const std::vector<VideoFramePtr>& m_frames;
    std::size_t m_nIndex = 0;
    filters::Intervals m_intervals;
    std::wstring m_name = L"bench";
    CameraSettings m_camera;
};

// A 32-bit picture in memory, as a sample that does not take planes.
class MemorySample : public render::IMediaSample {
public:
    uint8_t* LockBuffer(const QSize& size, int& pitch, bool) override {
        pitch = size.width() * 4;
        m_pixels.resize(static_cast<std::size_t>(pitch) * size.height());
        return m_pixels.data();
    }
    void UnlockBuffer() override {}
    void SetTime(int64_t t) override { m_nTime = t; }
    int64_t GetTime() const override { return m_nTime; }
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void SetWatermarked(bool) override {}
    bool AcceptFrame(VideoFramePtr) override { return false; }
    bool TakesPlanes() const override { return false; }
    void SetTimeZone(int) override {}
    int GetTimeZone() const override { return 0; }

private:
    std::vector<uint8_t> m_pixels;
    int64_t m_nTime = 0;
};

struct Counts {
    std::atomic<long> frames{0};
    std::atomic<long> underruns{0};
    std::atomic<long> missing{0};
    std::mutex mutex;
    double worstWaitMs = 0;  // the longest a paced reader waited for a frame that was due
};

// One player's reading: seek to the start, then every frame to the end; paced at 25 fps when
// `paced`, counting the frames that were not ready when due.
void ReadChannel(const std::shared_ptr<filters::IVideoSource>& source, bool paced, Clock::time_point start,
                 Counts& counts) {
    auto* ahead = dynamic_cast<filters::DecompressedVideoSource*>(source.get());
    filters::Decoder decoder;
    MemorySample sample;
    const filters::Intervals& intervals = source->GetIntervals();
    if (intervals.empty()) return;
    source->Seek(intervals.front().start);
    // Give the source its first frames before the clock starts, as a player's first seek does.
    VideoFrame* frame = source->GetCurrentFrame();
    double worst = 0;
    for (std::size_t k = 0; frame; ++k) {
        if (!decoder.DecodeToSample(frame, &sample, false, QSize(-1, -1))) ++counts.missing;
        ++counts.frames;
        if (source->IsEnd()) break;
        if (paced) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(kStepMs * static_cast<int64_t>(k + 1)));
            if (ahead && ahead->Queued() < 2) ++counts.underruns;
            const auto asked = Clock::now();
            frame = source->NextFrame();
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        } else {
            frame = source->NextFrame();
        }
    }
    std::lock_guard<std::mutex> lock(counts.mutex);
    counts.worstWaitMs = std::max(counts.worstWaitMs, worst);
}

struct Result {
    double cpuMsPerFrame = 0;
    double fpsPerChannel = 0;
    long frames = 0;
    long underruns = 0;
    long missing = 0;
    double worstWaitMs = 0;
};

// Makes channel `index`'s source at decode-ahead depth `depth`.
using SourceMaker = std::function<std::shared_ptr<filters::IVideoSource>(int index, int depth)>;

Result Run(const SourceMaker& make, int channels, int depth, bool paced) {
    Counts counts;
    const double cpu = CpuSeconds();
    const auto wall = Clock::now();
    std::vector<std::shared_ptr<filters::IVideoSource>> sources;
    for (int c = 0; c < channels; ++c) sources.push_back(make(c, depth));
    const auto start = Clock::now() + std::chrono::milliseconds(500);
    std::vector<std::thread> readers;
    for (const auto& source : sources)
        readers.emplace_back([&, source] { ReadChannel(source, paced, start, counts); });
    for (auto& reader : readers) reader.join();
    sources.clear();  // the decode threads end inside the measure
    Result result;
    result.frames = counts.frames;
    result.underruns = counts.underruns;
    result.missing = counts.missing;
    result.worstWaitMs = counts.worstWaitMs;
    result.cpuMsPerFrame = 1000.0 * (CpuSeconds() - cpu) / std::max(1L, result.frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - wall).count() - (paced ? 0.5 : 0.0);
    result.fpsPerChannel = result.frames / std::max(1e-3, seconds) / channels;
    return result;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The utime + stime of ffmpeg -benchmark's output; -1 when it is not there.
double CpuOfBenchmarkLine(const std::string& out) {
    const double user = bench::BenchmarkSeconds(out, "utime=");
    const double system = bench::BenchmarkSeconds(out, "stime=");
    return user < 0 || system < 0 ? -1 : user + system;
}

struct PipeCloser {
    void operator()(FILE* pipe) const { ::pclose(pipe); }
};
using Pipe = std::unique_ptr<FILE, PipeCloser>;

// ffmpeg's user and system time decoding the clip's first `frames` frames, `copies` processes at
// once (a total over them); -1 when one gave none.
double FfmpegCpu(const std::string& clip, std::size_t frames, int copies = 1) {
    const std::string command = bench::FfmpegBenchmarkCommand("-i " + Quoted(clip) + " -frames:v " +
                                                              std::to_string(frames) + " -pix_fmt bgra -f null -");
    std::vector<Pipe> pipes;
    for (int i = 0; i < copies; ++i)
        if (FILE* pipe = ::popen(command.c_str(), "r")) pipes.emplace_back(pipe);
    double total = pipes.size() == static_cast<std::size_t>(copies) ? 0 : -1;
    for (Pipe& pipe : pipes) {
        const std::string out = bench::ReadAll(pipe.get());
        pipe.reset();
        const double cpu = CpuOfBenchmarkLine(out);
        total = total < 0 || cpu < 0 ? -1 : total + cpu;
    }
    return total;
}

// The median of three ffmpeg runs (the machine may be busy).
double FfmpegCpuMedian(const std::string& clip, std::size_t frames, int copies = 1) {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(FfmpegCpu(clip, frames, copies));
    return bench::Median(runs);
}

// The run of the median processor time per frame out of three.
Result MedianRun(const SourceMaker& make, int channels, int depth) {
    std::vector<Result> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(Run(make, channels, depth, false));
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.cpuMsPerFrame < b.cpuMsPerFrame; });
    return runs[1];
}

// The barcode archive in `folder`, written by make_test_archive (beside this program) unless its
// manifest is there from an earlier run.
bool MakeArchive(const std::string& folder, int seconds, std::string& error) {
    if (std::filesystem::exists(folder + "/manifest.json")) return true;
    std::filesystem::remove_all(folder);
    const std::string maker = linuxhost::ProgramFolder() + "/make_test_archive";
    const int perRecord = std::max(2, seconds * kFps / 2);
    const std::string command = Quoted(maker) + " --out " + Quoted(folder) +
                                " --tz UTC --start '2026-09-02 09:00:00' --pattern barcode --size 1920x1080"
                                " --fps 25 --codec h264 --gop 25 --cameras " + std::to_string(kCameras) +
                                " --hours 1 --files-per-hour 2 --file-frames " + std::to_string(perRecord);
    std::printf("writing %s ...\n", folder.c_str());
    std::fflush(stdout);
    const auto begun = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(folder);
        error = "make_test_archive failed: " + command;
        return false;
    }
    std::printf("  written in %.1f s\n", std::chrono::duration<double>(Clock::now() - begun).count());
    return true;
}

struct Record {
    std::string path;
    int64_t begin = 0;
    std::size_t frames = 0;
};

// The record files of the manifest's first camera, in time order.
bool FirstCameraRecords(const std::string& archive, std::string& camera, std::vector<Record>& records,
                        std::string& error) {
    std::ifstream in(archive + "/manifest.json");
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("cameras") || !doc["cameras"].is_object() || doc["cameras"].empty()) {
        error = archive + "/manifest.json lists no cameras";
        return false;
    }
    if (doc.value("codec", std::string()) != "h264") {
        error = archive + " is no H.264 archive";
        return false;
    }
    long lowest = -1;
    for (const auto& [key, rows] : doc["cameras"].items()) {
        const long number = std::atol(key.c_str());
        if (lowest < 0 || number < lowest) {
            lowest = number;
            camera = key;
        }
    }
    for (const auto& row : doc["cameras"][camera]) {
        Record record;
        record.path = archive + "/" + row.at("path").get<std::string>();
        record.begin = row.at("begin").get<int64_t>();
        const int64_t end = row.at("end").get<int64_t>();
        record.frames = row.contains("frames") ? row["frames"].size()
                                               : static_cast<std::size_t>((end - record.begin) / kStepMs + 1);
        records.push_back(record);
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.begin < b.begin; });
    return true;
}

uint32_t Le32(const std::vector<char>& data, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(data[at + i]);
    return value;
}

// The camera's H.264 as one elementary stream: every frame's payload without the archive's
// trailer (a key-flag byte and "H264"), in record order.
bool ExtractClip(const std::vector<Record>& records, const std::string& clip, std::size_t& frames,
                 std::string& error) {
    std::ofstream out(clip, std::ios::binary | std::ios::trunc);
    frames = 0;
    for (const Record& record : records) {
        std::ifstream in(record.path, std::ios::binary);
        const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        for (std::size_t n = 0; n < record.frames; ++n) {
            if (at + kHeader > data.size() || Le32(data, at) != 0) {
                error = record.path + ": no frame record at " + std::to_string(at);
                return false;
            }
            const std::size_t size = Le32(data, at + 48);
            if (size < 5 || at + kHeader + size > data.size() ||
                std::string(&data[at + kHeader + size - 4], 4) != "H264") {
                error = record.path + ": frame at " + std::to_string(at) + " holds no H.264 payload";
                return false;
            }
            out.write(&data[at + kHeader], static_cast<std::streamsize>(size - 5));
            at += kHeader + size;
            ++frames;
        }
    }
    out.close();
    if (!out) {
        error = "cannot write " + clip;
        return false;
    }
    return true;
}

// The clip's packets as archive frames, one every 40 ms from kMemoryStart.
bool MemoryFrames(const std::string& clip, std::vector<VideoFramePtr>& frames, std::string& error) {
    codecprobe::Stream stream;
    if (!codecprobe::ReadStream(clip, stream, error)) return false;
    std::string tag;
    bool flagByte = false;
    codecprobe::TrailerOf("H264", tag, flagByte);
    for (std::size_t n = 0; n < stream.packets.size(); ++n) {
        VideoFramePtr frame = codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n));
        const int64_t t = kMemoryStart + kStepMs * static_cast<int64_t>(n);
        frame->m_nTimeMs = t;
        CalendarTime::FromMilliseconds(frame->m_tssTime, static_cast<uint64_t>(t) + CalendarTime::kUnixEpochMs);
        frame->m_nWidth = stream.width;
        frame->m_nHeight = stream.height;
        frames.push_back(frame);
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: decode_ahead_bench [--seconds N] [--archive DIR] [--fixtures DIR]\n"
                 "  --seconds N     seconds of video a camera in the archive made (default 20, from 2)\n"
                 "  --archive DIR   read this barcode H.264 archive of make_test_archive (with its manifest.json)\n"
                 "  --fixtures DIR  work folder kept between runs (archive, clip, settings); default a\n"
                 "                  temporary one, removed at the end\n");
    return 2;
}

int Bench(const std::string& folder, const std::string& archive) {
    // The archive opened as the player opens it.
    QApplicationSettings& settings = QApplicationSettings::instance();
    PlayerOptions options;
    options.source = std::filesystem::absolute(archive).string();
    settings.ApplyOptions(options);
    SourceConfiguration configuration(options);
    const std::shared_ptr<Storage::ISentaraFileSystem> fileSystem = configuration.GetFileSystem();
    if (!fileSystem) {
        std::fprintf(stderr, "decode_ahead_bench: cannot open %s: %s\n", archive.c_str(),
                     configuration.OpenError().c_str());
        return 1;
    }
    std::vector<std::string> ids;
    fileSystem->GetChannelIds(ids);
    std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return std::atol(a.c_str()) != std::atol(b.c_str()) ? std::atol(a.c_str()) < std::atol(b.c_str()) : a < b;
    });
    if (ids.empty()) {
        std::fprintf(stderr, "decode_ahead_bench: %s has no channels\n", archive.c_str());
        return 1;
    }

    std::string camera, error;
    std::vector<Record> records;
    std::size_t clipFrames = 0;
    const std::string clip = folder + "/clip.h264";
    std::vector<VideoFramePtr> memory;
    if (!FirstCameraRecords(archive, camera, records, error) || !ExtractClip(records, clip, clipFrames, error) ||
        !MemoryFrames(clip, memory, error)) {
        std::fprintf(stderr, "decode_ahead_bench: %s\n", error.c_str());
        return 1;
    }
    // The single channel is the camera whose H.264 ffmpeg decodes.
    const auto first = std::find(ids.begin(), ids.end(), camera);
    if (first != ids.end()) std::rotate(ids.begin(), first, first + 1);

    const SourceMaker archiveSource = [&](int index, int depth) {
        settings.CurrentProfile().FrameBufferForDecode = depth;
        const std::string& id = ids[static_cast<std::size_t>(index) % ids.size()];
        return filters::CreateArchiveSource(fileSystem, utils::ToWide(id, linuxhost::kCodePageAnsi));
    };
    const SourceMaker memorySource = [&](int, int depth) -> std::shared_ptr<filters::IVideoSource> {
        return std::make_shared<filters::DecompressedVideoSource>(std::make_shared<MemorySource>(memory), depth);
    };

    const double ffAll = FfmpegCpuMedian(clip, clipFrames);
    const double ffOne = FfmpegCpuMedian(clip, 1);
    if (ffAll < 0 || ffOne < 0 || clipFrames < 2) {
        std::fprintf(stderr, "decode_ahead_bench: ffmpeg gave no processor time\n");
        return 1;
    }
    const double ffMs = 1000.0 * (ffAll - ffOne) / static_cast<double>(clipFrames - 1);
    // The same with as many ffmpeg processes at once as there are channels, for what a busy
    // machine does to every decoder (the ratios stay against the single ffmpeg).
    const double ffAllMany = FfmpegCpuMedian(clip, clipFrames, kCameras);
    const double ffOneMany = FfmpegCpuMedian(clip, 1, kCameras);
    const double ffManyMs = 1000.0 * (ffAllMany - ffOneMany) / static_cast<double>(kCameras * (clipFrames - 1));
    std::printf("archive: %s, %zu channels; camera %s: %zu frames of %dx%d H.264 in %zu records\n", archive.c_str(),
                ids.size(), camera.c_str(), clipFrames, memory.empty() ? 0 : memory.front()->m_nWidth,
                memory.empty() ? 0 : memory.front()->m_nHeight, records.size());
    std::printf("ffmpeg -threads 1 -i clip.h264 -pix_fmt bgra -f null -: %.2f ms user+system time per frame;\n"
                "  %d of them at once: %.2f ms per frame each\n", ffMs, kCameras, ffManyMs);
    if (ids.size() < kCameras)
        std::printf("(fewer than %d channels: channels are read more than once)\n", kCameras);
    std::printf("%-8s %-7s %5s %5s %7s %12s %7s %8s %9s %12s %7s\n", "source", "pace", "chans", "depth", "frames",
                "cpu ms/frame", "ratio", "fps/chan", "underruns", "worst wait ms", "missing");
    auto print = [&](const char* source, bool paced, int channels, int depth, const Result& r) {
        std::printf("%-8s %-7s %5d %5d %7ld %12.2f %6.2fx %8.1f %9s %12s %7ld\n", source, paced ? "rate 1" : "free",
                    channels, depth, r.frames, r.cpuMsPerFrame, r.cpuMsPerFrame / ffMs, r.fpsPerChannel,
                    paced ? std::to_string(r.underruns).c_str() : "-",
                    paced ? std::to_string(static_cast<long>(r.worstWaitMs + 0.5)).c_str() : "-", r.missing);
        std::fflush(stdout);
    };
    for (int channels : {1, kCameras}) print("archive", false, channels, 5, MedianRun(archiveSource, channels, 5));
    for (int channels : {1, kCameras}) print("memory", false, channels, 5, MedianRun(memorySource, channels, 5));
    for (int channels : {1, kCameras})
        for (int depth : {3, 5}) print("archive", true, channels, depth, Run(archiveSource, channels, depth, true));
    std::printf("expected frames: %zu a channel\n", clipFrames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    std::string folder, archive;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) seconds = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--archive" && i + 1 < argc) archive = argv[++i];
        else if (arg == "--fixtures" && i + 1 < argc) folder = argv[++i];
        else return Usage();
    }
    const bool removeFolder = folder.empty();
    if (folder.empty()) folder = linuxhost::MakeTempFolder("decode-ahead-bench");
    if (folder.empty()) {
        std::fprintf(stderr, "decode_ahead_bench: cannot make a work folder\n");
        return 1;
    }
    folder = std::filesystem::absolute(folder).string();
    std::filesystem::create_directories(folder + "/registry");
    std::filesystem::create_directories(folder + "/state");
    ::setenv("TZ", "UTC", 1);
    // The bench's own settings (software decoding only) and logs.
    ::setenv("HALVIK_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    {
        properties::ReadWriteConfig config("SOFTWARE\\Velmora\\Addons\\Vantrix1", 1);
        config.CreateKey();
        config.m_writeKey.SetDWord("HardwareDecoding", 0);
    }
    int status = 1;
    std::string error;
    if (archive.empty()) {
        archive = folder + "/archive-" + std::to_string(seconds) + "s";
        if (!MakeArchive(archive, seconds, error)) std::fprintf(stderr, "decode_ahead_bench: %s\n", error.c_str());
        else status = Bench(folder, archive);
    } else {
        status = Bench(folder, archive);
    }
    // The decompressors go before the codec libraries do.
    filters::DecompressorRegistry::Instance().Clear();
    if (removeFolder) std::filesystem::remove_all(folder);
    return status;
}
