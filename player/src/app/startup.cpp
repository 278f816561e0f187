#include "app/startup.h"

#include <cstdint>

#include "filesystem/catalogue/volume.h"
#include "filesystem/reading/fileprocessor.h"
#include "filesystem/records/recordfile.h"
#include "log/halviklogger.h"
#include "misc/crash/crashstartup.h"
#include "misc/files/crc32_12.h"
#include "misc/memory/openssl_mem.h"

std::vector<std::string> RunPlayerStartup() {
    std::vector<std::string> steps;
    // The crash handler first, so a fault in any later step is reported.
    RunCrashHandlerStartup();
    steps.push_back("crash handler");
    // Before anything allocates through OpenSSL.
    halvikmisc::InstallOpenSslMemoryHooks();
    steps.push_back("openssl memory hooks");
    // The check-value and index-kind tables are constant data; touching them here keeps a broken
    // table from surfacing first in the middle of an export.
    const uint8_t zeros[12] = {};
    volatile uint32_t check = Crc32(zeros);
    (void)check;
    volatile int kind = ReaderTypeOfIndexKind(records::kIndexKindPortable);
    (void)kind;
    steps.push_back("crc and index-kind tables");
    Volume::InitTempWritingDir();
    steps.push_back("temp writing dir");
    FileProcessor::LoadSettings();
    steps.push_back("frames-reader settings");
    HalvikLog::MainLogger();
    steps.push_back("main log channel");
    return steps;
}
