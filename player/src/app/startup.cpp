#include "app/startup.h"

#include "filesystem/catalogue/volume.h"
#include "filesystem/reading/fileprocessor.h"
#include "log/halviklogger.h"
#include "misc/crash/crashstartup.h"
#include "misc/memory/openssl_mem.h"

std::vector<std::string> RunPlayerStartup() {
    std::vector<std::string> steps;
    // The crash handler first, so a fault in any later step is reported.
    RunCrashHandlerStartup();
    steps.push_back("crash handler");
    // Before anything allocates through OpenSSL.
    halvikmisc::InstallOpenSslMemoryHooks();
    steps.push_back("openssl memory hooks");
    Volume::InitTempWritingDir();
    steps.push_back("temp writing dir");
    FileProcessor::LoadSettings();
    steps.push_back("frames-reader settings");
    HalvikLog::MainLogger();
    steps.push_back("main log channel");
    return steps;
}
