// Speed of the catalogue files and of the hour catalogue:
//   fast index of 1,000,000 entries: load, save
//   hour index of 10,000 records: load
//   Dir of 10,000 hours x 60 entries: first nearest-entry look-up, repeated look-ups
// usage: catalogue_bench [folder]   (default: a new folder below $TMPDIR; /dev/shm leaves out
// the disk's fsync)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>


#include "filesystem/catalogue/dir.h"
#include "filesystem/index/fastindex.h"
#include "filesystem/index/hourindexfile.h"
#include "tools/bench/common/bench_timing.h"
#include "platform/files/folders.h"

using namespace SentaraFileSystem;
using bench::Clock;
using bench::MedianMs;
using bench::Ms;

// Three measurements run in turn in one folder, and the number of records read back is printed
// beside the times to show what was loaded. The exit code is 1 only when no temporary folder could
// be made; the timings do not affect it.
int main(int argc, char** argv) {
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        folder = linuxhost::MakeTempFolder("catalogue-bench");
        if (folder.empty()) return 1;
    }
    // Makes `folder` itself too when it is not there yet; INDEX takes the hour index file saved
    // further down.
    std::filesystem::create_directories(folder + "/INDEX");

    // Fast index.
    std::vector<HourEntry> hours;
    hours.reserve(1000000);
    // One hundred neighbours share the last value while the middle one runs from 1 to 100, so no
    // pair occurs twice. Entry 250 becomes {0, 51, 480002}, and the last values span 480000 to
    // 489999.
    for (int i = 0; i < 1000000; ++i) hours.push_back({static_cast<uint8_t>(i % 7 == 0), i % 100 + 1, 480000 + i / 100});
    FastIndex fast;
    // Saving comes before loading because the load below reads the files these five runs leave
    // behind.
    const double save = MedianMs(5, [&] { fast.Save(folder, hours, 4); });
    std::size_t loaded = 0;
    const double load = MedianMs(5, [&] {
        // Set back in each run, so the printed count is that of the last load and not the sum of
        // five.
        loaded = 0;
        fast.Load(folder, [&](const HourEntry&) { ++loaded; });
    });
    std::printf("fast index 1,000,000 entries: load %.2f ms (%zu records), save %.2f ms (folder %s)\n", load, loaded,
                save, folder.c_str());

    // Hour index.
    std::vector<ChannelDirEntry> records(10000);
    for (int i = 0; i < 10000; ++i) {
        // Records start 300 ms apart and last 250 ms. The base is exactly 496761 hours, and the
        // last start lies 2,999,700 ms after it, so the whole set fits in one hour.
        records[i].m_entry.start = 1788339600000ull + i * 300ull;
        records[i].m_entry.finish = records[i].m_entry.start + 250;
        records[i].m_entry.fileNumber = i + 1;
        records[i].m_channel = i % 64 + 1;
    }
    HourIndexFile index;
    const std::string indexPath = folder + "/INDEX/02092609.idx";
    index.SaveIndex(indexPath, records);
    std::size_t entries = 0;
    const double indexLoad = MedianMs(9, [&] {
        // A new vector per run makes each load start from empty; its growth is part of the
        // measured time.
        std::vector<ChannelDirEntry> out;
        index.LoadIndex("", indexPath, "", out);
        entries = out.size();
    });
    std::printf("hour index 10,000 records: load %.3f ms (%zu entries)\n", indexLoad, entries);

    // Dir: 10,000 hours announced, 60 entries per hour served by the loader.
    Dir dir;
    // Entries are computed from the hour number without touching the disk, so the look-up times
    // leave out file reading. Entry i starts 1 ms after minute i and lasts 59 s, which leaves a
    // gap of 1 s before the next.
    dir.SetLoader([](int32_t hour, const std::set<uint8_t>&, EntrySet& out, VolumeCounts& counts) {
        for (int i = 0; i < 60; ++i) {
            DirEntry e;
            e.start = static_cast<uint64_t>(hour) * kMillisecondsPerHour + i * 60000ull + 1;
            e.finish = e.start + 59000;
            e.fileNumber = i + 1;
            e.camera = 1;
            out.insert(e);
        }
        // Key 0 is the same number that AddVolume gets below for each hour.
        counts[0] = 60;
        return uint64_t{0};
    });
    const int32_t firstHour = 490000;
    for (int32_t h = firstHour; h < firstHour + 10000; ++h) dir.AddVolume(h, 0, false);
    // Hour 495000, 30 minutes and 5 ms: 4 ms after the start of the entry with file number 31, so
    // the time falls inside a record.
    const uint64_t t = static_cast<uint64_t>(firstHour + 5000) * kMillisecondsPerHour + 30 * 60000ull + 5;
    const auto firstStart = Clock::now();
    // Timed once and without a median, because a second call on the same Dir would no longer be a
    // first look-up.
    const DirEntry nearest = dir.FindNearestEntry(t, false);
    const double first = Ms(Clock::now() - firstStart);
    const int repeats = 100000;
    const auto repeatStart = Clock::now();
    uint64_t sum = 0;
    // Offsets of 0 to 58 s stay inside the same record; 59 s lands 4 ms after its finish, in the
    // gap. The sum goes into the printed line, so the look-ups cannot be dropped as unused work.
    for (int i = 0; i < repeats; ++i) sum += dir.FindNearestEntry(t + (i % 60) * 1000, false).start;
    // Milliseconds for the whole loop become microseconds per look-up: 50 ms over 100,000 calls is
    // 0.5 us.
    const double repeated = Ms(Clock::now() - repeatStart) * 1000.0 / repeats;
    std::printf("Dir 10,000 hours x 60 entries: first nearest look-up %.3f ms, repeated %.3f us (start %llu, %llu)\n",
                first, repeated, static_cast<unsigned long long>(nearest.start), static_cast<unsigned long long>(sum % 7));
    // A folder named on the command line stays, with the files written into it.
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
