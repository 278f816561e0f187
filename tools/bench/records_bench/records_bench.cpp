// records_bench [--frames N] [--threads T] [--seconds S] [--dir D]
// Open + index load of an N-frame file with each index kind, the first scanning pass over the
// headers of the same frames without an index (warm cache), and T threads reading T files through
// the dynamic reader for S seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>


#include "archive_writer/records/records_writer.h"
#include "client/videofrm.h"
#include "filesystem/records/dynamicframesreader.h"
#include "platform/threads/thread_start.h"
#include "platform/files/folders.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times record files through DynamicFramesReader: opening files with an index, reaching the last
// frame of a file without one, and random reads from many threads. WriteFile produces three files
// with the same frames that differ only in index kind, and Warm reads them through beforehand so
// that disk speed matters less. The threaded stage works on copies of the two indexed files, so
// writing must come first. Single-threaded stages report medians, and the threaded one a total
// rate.
double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// Takes the values by copy, so sorting leaves the caller's order alone. The list must not be
// empty; 15 values give the eighth smallest, and an even count gives the upper of the two middle
// values.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Warm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last, shorter read sets the stream to failed but still delivers bytes, so gcount keeps
    // the loop going once more. A 2.5 MiB file takes two full reads, a short one, and an empty one
    // that ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

std::string WriteFile(const std::string& folder, const std::string& name, int frames, archive_writer::IndexKind kind) {
    archive_writer::RecordFileSpec spec;
    spec.index = kind;
    const int64_t start = 1788339600000;
    for (int i = 0; i < frames; ++i) {
        archive_writer::FrameSpec frame;
        // Frames are 40 ms apart and every 25th is a key frame, so frame 25 lies 1,000 ms after
        // the start and begins the second group.
        frame.utcMs = start + int64_t{i} * 40;
        frame.key = i % 25 == 0;
        // The arguments depend only on the frame number, so all three files ask for identical
        // payloads.
        frame.payload = archive_writer::SyntheticPayload(static_cast<uint32_t>(i), 200, frame.key);
        spec.frames.push_back(std::move(frame));
    }
    const std::string path = folder + "/" + name;
    archive_writer::WriteRecordFile(path, spec);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100000;
    int threads = 16;
    double seconds = 3.0;
    std::string folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) folder = argv[i + 1];
    }
    // A folder given with --dir takes precedence; a temporary one is made only when none was
    // given, and failure to make it ends the run with code 1.
    if (folder.empty()) folder = linuxhost::MakeTempFolder("records_bench");
    if (folder.empty()) return 1;
    std::filesystem::create_directories(folder);
    std::printf("writing %d-frame files in %s\n", frames, folder.c_str());
    const std::string kind1 = WriteFile(folder, "kind1._01", frames, archive_writer::IndexKind::Binary);
    const std::string kind2 = WriteFile(folder, "kind2._01", frames, archive_writer::IndexKind::Portable);
    const std::string none = WriteFile(folder, "none._01", frames, archive_writer::IndexKind::None);
    for (const std::string& path : {kind1, kind2, none}) Warm(path);

    for (const auto& [name, path] : {std::pair{"kind 1", kind1}, std::pair{"kind 2", kind2}}) {
        std::vector<double> times;
        for (int run = 0; run < 15; ++run) {
            // A new reader for each run means an earlier open cannot have loaded the index
            // already. Its construction happens before the clock starts.
            DynamicFramesReader reader(0);
            const auto start = Clock::now();
            if (!reader.Open(path, 0)) {
                std::printf("open failed: %s\n", path.c_str());
                return 1;
            }
            times.push_back(Ms(start));
        }
        std::printf("open + index load, %s: median %.2f ms (min %.2f)\n", name, Median(times),
                    *std::min_element(times.begin(), times.end()));
    }
    {
        std::vector<double> times;
        for (int run = 0; run < 5; ++run) {
            DynamicFramesReader reader(0);
            VideoFramePtr frame = VideoFrame::NewDefault();
            const auto start = Clock::now();
            reader.Open(none, 0);
            // Asking for the last frame makes the reader find its way past all the earlier
            // headers, as this file has no index. Opening the file is part of the measured time.
            reader.ReadFrame(*frame, reader.GetFrameCount() - 1, false, false, 1.0, false, 0);
            times.push_back(Ms(start));
        }
        std::printf("first scanning pass over %d headers (warm): median %.1f ms\n", frames, Median(times));
    }
    {
        std::vector<std::string> files;
        for (int t = 0; t < threads; ++t) {
            const std::string path = folder + "/thread" + std::to_string(t) + "._01";
            // Odd threads get a copy of the first kind and even threads the second, so both are
            // read in the same run. Overwriting allows files left in a reused folder.
            std::filesystem::copy_file(t % 2 ? kind1 : kind2, path, std::filesystem::copy_options::overwrite_existing);
            Warm(path);
            files.push_back(path);
        }
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> reads{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.push_back(linuxhost::StartThread([&, t] {
                DynamicFramesReader reader(0);
                // A worker that cannot open its file leaves at once and adds nothing to the total,
                // while the others carry on.
                if (!reader.Open(files[t], 0)) return;
                std::mt19937 random(static_cast<unsigned>(t));
                VideoFramePtr frame = VideoFrame::NewDefault();
                uint64_t mine = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    // The remainder keeps the index between 0 and the frame count minus one. The
                    // fourth argument is true here but false in the scanning pass, as this stage
                    // reads payloads too.
                    reader.ReadFrame(*frame, random() % reader.GetFrameCount(), false, true, 1.0, false, 0);
                    ++mine;
                }
                // Reads are counted locally and added once, so the shared counter does not slow
                // the loop.
                reads += mine;
            }));
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
        for (auto& worker : workers) worker.join();
        // Taken after the joins, so reads still under way when stop was set are covered; dividing
        // by 1,000 turns milliseconds into the seconds the rate needs.
        const double elapsed = Ms(start) / 1000.0;
        std::printf("%d threads, %d files, random frame reads with payload: %.0f reads/s\n", threads, threads,
                    static_cast<double>(reads.load()) / elapsed);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
