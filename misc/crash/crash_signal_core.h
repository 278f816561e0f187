#pragma once
// What the crash handler's setup (minidumper.cpp) shares with its signal-path core
// (crash_signal_core.cpp): the state the handler reads, prepared before any crash.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "misc/crash/minidumper.h"
#include "platform/crash/crash_core.h"

namespace crashcore {

constexpr std::size_t kSocketPathSize = linuxhost::crash::kSocketPathSize;

struct CrashState {
    char moduleName[MiniDumper::kTextSize] = {};
    char dumpFolders[2][MiniDumper::kTextSize] = {};
    std::atomic<int> folderIndex{0};
    char logExtension[MiniDumper::kTextSize] = "LOG";
    char versionText[MiniDumper::kTextSize] = {};
    char eventSocket[kSocketPathSize] = "/dev/log";
    std::atomic<int32_t> showCrashMessage{0};
    std::atomic<bool> fullDump{false};
    std::atomic<int> useEventLog{1};
    std::atomic<long> utcOffset{0};
    std::atomic<uint32_t> inFilter{0};  // kernel id of the thread writing the report
};

CrashState& State();

// Copies at most capacity - 1 bytes and always ends the text. Async-signal-safe.
void CopyBounded(char* target, std::size_t capacity, const char* source);
// One syslog datagram "<11>date module[pid]: text" (text cut to 255); nothing when switched off.
void SendToEventLog(const char* text);
// Writes a report now, without a fault, with `reason` in place of the signal; the process goes on.
// The final path goes to `dumpPath`. False when the report could not be written.
bool WriteRequestedReport(const char* reason, char* dumpPath, std::size_t capacity);
// Installs the crash filter for the fatal signals (platform/crash/crash_core.h).
void InstallHandlers();

}  // namespace crashcore
