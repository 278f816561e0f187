// mount_bench: how long the engine takes to start on large archives and how much memory it
// keeps, and how fast it parses hour folders whose files carry no creation time.
//   A. fast-index road: skeleton archive, 2 volumes x 64 cameras x 8,760 hours each
//   B. hour-index road (FastIndex = 0): 2 volumes x 64 cameras x 720 hours x 60 files, warm
//   C. in-memory parse of hour folders without creation times (every file opened): files/s
// The archives are written once into the work folder and reused by later runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive_writer/archive_layout.h"
#include "filesystem/engine/filesystem.h"
#include "misc/files/properties.h"
#include "platform/memory/process_memory.h"
#include "tools/bench/common/bench_archive.h"

namespace {

using bench::Clock;
using bench::EnsureArchive;
using bench::MiB;

double Seconds(Clock::time_point start) { return bench::Seconds(Clock::now() - start); }

// Must match where the archive writer puts its volumes: two volumes give out/vol1 and out/vol2,
// while a single one is the out folder itself, so the set built by the loop is replaced.
FileSystem::DriveSet Drives(const archive_writer::ArchiveOptions& options) {
    FileSystem::DriveSet drives;
    for (int v = 1; v <= options.volumes; ++v) drives.insert(options.out + "/vol" + std::to_string(v));
    if (options.volumes == 1) drives = {options.out};
    return drives;
}

// Writes to the settings store named by HALVIK_REGISTRY_DIR, so main sets that variable first.
// Each part calls this before it makes its engine.
void SetFastIndex(int value) {
    properties::ReadWriteConfig config("SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem");
    config.SetInt("FileSystem.FastIndex", value);
}

}  // namespace

