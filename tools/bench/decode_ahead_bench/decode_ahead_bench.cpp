// decode_ahead_bench: 1080p25 H.264 channels read through the decode-ahead source, each frame
// then converted to 32-bit pixels as a player's pin does, beside
// ffmpeg -threads 1 -i clip.h264 -pix_fmt bgra -f null - on the same clip.
//   - Processor time per frame (every thread of the process; ffmpeg -benchmark's utime), reading
//     1 and 16 channels as fast as they go.
//   - Underruns at rate 1: every channel asks for its next frame each 40 ms; an underrun is a
//     frame that was not decoded yet when asked for. Counted at decode-ahead depth 3 and 5.
// The channels' compressed frames are the clip's packets with the archive's H.264 trailer, held
// in memory and handed out by a source of their own (what a channel reader hands on).
//
// usage: decode_ahead_bench [--frames N] [--fixtures DIR]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compress_1/src/decompressor.h"
#include "misc/files/properties.h"
#include "misc/time/tss.h"
#include "player/src/video/decompressedvideosource.h"
#include "player/src/video/decompressorregistry.h"
#include "render/mediasample.h"
#include "tools/codec_probe/packet_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

constexpr int64_t kStart = 1700000000000;  // the first frame's time

// One channel's compressed frames, shared read-only between channels.
class MemorySource : public filters::IVideoSource {
public:
    explicit MemorySource(const std::vector<VideoFramePtr>& frames) : m_frames(frames) {
        m_intervals.push_back({kStart, 40 * static_cast<int64_t>(frames.size())});
    }
    const std::wstring& GetName() const override { return m_name; }
    const std::wstring& GetId() const override { return m_name; }
    const filters::Intervals& GetIntervals() const override { return m_intervals; }
    int64_t GetCurrentTime() override { return kStart + 40 * static_cast<int64_t>(m_nIndex); }
    int64_t GetNextTime() override { return GetCurrentTime() + 40; }
    VideoFrame* GetCurrentFrame() override { return m_frames[m_nIndex].get(); }
    VideoFrame* NextFrame() override {
        if (m_nIndex + 1 >= m_frames.size()) return nullptr;
        return m_frames[++m_nIndex].get();
    }
    VideoFrame* PrevFrame() override { return m_nIndex ? m_frames[--m_nIndex].get() : nullptr; }
    void Seek(int64_t t) override {
        m_nIndex = static_cast<std::size_t>(std::clamp<int64_t>((t - kStart) / 40, 0, m_frames.size() - 1));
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
};

// One player's reading: seek to the start, then every frame to the end; paced at 25 fps when
// `paced`, counting the frames that were not ready when due.
void ReadChannel(const std::vector<VideoFramePtr>& frames, int depth, bool paced, Clock::time_point start,
                 Counts& counts) {
    filters::DecompressedVideoSource source(std::make_shared<MemorySource>(frames), depth);
    filters::Decoder decoder;
    MemorySample sample;
    source.Seek(kStart);
    // Give the source its first frames before the clock starts, as a player's first seek does.
    VideoFrame* frame = source.GetCurrentFrame();
    for (std::size_t k = 0; frame; ++k) {
        if (!decoder.DecodeToSample(frame, &sample, false, QSize(-1, -1))) ++counts.missing;
        ++counts.frames;
        if (source.IsEnd()) break;
        if (paced) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (k + 1)));
            if (source.Queued() < 2) ++counts.underruns;
        }
        frame = source.NextFrame();
    }
}

struct Result {
    double cpuMsPerFrame = 0;
    double fpsPerChannel = 0;
    long frames = 0;
    long underruns = 0;
    long missing = 0;
};

Result Run(const std::vector<VideoFramePtr>& frames, int channels, int depth, bool paced) {
    Counts counts;
    const double cpu = CpuSeconds();
    const auto wall = Clock::now();
    const auto start = Clock::now() + std::chrono::milliseconds(500);
    std::vector<std::thread> readers;
    for (int c = 0; c < channels; ++c)
        readers.emplace_back([&] { ReadChannel(frames, depth, paced, start, counts); });
    for (auto& reader : readers) reader.join();
    Result result;
    result.frames = counts.frames;
    result.underruns = counts.underruns;
    result.missing = counts.missing;
    result.cpuMsPerFrame = 1000.0 * (CpuSeconds() - cpu) / std::max(1L, result.frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - wall).count() - (paced ? 0.5 : 0.0);
    result.fpsPerChannel = result.frames / std::max(1e-3, seconds) / channels;
    return result;
}

