// archive_bench: the engine's read path over a writer-made archive of 16 cameras with 50 KB
// frames. Figures: code-8 seeks to random times (warm, and with the hour's files dropped from
// the page cache first), 16 readers stepping "next" at log level 4 (the per-read look-up line
// written on every call and once per second), and 16 cameras played to sinks that show 25 fps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer/archive_layout.h"
#include "client/msg.h"
#include "client/videofrm.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/enginebridge.h"
#include "filesystem/reading/readerregistry.h"
#include "log/halviklogger.h"
#include "platform/files/file_io.h"
#include "platform/threads/thread_start.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the values by copy because it sorts them. The index is p times the count, cut to the last
// element: 200 values give index 100 for p = 0.5, and p = 1.0 would give 200, which is cut to 199.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// Writes the instant in the process's local time, so the zone set at the start of main decides
// what the engine is asked for.
std::string TimeWord(int64_t utcMs) {
    TSS t;
    CalendarTime::FromMilliseconds(t, static_cast<uint64_t>(utcMs) + CalendarTime::kUnixEpochMs);
    char text[64];
    std::snprintf(text, sizeof text, "time %02d-%02d-%02d %02d:%02d:%02d.%03d", t.day, t.month, t.year % 100, t.hour,
                  t.minute, t.second, static_cast<int>(t.millisecond & 0xFFFF));
    return text;
}

