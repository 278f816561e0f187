// The scan of a self-playing file and the extraction of its video, each beside the outside tool
// that does the same work, on the same files in the same run:
// - the scan of a 50 MiB file without the marker, warm, beside `LC_ALL=C grep -c -F -a MARKER`
//   (goal: at most 2 times grep's time);
// - the extraction of a 1 GiB video beside `tail -c +N carrier > out` (goal: at least 90 % of
//   tail's throughput), and beside tail followed by `sync out`, since the extraction puts its
//   copy on the disk before it takes the destination's name.
// usage: selfplaying_bench FOLDER [RUNS]   (the files are made in a fresh folder under FOLDER and
// removed afterwards; FOLDER needs about 3 GiB free)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell/selfplaying.h"
#include "tools/bench/common/bench_timing.h"

namespace {

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool WriteRandom(std::ofstream& out, uint64_t bytes, std::mt19937_64& random) {
    std::vector<uint64_t> block(1 << 17);
    while (bytes > 0) {
        for (uint64_t& word : block) word = random();
        const uint64_t chunk = std::min<uint64_t>(bytes, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
        bytes -= chunk;
    }
    return static_cast<bool>(out);
}

// Reads the file once so the timed runs find it in the page cache.
void Warm(const std::string& path) { (void)std::system(("cat " + Quote(path) + " > /dev/null").c_str()); }

double ShellMs(int runs, const std::string& command, const std::string& before = "") {
    return bench::MedianMs(runs, [&] {
        if (!before.empty()) (void)std::system(before.c_str());
        (void)std::system(command.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: selfplaying_bench FOLDER [RUNS]\n", stderr);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "selfplaying_bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::mt19937_64 random(43);
    const std::string marker(kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize);

    // The scan: 50 MiB of random bytes, no marker.
    const std::string scanFile = (folder / "scan.bin").string();
    {
        std::ofstream out(scanFile, std::ios::binary);
        if (!WriteRandom(out, kEmbeddedVideoScanLimit, random)) return 1;
    }
    Warm(scanFile);
    uint64_t offset = 1;
    PasswordDigest digest{};
    const double scanMs = bench::MedianMs(runs, [&] { FindEmbeddedVideo(scanFile, offset, digest); });
    if (offset != 0) return 1;
    const double grepMs =
        ShellMs(runs, "LC_ALL=C grep -c -F -a " + Quote(marker) + " " + Quote(scanFile) + " > /dev/null");
    // What grep's start alone costs, so its search can be told from it.
    const double grepStartMs = ShellMs(runs, "LC_ALL=C grep -c -F -a " + Quote(marker) + " /dev/null > /dev/null");
    std::printf("scan of 50 MiB without the marker (warm, median of %d)\n", runs);
    std::printf("  FindEmbeddedVideo   %8.1f ms\n", scanMs);
    std::printf("  grep -c -F -a       %8.1f ms (with its process start)\n", grepMs);
    std::printf("  grep on /dev/null   %8.1f ms (its start alone)\n", grepStartMs);
    std::printf("  ratio               %8.2f (goal <= 2); against grep's search alone %.2f\n", scanMs / grepMs,
                scanMs / std::max(grepMs - grepStartMs, 0.1));

    // The extraction: a 4 KiB program, the marker, an open digest and 1 GiB of video.
    const uint64_t videoSize = uint64_t{1} << 30;
    const std::string carrier = (folder / "sp.bin").string();
    {
        std::ofstream out(carrier, std::ios::binary);
        if (!WriteRandom(out, 4096, random)) return 1;
        out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
        out.write(std::string(16, '\0').data(), 16);
        if (!WriteRandom(out, videoSize, random)) return 1;
    }
    const uint64_t videoOffset = 4096 + 70;
    Warm(carrier);
    const std::string out = (folder / "out.mkv").string();
    const std::string tailOut = (folder / "tail.mkv").string();
    const int copies = runs < 3 ? runs : 3;
    std::string problem;
    bool copied = true;
    const double extractMs = bench::MedianMs(copies, [&] {
        std::filesystem::remove(out);
        copied = copied && ExtractEmbeddedVideo(carrier, videoOffset, out, problem);
    });
    if (!copied || std::filesystem::file_size(out) != videoSize) {
        std::fprintf(stderr, "selfplaying_bench: %s\n", problem.c_str());
        return 1;
    }
    std::filesystem::remove(out);
    const std::string tail =
        "tail -c +" + std::to_string(videoOffset + 1) + " " + Quote(carrier) + " > " + Quote(tailOut);
    const std::string removeTail = "rm -f " + Quote(tailOut);
    const double tailMs = ShellMs(copies, tail, removeTail);
    if (std::filesystem::file_size(tailOut) != videoSize) return 1;
    const double tailSyncMs = ShellMs(copies, tail + " && sync " + Quote(tailOut), removeTail);
    std::filesystem::remove(tailOut);
    const double mib = bench::MiB(videoSize);
    std::printf("extraction of 1 GiB (warm source, median of %d)\n", copies);
    std::printf("  ExtractEmbeddedVideo %7.0f ms  %7.0f MiB/s (written to the disk)\n", extractMs,
                mib / extractMs * 1000);
    std::printf("  tail -c +N           %7.0f ms  %7.0f MiB/s\n", tailMs, mib / tailMs * 1000);
    std::printf("  tail -c +N; sync     %7.0f ms  %7.0f MiB/s\n", tailSyncMs, mib / tailSyncMs * 1000);
    std::printf("  throughput vs tail        %5.0f %% (goal >= 90 %%)\n", tailMs / extractMs * 100);
    std::printf("  throughput vs tail; sync  %5.0f %%\n", tailSyncMs / extractMs * 100);
    std::filesystem::remove_all(folder);
    return 0;
}
