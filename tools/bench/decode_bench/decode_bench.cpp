// decode_bench: decode speed of the player's road (CDecompressor -> codec-pack host ->
// libavcodec, "HardwareDecoding" 0) beside plain libavcodec send_packet/receive_frame with the
// same slice threading on the same packets, all in memory first; and the process-allocator
// allocations per frame on the player's side.
//
// usage: decode_bench [--fixtures DIR] [--frames N] [--rounds R]
//   Fixtures (1080p25 testsrc2, -bf 0: H.264 veryfast, H.265, MJPEG q3) are made by ffmpeg into
//   DIR (kept) or a temporary folder (removed).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "compress_1/src/decompressor.h"
#include "compress_1/src/processallocator.h"
#include "misc/files/properties.h"
#include "misc/memory/allocatorselection.h"
#include "tools/codec_probe/packet_reader.h"
#include "platform/files/folders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock frames per second, and the process's CPU milliseconds per frame (every thread,
// slice threads included): the second is steadier on a busy machine.
struct Speed {
    double fps = 0;
    double cpuMs = 0;
};

// Counts processor time for the whole process, so it can run faster than the wall clock: four
// threads busy for one second add about 4. The callers use only the difference of two readings.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Counts the player's allocations around the process allocator.
class CountingAllocator final : public MFF::IAllocator {
public:
    // The inner allocator is borrowed, not owned, and must outlive this object.
    explicit CountingAllocator(MFF::IAllocator* inner) : m_pInner(inner) {}
    void* Allocate(uint32_t length) override {
        // Relaxed order is enough because only the total matters and no other data is published
        // through it. It counts calls, not bytes, and frees are not counted.
        m_nCount.fetch_add(1, std::memory_order_relaxed);
        return m_pInner->Allocate(length);
    }
    void Free(void* block) override { m_pInner->Free(block); }
    uint64_t Count() const { return m_nCount.load(); }

private:
    MFF::IAllocator* m_pInner;
    std::atomic<uint64_t> m_nCount{0};
};

// One codec to measure. The decoder is looked up by its libavcodec name, while the tag goes to
// TrailerOf for the player's side and labels the printed row.
struct Fixture {
    const char* tag;
    const char* decoder;
    const char* file;
    const char* encode;
};

