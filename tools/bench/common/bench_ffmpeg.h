#pragma once
// ffmpeg run beside a benchmark on one core, its processor time read from -benchmark's line.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// The shell command that runs ffmpeg with `arguments` on one thread, its output and errors joined.
inline std::string FfmpegBenchmarkCommand(const std::string& arguments) {
    return "ffmpeg -nostdin -hide_banner -nostats -benchmark -threads 1 -filter_threads 1 " + arguments + " 2>&1";
}

// Everything a pipe gives until it ends.
inline std::string ReadAll(FILE* pipe) {
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    return out;
}

// Seconds after `key` ("utime=" or "stime=") in ffmpeg's -benchmark output; -1 when it is not there.
inline double BenchmarkSeconds(const std::string& out, const std::string& key) {
    const std::size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + key.size());
}

}  // namespace bench
