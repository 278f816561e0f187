/*
 * Forces one crash report through MiniDumper on request and tells the outcome twice, in the log
 * and on stderr; a failure is not passed back to the caller.
 */
#include "app/testdump.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "log/halviklogger.h"
#include "misc/crash/minidumper.h"
#include "settings/playeroptions.h"

void WriteTestDumpIfAsked(const PlayerOptions& options) {
    if (!options.dump) return;
    // With an error_code a failed creation does not throw; the path check below decides the
    // outcome.
    std::error_code ignored;
    std::filesystem::create_directories(MiniDumper::GetDumpFolder(), ignored);
    const std::string path = MiniDumper::WriteReportNow("test dump");
    if (path.empty()) {
        HALVIK_LOG_WARNING("Test dump not written into \"%s\"", MiniDumper::GetDumpFolder());
        std::fprintf(stderr, "Lumenview: test dump not written into %s\n", MiniDumper::GetDumpFolder());
        return;
    }
    HALVIK_LOG_INFO("Test dump written to \"%s\"", path.c_str());
    std::fprintf(stderr, "Lumenview: test dump written to %s\n", path.c_str());
}
