// commands_bench: what the explicit archive commands cost.
//   delete: one command deleting every record file of one hour (60 files) through the engine;
//           total time and the slowest single removal against its 1000 ms probe.
//   hide:   N hide commands (default 1000), each writing its hour's hidden-records file and the
//           volume's fast index of 1,000,000 hours, as the engine does after every hide.
// usage: commands_bench [--files 60] [--frame-bytes 65536] [--entries 1000] [--hours 1000000] [--dir DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer/archive_layout.h"
#include "filesystem/commands/archivecommands.h"
#include "filesystem/commands/recordcommands.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/index/fastindex.h"
#include "misc/time/tss.h"
#include "platform/files/folders.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Writes an archive of one hour, mounts it in an engine, deletes the whole span with one command
// and then looks on the disk for what is left. Gives 1 when writing or mounting fails, when the
// command reports failure or when a file remains.
int BenchDelete(const std::string& dir, int files, int frameBytes) {
    archive_writer::ArchiveOptions o;
    o.out = dir + "/delete";
    o.tz = "UTC";
    o.volumes = 1;
    o.cameras = 1;
    o.hours = 1;
    o.fps = 1;
    // Whole division, so `files` must lie between 1 and 3600: 60 files give 60 s each, 7 give 514
    // s.
    o.fileSeconds = 3600 / files;
    o.frameBytes = frameBytes;
    const auto written = archive_writer::WriteArchive(o);
    if (!written.error.empty()) {
        std::fprintf(stderr, "writer: %s\n", written.error.c_str());
        return 1;
    }
    // The first and last of these records bound the deleted span, so the list must not be empty
    // and must be in time order.
    const auto& records = written.cameras.at(1);
    auto engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
    // Set before Init, so the engine already has its write level when it takes the drives.
    engine->SetArchiveWriteLevel(FileSystem::WritesCommands);
    FileSystem::DriveSet drives;
    // An empty root stands for the archive folder itself; other roots are folders below it.
    for (const auto& root : written.volumeRoots) drives.insert(root.empty() ? o.out : o.out + "/" + root);
    engine->Init(drives, nullptr, nullptr, false);
    // Init's outcome is read from the engine's state; anything but Started ends the measurement
    // before the command is sent.
    if (engine->GetInitState() != FileSystem::Started) {
        std::fprintf(stderr, "archive did not mount\n");
        return 1;
    }
    SentaraFileSystem::ArchiveCommands commands(*engine);
    const auto start = Clock::now();
    // The last argument is a length and not an end time: records from 1000 to 61000 would give
    // 60000.
    const bool ok = commands.DeleteRecords(1, static_cast<uint64_t>(records.front().begin),
                                           static_cast<uint64_t>(records.back().end - records.front().begin));
    const auto stop = Clock::now();
    std::size_t left = 0;
    // Counted on the disk, so a command that reports success but leaves files behind still fails
    // the run.
    for (const auto& record : records) left += std::filesystem::exists(o.out + "/" + record.path) ? 1 : 0;
    // The limit is printed for comparison; a removal slower than it does not change the return
    // value.
    std::printf("delete: %zu files of one hour (%d-byte frames): %s, %.1f ms total, slowest removal %lld ms "
                "(limit %lld ms), %zu files left\n",
                records.size(), frameBytes, ok ? "ok" : "FAILED", Ms(start, stop),
                static_cast<long long>(commands.SlowestDeletionMs()),
                static_cast<long long>(SentaraFileSystem::RecordCommands::kDeletionLimitMs), left);
    return ok && left == 0 ? 0 : 1;
}

// Times `entries` hide commands, each followed by a complete save of the fast index, and stops
// with 1 at the first failure. `hours` must be at least 10, since the loop marks list slots 0 to
// 9, and `entries` at least 1 for the mean.
int BenchHide(const std::string& dir, int entries, int hours) {
    using namespace SentaraFileSystem;
    const std::string root = dir + "/hide";
    std::filesystem::create_directories(root + "/INDEX");
    FastIndex fastIndex;
    std::vector<HourEntry> list;
    list.reserve(static_cast<std::size_t>(hours));
    const int32_t baseHour = 496000;  // 2026
    // Entry 2500 becomes {0, 3, baseHour + 500}. The first ten entries carry baseHour to baseHour
    // + 9, the same hours the hidden records fall in.
    for (int i = 0; i < hours; ++i) list.push_back(HourEntry{0, 1 + i / 1000, baseHour + i % 1000});
    auto t0 = Clock::now();
    if (!fastIndex.Save(root, list, 4)) {
        std::fprintf(stderr, "fast index not written\n");
        return 1;
    }
    // One save on its own, printed beside the mean per command to show how much of that the index
    // accounts for.
    const double firstSave = Ms(t0, Clock::now());
    RecordCommands commands(Volume(true, root, true), 0, nullptr, "[bench]");
    HiddenRecords hidden;
    double total = 0, slowest = 0;
    for (int i = 0; i < entries; ++i) {
        DirEntry e;
        // Records go round ten hours: number 25 falls in baseHour + 5 and starts 2 * 3000 + 1 =
        // 6001 ms into it. Up to 12,000 entries stay inside their hours and do not overlap.
        e.hourTime = static_cast<uint64_t>(baseHour + i % 10) * kMillisecondsPerHour;
        e.start = e.hourTime + static_cast<uint64_t>(i / 10) * 3000 + 1;
        e.finish = e.start + 2000;
        e.fileNumber = i + 1;
        e.camera = 1;
        // Slot i % 10 holds the hour of this record, so the index saved below carries the flag for
        // the hour being hidden in. From the eleventh command on the flag is already set.
        list[static_cast<std::size_t>(i % 10)].flags = 1;
        // The clock starts after the record is built, so the time covers the hide command and the
        // index save alone.
        const auto a = Clock::now();
        // The index is saved only after the hide reported a change. Any other result counts as a
        // failure, so each record has to be a new one.
        const bool ok = commands.HideEntry(hidden, {root}, 1, e, true, 4) == CommandResult::Changed &&
                        fastIndex.Save(root, list, 4);
        const double ms = Ms(a, Clock::now());
        if (!ok) {
            std::fprintf(stderr, "hide %d failed\n", i);
            return 1;
        }
        total += ms;
        slowest = std::max(slowest, ms);
    }
    std::printf("hide: %d entries with a %d-hour fast index: %.2f ms per command (slowest %.2f ms); "
                "fast index alone %.2f ms\n",
                entries, hours, total / entries, slowest, firstSave);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 60, frameBytes = 65536, entries = 1000, hours = 1000000;
    std::string dir;
    // Arguments are read as name and value pairs. An unknown name is passed over together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--files") files = std::atoi(argv[i + 1]);
        else if (a == "--frame-bytes") frameBytes = std::atoi(argv[i + 1]);
        else if (a == "--entries") entries = std::atoi(argv[i + 1]);
        else if (a == "--hours") hours = std::atoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Has to follow tzset, so that the caches fill again under UTC, the zone the archive is
    // written in.
    CalendarTime::ResetCachesForTest();
    std::string made;
    if (dir.empty()) {
        // `made` stays empty when the caller gave a folder; it marks the folder as this run's own,
        // to be removed at the end.
        dir = made = linuxhost::MakeTempFolder("commands-bench");
        if (dir.empty()) return 1;
    }
    int rc = BenchDelete(dir, files, frameBytes);
    // Runs even after a failed delete measurement; the exit code is 1 if either of the two failed.
    rc |= BenchHide(dir, entries, hours);
    if (!made.empty()) std::filesystem::remove_all(made);
    return rc;
}