// Shows 25 frames a second per camera: a frame leaves the backlog at each tick when one is there.
class PacedSink : public IPlaySink {
public:
    void Deliver(const boost::intrusive_ptr<CNetObject>&, int32_t) override {}
    void DeliverFrame(const boost::intrusive_ptr<VideoFrame>&) override {
        std::lock_guard lock(m_lock);
        ++m_pending;
    }
    void Stop(int32_t) override {}
    void Begin(bool, uint64_t) override {}
    int32_t PendingCount(int32_t) override {
        std::lock_guard lock(m_lock);
        return m_pending;
    }
    void Tick() {
        std::lock_guard lock(m_lock);
        if (m_pending > 0) {
            --m_pending;
            ++m_shown;
        }
    }
    uint64_t Shown() {
        std::lock_guard lock(m_lock);
        return m_shown;
    }

private:
    std::mutex m_lock;
    int32_t m_pending = 0;
    uint64_t m_shown = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    bool keep = false;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--keep") keep = true;
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: archive_bench [--out DIR] [--keep] [--seconds S]\n");
            return 2;
        }
    }
    const std::filesystem::path base =
        out.empty() ? std::filesystem::temp_directory_path() / ("archive_bench_" + std::to_string(std::random_device{}()))
                    : std::filesystem::path(out);
    std::filesystem::create_directories(base / "registry");
    // A registry folder chosen by the caller is left alone; otherwise the run gets its own under
    // base. This has to be in place before the engine is created.
    if (!std::getenv("HALVIK_REGISTRY_DIR")) setenv("HALVIK_REGISTRY_DIR", (base / "registry").c_str(), 1);
    // Must be the same zone as o.tz below: seek times are sent as local text, and the answers are
    // compared with the UTC instants they came from.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();

    // One hour at 1 fps is 3600 frames per camera, in six files of 600 seconds. At 50,000 bytes a
    // frame, the 16 cameras need about 2.9 GB of disk.
    archive_writer::ArchiveOptions o;
    o.out = (base / "archive").string();
    o.tz = "Europe/Berlin";
    o.cameras = 16;
    o.hours = 1;
    o.fps = 1;
    o.fileSeconds = 600;
    o.frameBytes = 50000;
    o.indexMix = {0, 1, 1};
    // Looked up before WriteArchive creates the folder. It only picks the word in the printed
    // line; the archive is written in either case.
    const bool reuse = std::filesystem::exists(base / "archive" / "VIDEO");
    auto start = Clock::now();
    archive_writer::ArchiveResult archive = archive_writer::WriteArchive(o);
    if (!archive.error.empty()) {
        std::fprintf(stderr, "writer: %s\n", archive.error.c_str());
        return 1;
    }
    std::printf("archive: 16 cameras x 1 hour, 1 fps, 50 KB frames, 6 files per camera (%s in %.1f s)\n",
                reuse ? "rewritten" : "written", Ms(Clock::now() - start) / 1000.0);

    FileSystem engine("Player", nullptr, 50000);
    FileSystem::DriveSet drives;
    for (const auto& root : archive.volumeRoots) drives.insert((base / "archive" / root).string());
    engine.Init(drives, nullptr, nullptr, false);
    if (engine.GetInitState() != FileSystem::Started) {
        std::fprintf(stderr, "archive did not mount\n");
        return 1;
    }
    // The bench builds its own bridge, readers and dispatcher on the engine, since it needs the
    // registry itself to switch the look-up line and to start players. Each refers to the ones
    // before it, so this order of declaration also gives the right order of destruction.
    EngineReaderBridge bridge(engine);
    ReaderRegistry readers(bridge);
    CommandDispatcher dispatcher(bridge, readers);
    const auto& records = archive.cameras.at(1);
    const int64_t begin = records.front().begin;
    const int64_t end = records.back().end;
    // The fixed seed makes each run draw the same sequence, so figures from different runs can be
    // compared.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> anyTime(begin, end);

    uint64_t seekFailures = 0;
    // Times the command alone and returns the milliseconds even when the seek missed. At one frame
    // a second, a right answer lies within 1000 ms of the asked time; one further off, an empty
    // one or none at all is counted as a miss.
    auto seek = [&](int64_t t) {
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", 1), false);
        frame->m_sFileId = TimeWord(t);
        std::string error;
        const auto s = Clock::now();
        const int32_t ok = dispatcher.ExecuteCommand("Seek", frame, 8, nullptr, -1, 0, &error);
        const double ms = Ms(Clock::now() - s);
        // The frame answered is the last one not after the time, or the first one from it.
        if (!ok || frame->m_nDataLen == 0 || std::llabs(frame->GetTimeMs() - t) > 1000) ++seekFailures;
        return ms;
    };
    HalvikLog::MainLogger()->SetLevel(2);
    for (int i = 0; i < 200; ++i) seek(anyTime(random));  // warm the page cache and the reader
    std::vector<double> warm;
    for (int i = 0; i < 2000; ++i) warm.push_back(seek(anyTime(random)));
    std::printf("code 8 seeks, warm:       p50 %.3f ms  p99 %.3f ms  (%zu seeks; target p50 <= 3, p99 <= 15)\n",
                Percentile(warm, 0.5), Percentile(warm, 0.99), warm.size());
    std::vector<double> cold;
    for (int i = 0; i < 200; ++i) {
        // Dropped again before each seek, because the seek before it brought pages back. This
        // happens outside the timed part.
        for (const auto& record : records) linuxhost::DropCachedPages((base / "archive" / record.path).string());
        cold.push_back(seek(anyTime(random)));
    }
    std::printf("code 8 seeks, cold hour:  p50 %.3f ms  p99 %.3f ms  (%zu seeks; target p99 <= 80)\n",
                Percentile(cold, 0.5), Percentile(cold, 0.99), cold.size());
    std::printf("seeks that missed their time: %llu\n", static_cast<unsigned long long>(seekFailures));

    // 16 readers stepping through their camera at log level 4.
    HalvikLog::MainLogger()->SetLevel(4);
    // Runs 16 threads, one per camera, for the given number of seconds and returns the successful
    // reads per second over all of them.
    auto stepping = [&](bool throttled, const char* label) {
        readers.SetThrottleLookupLog(throttled);
        std::atomic<bool> stop{false};
        // Each thread writes only to the list of its own camera, so no lock is needed; the lists
        // are joined after all threads have ended.
        std::vector<std::vector<double>> latencies(16);
        std::atomic<uint64_t> failures{0};
        std::vector<std::thread> threads;
        const std::string client = throttled ? "StepA" : "StepB";
        for (int c = 1; c <= 16; ++c) {
            // The camera number is captured by value because the loop changes c while the threads
            // are already running.
            threads.push_back(linuxhost::StartThread([&, c] {
                bool positioned = false;
                while (!stop) {
                    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", c), false);
                    frame->m_sFileId = positioned ? "" : "first";
                    std::string error;
                    const auto s = Clock::now();
                    const int32_t ok = dispatcher.ExecuteCommand(client.c_str(), frame, positioned ? 3 : 0, nullptr, -1, 0, &error);
                    const double ms = Ms(Clock::now() - s);
                    // At the camera's end the step answers nothing: start again from its first frame.
                    if (ok && frame->m_nDataLen > 0) latencies[c - 1].push_back(ms);
                    else ++failures;
                    // After a step without an answer the next pass sends code 0 with first, so the
                    // thread goes round its camera's hour until it is stopped.
                    positioned = ok != 0;
                }
            }));
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& t : threads) t.join();
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        const double rate = static_cast<double>(all.size()) / seconds;
        std::printf("16 readers \"next\", level 4, %s: %.0f reads/s  p50 %.3f ms  p99 %.3f ms  (%llu ends; target >= 3000/s, p99 <= 10)\n",
                    label, rate, Percentile(all, 0.5), Percentile(all, 0.99), static_cast<unsigned long long>(failures.load()));
        return rate;
    };
    // Alternated twice, best of each: other load on the machine moves single runs a lot.
    double everyCall = 0.0;
    double perSecond = 0.0;
    for (int round = 0; round < 2; ++round) {
        everyCall = std::max(everyCall, stepping(false, "look-up line every call "));
        perSecond = std::max(perSecond, stepping(true, "look-up line once a second"));
    }
    // The loss relative to the throttled run: 3600 reads/s against 4000 reads/s gives 10.0 %.
    std::printf("cost of the per-call look-up line (best runs): %.1f %%\n", (perSecond - everyCall) / perSecond * 100.0);

    // 16 cameras played to sinks that show 25 frames a second.
    HalvikLog::MainLogger()->SetLevel(2);
    std::vector<std::shared_ptr<PacedSink>> sinks;
    for (int c = 1; c <= 16; ++c) {
        auto sink = std::make_shared<PacedSink>();
        sinks.push_back(sink);
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", c), false);
        frame->m_sFileId = "first";
        std::string error;
        // Puts this client on the camera's first frame before its player is started.
        dispatcher.ExecuteCommand("Play", frame, 0, nullptr, -1, 0, &error);
        readers.Play("Play", c, sink, 1, 25, 0, 0, 0, 1, 0);
    }
    const auto playStart = Clock::now();
    auto next = playStart;
    while (Clock::now() - playStart < std::chrono::seconds(seconds)) {
        // The next tick is reckoned from the last planned one and not from the present time, so a
        // late wake-up does not shift the ticks after it. 40 ms apart makes 25 a second.
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
        for (auto& sink : sinks) sink->Tick();
    }
    const double elapsed = Ms(Clock::now() - playStart) / 1000.0;
    double worst = 1e9;
    // The result is that of the worst camera, so one that lags cannot hide behind the average of
    // the others.
    for (auto& sink : sinks) worst = std::min(worst, static_cast<double>(sink->Shown()) / elapsed);
    std::printf("16 cameras played at 25 fps: slowest camera shows %.2f fps  (target >= 24.5)\n", worst);
    // The players are stopped while their sinks, the bridge and the engine still exist.
    readers.Stop("Play", -1);
    readers.Reset();

    // Without --keep the whole base folder is deleted, and that includes a folder named with --out
    // together with whatever else it holds.
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    return 0;
}
