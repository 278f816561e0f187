// source_bench: what opening a source and reading its channels costs.
//   A. a drives source on a 10,000-hour archive (1 camera, one small file an hour): open time
//      and the first frame (the first reader), with no time window and with a one-hour window
//   B. 1, 4 and 16 channels of one archive stepped forward at 25 fps, one thread each:
//      p50 and p99 of a single read
// The archives are written once into the work folder (argument 1, default /tmp/halvik-source-bench)
// and reused by later runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer/archive_layout.h"
#include "fsimplementation/channelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/threads/thread_start.h"
#include "tools/bench/common/bench_archive.h"

namespace {

using bench::Clock;
using bench::EnsureArchive;
using bench::Ms;

// Opens generated archives as sources and times the open, the making of a first reader and paced
// reads on several channels. The opening helper covers creating the source, setting an optional
// window and opening it in one time, with the window set before the open; it gives back null when
// the source is not ready. Both benches go through it, each on a fresh source, and main makes sure
// an archive exists before handing over its path.
std::shared_ptr<Storage::ISentaraFileSystem> OpenSource(const std::string& path,
                                                         const boost::posix_time::time_period* window, double& ms) {
    const auto start = Clock::now();
    auto source = Storage::CreateFileSystem(path);
    if (!source) return {};
    if (window) source->SetTimeWindow(*window);
    source->Open(false);
    ms = Ms(Clock::now() - start);
    return source->IsReady() ? source : nullptr;
}

// Takes the start of the archive's last hour in Unix milliseconds; the window is the 3600000 ms
// from there.
void OpenBench(const std::string& path, int64_t lastHourUtcMs) {
    const boost::posix_time::time_period hour(Storage::PtimeOfUnixMs(lastHourUtcMs),
                                              Storage::PtimeOfUnixMs(lastHourUtcMs + 3600000));
    for (int withWindow = 0; withWindow < 2; ++withWindow) {
        double openMs = 0;
        auto source = OpenSource(path, withWindow ? &hour : nullptr, openMs);
        if (!source) {
            std::printf("A. %-14s open failed\n", withWindow ? "one-hour window" : "no window");
            continue;
        }
        std::vector<std::string> ids;
        source->GetChannelIds(ids);
        const auto start = Clock::now();
        // Making the reader is what the first frame figure measures. Whether it then holds a frame
        // is only checked when printing, outside the time.
        boost::shared_ptr<Storage::IChannelReader> reader = ids.empty() ? nullptr : source->CreateChannelReader(ids[0]);
        const double firstMs = Ms(Clock::now() - start);
        std::vector<boost::gregorian::date> days;
        if (reader) reader->GetDays(days);
        std::printf("A. %-16s open %8.1f ms  first frame %7.2f ms  (%s, %zu days listed)\n",
                    withWindow ? "one-hour window" : "no window", openMs, firstMs,
                    reader && reader->GetCurrentFrame() ? "frame" : "NO FRAME", days.size());
    }
}

void StepBench(const std::string& path, int channels, int seconds) {
    double openMs = 0;
    auto source = OpenSource(path, nullptr, openMs);
    if (!source) {
        std::printf("B. open failed\n");
        return;
    }
    std::vector<std::string> ids;
    source->GetChannelIds(ids);
    // An archive with fewer channels than asked for is used as it is; the printed count is that of
    // the readers.
    ids.resize(std::min<std::size_t>(ids.size(), static_cast<std::size_t>(channels)));
    std::vector<boost::shared_ptr<Storage::IChannelReader>> readers;
    for (const auto& id : ids) readers.push_back(source->CreateChannelReader(id));
    std::mutex lock;
    std::vector<double> all;
    std::vector<double> withAhead;
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    const auto begin = Clock::now();
    // Each thread keeps its own copy of the reader pointer but refers to the other locals, so all
    // must be joined before this function returns. They share one start time, which makes the
    // reads of all channels fall due together.
    for (auto& reader : readers)
        threads.push_back(linuxhost::StartThread([&, reader] {
            std::vector<double> mine;
            std::vector<double> mineAhead;
            // Null for any other kind of reader; the read-ahead is then skipped and both lists
            // hold nearly the same times.
            auto* core = dynamic_cast<Storage::ChannelReader*>(reader.get());
            auto due = begin;
            const auto stop = begin + std::chrono::seconds(seconds);
            while (due < stop) {
                std::this_thread::sleep_until(due);
                const auto t0 = Clock::now();
                const Storage::FramePtr frame = reader->ReadNextFrame(false);
                const auto t1 = Clock::now();
                // The playback engine reads the next frame ahead right after taking one.
                if (core) core->CacheNextFrame();
                mine.push_back(Ms(t1 - t0));
                // Counted from the same start as the plain read, so it is the read and the
                // read-ahead together.
                mineAhead.push_back(Ms(Clock::now() - t0));
                if (!frame || reader->IsEnd()) ++misses;
                // The next time is reckoned from the schedule, not from now: after a slow read the
                // following ones run without sleeping until they have caught up. Ten seconds give
                // 250 reads a channel, however late some are.
                due += std::chrono::milliseconds(40);
            }
            // Results are merged once a thread, after its last read, so the lock cannot disturb
            // the timings.
            std::lock_guard guard(lock);
            all.insert(all.end(), mine.begin(), mine.end());
            withAhead.insert(withAhead.end(), mineAhead.begin(), mineAhead.end());
        }));
    for (auto& t : threads) t.join();
    std::sort(all.begin(), all.end());
    std::sort(withAhead.begin(), withAhead.end());
    // Needs a sorted list, and rounds the position down: of 250 values, the 0.99 quantile is the
    // one at index 246. An empty list gives 0.
    const auto at = [](const std::vector<double>& v, double q) {
        return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    std::printf("B. %2zu channels at 25 fps: %6zu reads  ReadNextFrame p50 %.3f p99 %.3f ms;"
                "  with read-ahead p50 %.3f p99 %.3f max %.3f ms  (ends %d)\n",
                readers.size(), all.size(), at(all, 0.5), at(all, 0.99), at(withAhead, 0.5), at(withAhead, 0.99),
                withAhead.empty() ? 0.0 : withAhead.back(), misses.load());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string work = argc > 1 ? argv[1] : "/tmp/halvik-source-bench";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    ::setenv("TZ", "UTC", 1);

    archive_writer::ArchiveOptions big;
    big.out = work + "/hours10000";
    big.cameras = 1;
    big.hours = 10000;
    big.fps = 1;
    big.filesPerHour = 1;
    big.frameBytes = 32;
    big.start = "2025-01-01 00:00";
    if (!EnsureArchive(big)) return 1;
    // The last of 10000 hours starts 9999 hours after the first, or 35996400000 ms, which is why
    // the factor is widened before multiplying: the product does not fit 32 bits.
    const int64_t lastHour = archive_writer::ParseLocalStart(big.start) + static_cast<int64_t>(big.hours - 1) * 3600000;
    OpenBench(big.out, lastHour);

    archive_writer::ArchiveOptions many;
    many.out = work + "/cameras16";
    many.cameras = 16;
    many.hours = 1;
    many.fps = 25;
    many.fileSeconds = 120;
    many.frameBytes = 32;
    if (!EnsureArchive(many)) return 1;
    // Every round opens the source anew and reads the first 1, 4 or 16 of its channels.
    for (int channels : {1, 4, 16}) StepBench(many.out, channels, seconds);
    return 0;
}
