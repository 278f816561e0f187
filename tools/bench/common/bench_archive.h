#pragma once
// Archives of the benchmarks, written once by the test archive writer into the work folder and
// reused by later runs (a marker file says the writing finished).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive_writer/archive_layout.h"
#include "tools/bench/common/bench_timing.h"

namespace bench {

inline bool EnsureArchive(const archive_writer::ArchiveOptions& options) {
    const std::string done = options.out + "/.written";
    if (std::filesystem::exists(done)) return true;
    std::filesystem::remove_all(options.out);
    std::printf("writing %s ...\n", options.out.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    const archive_writer::ArchiveResult result = archive_writer::WriteArchive(options);
    if (!result.error.empty()) {
        std::fprintf(stderr, "writer: %s\n", result.error.c_str());
        return false;
    }
    std::ofstream marker(done);
    std::printf("  written in %.1f s\n", Seconds(Clock::now() - start));
    return true;
}

}  // namespace bench