double FfmpegUtime(const std::string& clip, int frames) {
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -benchmark -threads 1 -filter_threads 1 -i '" + clip +
                                "' -frames:v " + std::to_string(frames) + " -pix_fmt bgra -f null - 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    const std::size_t at = out.find("utime=");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
    int count = 250;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) count = std::max(10, std::atoi(argv[++i]));
        else if (arg == "--fixtures" && i + 1 < argc) folder = argv[++i];
        else {
            std::fprintf(stderr, "usage: decode_ahead_bench [--frames N] [--fixtures DIR]\n");
            return 2;
        }
    }
    const bool removeFolder = folder.empty();
    if (folder.empty()) folder = (std::filesystem::temp_directory_path() / "decode-ahead-bench").string();
    std::filesystem::create_directories(folder + "/registry");
    ::setenv("TZ", "UTC", 1);
    // The bench's own settings: software decoding only.
    ::setenv("HALVIK_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    {
        properties::ReadWriteConfig config("SOFTWARE\\Velmora\\Addons\\Vantrix1", 1);
        config.CreateKey();
        config.m_writeKey.SetDWord("HardwareDecoding", 0);
    }
    const std::string clip = folder + "/clip-" + std::to_string(count) + ".h264";
    if (!std::filesystem::exists(clip)) {
        const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                                 std::to_string(count) +
                                 " -g 25 -bf 0 -c:v libx264 -preset veryfast -pix_fmt yuv420p -f h264 '" + clip + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "decode_ahead_bench: cannot make %s\n", clip.c_str());
            return 1;
        }
    }
    codecprobe::Stream stream;
    std::string error;
    if (!codecprobe::ReadStream(clip, stream, error)) {
        std::fprintf(stderr, "decode_ahead_bench: %s\n", error.c_str());
        return 1;
    }
    std::string tag;
    bool flagByte = false;
    codecprobe::TrailerOf("H264", tag, flagByte);
    std::vector<VideoFramePtr> frames;
    for (std::size_t n = 0; n < stream.packets.size(); ++n) {
        VideoFramePtr frame = codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n));
        const int64_t t = kStart + 40 * static_cast<int64_t>(n);
        frame->m_nTimeMs = t;
        CalendarTime::FromMilliseconds(frame->m_tssTime, static_cast<uint64_t>(t) + CalendarTime::kUnixEpochMs);
        frame->m_nWidth = stream.width;
        frame->m_nHeight = stream.height;
        frames.push_back(frame);
    }

    const double ffAll = FfmpegUtime(clip, count);
    const double ffOne = FfmpegUtime(clip, 1);
    const double ffMs = 1000.0 * (ffAll - ffOne) / (count - 1);
    std::printf("clip: %zu frames of %dx%d H.264; ffmpeg -threads 1 to bgra: %.2f ms user time per frame\n",
                frames.size(), stream.width, stream.height, ffMs);
    std::printf("%-9s %6s %6s %8s %12s %8s %9s %10s %8s\n", "mode", "chans", "depth", "frames", "cpu ms/frame",
                "ratio", "fps/chan", "underruns", "missing");
    for (int channels : {1, 16}) {
        const Result r = Run(frames, channels, 5, false);
        std::printf("%-9s %6d %6d %8ld %12.2f %7.2fx %9.1f %10s %8ld\n", "free", channels, 5, r.frames,
                    r.cpuMsPerFrame, r.cpuMsPerFrame / ffMs, r.fpsPerChannel, "-", r.missing);
    }
    for (int channels : {1, 16})
        for (int depth : {3, 5}) {
            const Result r = Run(frames, channels, depth, true);
            std::printf("%-9s %6d %6d %8ld %12.2f %7.2fx %9.1f %10ld %8ld\n", "rate 1", channels, depth, r.frames,
                        r.cpuMsPerFrame, r.cpuMsPerFrame / ffMs, r.fpsPerChannel, r.underruns, r.missing);
        }
    filters::DecompressorRegistry::Instance().Clear();
    if (removeFolder) std::filesystem::remove_all(folder);
    return 0;
}