const Fixture kFixtures[] = {
    {"H264", "h264", "bench.h264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -f h264"},
    {"H265", "hevc", "bench.hevc", "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error -f hevc"},
    {"MJPEG", "mjpeg", "bench.mjpeg", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p -f mjpeg"},
};

// Decodes the stream on a fresh context and times only the send/receive loop; opening the decoder
// and copying the packets come before the clock starts. Each packet gets one receive and there is
// no draining at the end, so the picture count relies on streams that give one picture per packet.
Speed PlainSpeed(const char* decoderName, const codecprobe::Stream& stream, int& pictures) {
    const AVCodec* decoder = avcodec_find_decoder_by_name(decoderName);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    // Threading has to be chosen before avcodec_open2. Slice threads split one picture and add no
    // delay, whereas frame threads would hold pictures back and break the one-receive-per-packet
    // loop. A count of 0 lets libavcodec pick the number.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 0;
    avcodec_open2(context, decoder, nullptr);
    std::vector<AVPacket*> packets;
    for (const auto& p : stream.packets) {
        AVPacket* packet = av_packet_alloc();
        // Allocates the payload with the zeroed padding that libavcodec's bitstream readers may
        // read past the end of the data.
        av_new_packet(packet, static_cast<int>(p.data.size()));
        std::copy(p.data.begin(), p.data.end(), packet->data);
        packet->flags = p.key ? AV_PKT_FLAG_KEY : 0;
        packets.push_back(packet);
    }
    AVFrame* frame = av_frame_alloc();
    pictures = 0;
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    for (AVPacket* packet : packets) {
        // A refused packet gives no picture, but it still counts in the CPU average, which divides
        // by all packets.
        if (avcodec_send_packet(context, packet) < 0) continue;
        if (avcodec_receive_frame(context, frame) >= 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    av_frame_free(&frame);
    for (AVPacket* packet : packets) av_packet_free(&packet);
    avcodec_free_context(&context);
    // 500 pictures in 2 s give 250 fps; 4 s of CPU over 500 packets give 8 ms per frame.
    return {pictures / seconds, 1000.0 * cpu / static_cast<double>(packets.size())};
}

// Runs the same pictures through a new CDecompressor, so every round opens the host again outside
// the timed part. It needs at least two frames: the first is the warm-up and the averages divide
// by the remaining size - 1.
Speed HostSpeed(const std::vector<VideoFramePtr>& frames, int& pictures, CountingAllocator& counter, double& perFrame) {
    CDecompressor decompressor("");
    // The first frame opens the host and its decoder; it is not counted.
    VideoFramePtr warm = decompressor.Decompress(frames[0].get(), 0);
    warm.reset();
    pictures = 0;
    // The counter runs on through the whole program, so the loop's share is the difference from
    // this reading.
    const uint64_t before = counter.Count();
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    for (size_t n = 1; n < frames.size(); ++n) {
        // The picture is released at the end of each pass, so the cost of giving it back is part
        // of the timing.
        VideoFramePtr picture = decompressor.Decompress(frames[n].get(), 0);
        if (picture) ++pictures;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    // With 500 frames, 499 are timed; 998 allocations among them would give 2.00 per frame.
    perFrame = static_cast<double>(counter.Count() - before) / static_cast<double>(frames.size() - 1);
    return {pictures / seconds, 1000.0 * cpu / static_cast<double>(frames.size() - 1)};
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int frames = 500;
    int rounds = 3;
    // An option given last without its value falls through to the usage text and exit code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fixtures" && i + 1 < argc) folder = argv[++i];
        else if (arg == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: decode_bench [--fixtures DIR] [--frames N] [--rounds R]\n");
            return 2;
        }
    }
    bool removeFolder = false;
    if (folder.empty()) {
        folder = linuxhost::MakeTempFolder("decode-bench");
        if (folder.empty()) return 1;
        removeFolder = true;
    }
    // Also creates the fixtures folder itself when --fixtures names one that does not exist yet.
    std::filesystem::create_directories(folder + "/registry");
    // The bench's own settings: software decoding only.
    ::setenv("HALVIK_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    {
        // The setting is written, and the config object destroyed at the end of this block, before
        // the first CDecompressor is made.
        properties::ReadWriteConfig config("SOFTWARE\\Velmora\\Addons\\Vantrix1", 1);
        config.CreateKey();
        config.m_writeKey.SetDWord("HardwareDecoding", 0);
    }
    // Wraps the allocator of the configured kind. The override is installed before any decoding,
    // so the count covers the player's side from its first frame.
    CountingAllocator counter(GetAllocator(GetAllocatorKind(), false));
    codec::SetProcessAllocatorOverride(&counter);

    std::printf("%-6s %7s %9s %9s %9s %10s %10s %9s %13s\n", "codec", "frames", "host fps", "plain fps", "overhead",
                "host cpu", "plain cpu", "overhead", "allocs/frame");
    // The exit code: one codec with a picture mismatch sets it to 1, and later codecs do not clear
    // it.
    int worst = 0;
    for (const auto& fixture : kFixtures) {
        const std::string path = folder + "/" + fixture.file;
        // An existing fixture is used as it is, so --frames affects only files made in this run.
        // The printed frame count comes from the packets actually read.
        if (!std::filesystem::exists(path)) {
            const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -frames:v " +
                                        std::to_string(frames) + " -g 25 -bf 0 " + fixture.encode + " " + path;
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "decode_bench: cannot make %s\n", path.c_str());
                return 1;
            }
        }
        codecprobe::Stream stream;
        std::string error;
        if (!codecprobe::ReadStream(path, stream, error)) {
            std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
            return 1;
        }
        std::string tag;
        bool flagByte = false;
        codecprobe::TrailerOf(fixture.tag, tag, flagByte);
        std::vector<VideoFramePtr> archive;
        // The archive frames are built once per codec, before the rounds, so wrapping the packets
        // is never timed.
        for (size_t n = 0; n < stream.packets.size(); ++n)
            archive.push_back(codecprobe::MakeArchiveFrame(stream.packets[n], tag, flagByte, static_cast<uint32_t>(n)));

        // Alternate the two roads and keep each one's best round.
        Speed bestHost;
        Speed bestPlain;
        // The allocation figure and both picture counts are overwritten each round, so the last
        // round's values are reported, unlike the speeds.
        double perFrame = 0;
        int hostPictures = 0;
        int plainPictures = 0;
        for (int round = 0; round < rounds; ++round) {
            const Speed plain = PlainSpeed(fixture.decoder, stream, plainPictures);
            const Speed host = HostSpeed(archive, hostPictures, counter, perFrame);
            // The best fps and the lowest CPU time are picked separately and may come from
            // different rounds.
            bestPlain.fps = std::max(bestPlain.fps, plain.fps);
            bestHost.fps = std::max(bestHost.fps, host.fps);
            // The first round has to set the value outright, because the initial 0 would win every
            // minimum.
            bestPlain.cpuMs = round == 0 ? plain.cpuMs : std::min(bestPlain.cpuMs, plain.cpuMs);
            bestHost.cpuMs = round == 0 ? host.cpuMs : std::min(bestHost.cpuMs, host.cpuMs);
        }
        // Plain 400 fps against host 380 gives 5%; a negative figure means the host was faster.
        // The CPU line below swaps the operands because less time is better: 10.5 ms against 10 ms
        // is also 5%.
        const double overhead = 100.0 * (bestPlain.fps - bestHost.fps) / bestPlain.fps;
        const double cpuOverhead = 100.0 * (bestHost.cpuMs - bestPlain.cpuMs) / bestPlain.cpuMs;
        std::printf("%-6s %7zu %9.1f %9.1f %8.1f%% %8.2fms %8.2fms %8.1f%% %13.2f\n", fixture.tag,
                    stream.packets.size(), bestHost.fps, bestPlain.fps, overhead, bestHost.cpuMs, bestPlain.cpuMs,
                    cpuOverhead, perFrame);
        // The host's warm-up picture is not in its count, so 499 there matches 500 on the plain
        // side.
        if (hostPictures + 1 != plainPictures) {
            std::printf("       pictures: host %d (+1 warm-up), plain %d\n", hostPictures, plainPictures);
            worst = 1;
        }
    }
    // The counter is a local of main, so the override is withdrawn while it still exists.
    codec::SetProcessAllocatorOverride(nullptr);
    if (removeFolder) {
        // With an error code, a failed removal neither throws nor changes the result.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    return worst;
}
