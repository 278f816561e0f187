// Writes log lines from eight threads through the main channel.
// Usage: logdemo [--path <folder>] [--size <MiB>] [--lines <per thread>]
// --path and --size are stored in the settings first, so the channel picks them up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log/halviklogger.h"
#include "misc/files/properties.h"

namespace {

constexpr int kThreads = 8;

void Burst(int linesPerThread, int burst) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([=] {
            for (int i = 0; i < linesPerThread; ++i) HALVIK_LOG_INFO("demo burst %d thread %d line %d", burst, t, i);
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
    int linesPerThread = 100;
    const std::string debugKey = std::string(HalvikLog::kProductKey) + "\\Debug";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--path") {
            properties::ReadWriteConfig(debugKey, 0).SetString("Path", argv[i + 1]);
        } else if (option == "--size") {
            properties::ReadWriteConfig(debugKey, 0).SetInt("DebugSize", std::atoi(argv[i + 1]));
        } else if (option == "--lines") {
            linesPerThread = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    log->Warning("logdemo starts, %d threads x %d lines", kThreads, linesPerThread);
    // Two bursts with a write between them: with size 0 the first file becomes ".BAK" and the
    // second rotation zips it.
    Burst(linesPerThread, 1);
    log->Flush();
    Burst(linesPerThread, 2);
    HALVIK_LOG_ERROR("logdemo error line %d", 42);
    log->Flush();
    std::printf("%s\n", log->GetLogPath().c_str());
    return 0;
}