int main(int argc, char** argv) {
    std::string work = (std::filesystem::temp_directory_path() / "mount_bench").string();
    int cameras = 64, fastHours = 8760, indexHours = 720, filesPerHour = 60;
    bool runFast = true, runIndex = true, runParse = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument and moves i past it, so the loop does not read a value as
        // an option. At the end of the line it gives an empty string, which atoi turns into 0.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--work") work = next();
        else if (a == "--cameras") cameras = std::atoi(next().c_str());
        else if (a == "--fast-hours") fastHours = std::atoi(next().c_str());
        else if (a == "--index-hours") indexHours = std::atoi(next().c_str());
        else if (a == "--files-per-hour") filesPerHour = std::atoi(next().c_str());
        else if (a == "--only") {
            // Each flag is set from the comparison, so one name turns the other two parts off:
            // "parse" leaves only part C.
            const std::string which = next();
            runFast = which == "fast";
            runIndex = which == "index";
            runParse = which == "parse";
        } else {
            std::printf("usage: mount_bench [--work DIR] [--cameras N] [--fast-hours N] [--index-hours N]\n"
                        "                   [--files-per-hour N] [--only fast|index|parse]\n"
                        "Hours are per volume (2 volumes). Archives are kept in the work folder.\n");
            // Asking for help is a success; an unknown option prints the same text but ends with
            // 2.
            return a == "--help" ? 0 : 2;
        }
    }
    std::filesystem::create_directories(work);
    // A settings store of its own, so the benchmark's settings reach nobody else.
    ::setenv("HALVIK_REGISTRY_DIR", (work + "/registry").c_str(), 1);
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();

    // Each part copies these options and changes only what it needs, so the parts do not affect
    // one another.
    archive_writer::ArchiveOptions base;
    // The same zone as the process's TZ, so the writer and the engine agree on local hours.
    base.tz = "Europe/Berlin";
    base.start = "2025-01-01 00:00";
    base.volumes = 2;
    base.cameras = cameras;
    base.skeleton = true;

    if (runFast) {
        archive_writer::ArchiveOptions o = base;
        o.out = work + "/fast";
        // 8,760 hours per volume need 17,520 in all, since consecutive hours alternate between the
        // two.
        o.hours = 2 * fastHours;  // hours go round-robin over the two volumes
        o.filesPerHour = 1;
        // Comes before the memory reading and the clock, so writing a missing archive counts in
        // neither.
        if (!EnsureArchive(o)) return 1;
        SetFastIndex(1);
        // Read before the engine exists, so the growth includes what its constructor takes; the
        // time covers Init alone.
        const uint64_t before = linuxhost::ProcessWorkingSetBytes();
        FileSystem engine("Player", nullptr, 50000);
        const auto start = Clock::now();
        const bool ok = engine.Init(Drives(o), nullptr, nullptr, false);
        const double seconds = Seconds(start);
        const uint64_t after = linuxhost::ProcessWorkingSetBytes();
        std::printf("A fast index: %s, 2 x %d cameras x %d hours: sync mount %.3f s, RSS growth %.1f MiB\n",
                    ok ? "mounted" : "FAILED", cameras, fastHours, seconds, MiB(after - before));
    }
    if (runIndex) {
        archive_writer::ArchiveOptions o = base;
        o.out = work + "/index";
        o.hours = 2 * indexHours;
        o.filesPerHour = filesPerHour;
        // The archive is written without the fast index and the setting is turned off as well, so
        // the mount has to go through the hour indexes.
        o.fastIndex = false;
        if (!EnsureArchive(o)) return 1;
        SetFastIndex(0);
        // Each pass makes a new engine and drops it at the end, so the second mount gains from
        // what the first left behind on the system, not from the engine's own memory.
        for (int run = 1; run <= 2; ++run) {
            FileSystem engine("Player", nullptr, 50000);
            const uint64_t before = linuxhost::ProcessWorkingSetBytes();
            const auto start = Clock::now();
            const bool ok = engine.Init(Drives(o), nullptr, nullptr, false);
            const double seconds = Seconds(start);
            const uint64_t after = linuxhost::ProcessWorkingSetBytes();
            // The working set can shrink between the two readings, and the unsigned difference
            // would then wrap to a huge number; such a pass prints 0.
            std::printf("B hour indexes (%s): %s, 2 x %d cameras x %d hours x %d files: sync mount %.3f s, RSS growth "
                        "%.1f MiB\n",
                        run == 1 ? "cold" : "warm", ok ? "mounted" : "FAILED", cameras, indexHours, filesPerHour, seconds,
                        MiB(after > before ? after - before : 0));
        }
        // Puts the setting back, as the store stays in the work folder for later runs.
        SetFastIndex(1);
    }
    if (runParse) {
        archive_writer::ArchiveOptions o = base;
        o.out = work + "/parse";
        // Real files are needed here because the parse opens them. They are kept small: 2 frames a
        // second for 60 s is 120 frames of 256 bytes.
        o.skeleton = false;
        o.volumes = 1;
        o.cameras = 8;
        o.hours = 4;
        o.fps = 2;
        o.fileSeconds = 60;
        o.frameBytes = 256;
        // Without creation times the parse must read frames from every file, which is the cost
        // this part measures.
        o.creationTimes = false;
        if (!EnsureArchive(o)) return 1;
        SetFastIndex(1);
        FileSystem engine("Player", nullptr, 50000);
        if (!engine.Init(Drives(o), nullptr, nullptr, false)) return 1;
        std::vector<std::string> folders;
        // The folder list is built before the clock starts, so listing VIDEO is not timed. Only
        // directories with names of 11 characters are taken as hour folders.
        for (const auto& entry : std::filesystem::directory_iterator(o.out + "/VIDEO"))
            if (entry.is_directory() && entry.path().filename().string().size() == 11)
                folders.push_back(entry.path().filename().string());
        std::size_t files = 0;
        const auto start = Clock::now();
        for (const std::string& folder : folders) {
            // A new list per folder, so its size is that folder's own number of files and the sum
            // counts none twice.
            std::vector<ChannelDirEntry> entries;
            engine.ParseHourDirectoryInto(0, folder, entries);
            files += entries.size();
        }
        const double seconds = Seconds(start);
        std::printf("C parse without creation times: %zu files in %.3f s = %.0f files/s (frames read from each file)\n",
                    files, seconds, static_cast<double>(files) / seconds);
        // The same engine parses the same folders, so it can use the times it kept from the first
        // pass. The files are not counted again; the rate below uses the first pass's total.
        const auto again = Clock::now();
        for (const std::string& folder : folders) {
            std::vector<ChannelDirEntry> entries;
            engine.ParseHourDirectoryInto(0, folder, entries);
        }
        const double cached = Seconds(again);
        std::printf("C parse again (times cached in memory): %.0f files/s\n", static_cast<double>(files) / cached);
    }
    return 0;
}
