/*
 * Fills the shared CrashState with names, folder, flags and time offset, then arms the signal
 * handlers. Install() does this in one pass and may be called again; the setters change single
 * values afterwards. Settings come from the registry-style product key, with defaults for absent
 * values. ReportToEventLog() and WriteReportNow() use the same state from ordinary code, without a
 * crash.
 */
#include "misc/crash/minidumper.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "misc/crash/crash_signal_core.h"
#include "misc/files/registryrootkey.h"
#include "platform/crash/crash_core.h"
#include "platform/files/folders.h"
#include "platform/text/local_time.h"

// The setup half of the crash handler: it prepares everything the signal path reads
// (crash_signal_core.cpp), outside any signal.

namespace {

// Shared by Install() and ReportToEventLog(), so whichever runs first reads the setting and later
// changes to the key are not picked up.
std::once_flag g_eventLogFlagOnce;
// Serialises writers of the folder slots; GetDumpFolder() reads without it.
std::mutex g_folderWriteLock;
constexpr std::size_t kEventTextSize = 256;

// localtime_r is not signal-safe, so the handler works from the offset taken here.
void RefreshUtcOffset() { crashcore::State().utcOffset = linuxhost::UtcOffsetAt(linuxhost::crash::UnixSecondsNow()); }

void ReadEventLogFlag() {
    RegistryRootKey key;
    key.Open(false);
    const std::string text = key.GetString("UseWindowsEventLog", nullptr, 10240);
    // Absent or empty text means on. Otherwise atoi decides: "2" gives 1, while "0" and text
    // without a leading number give 0.
    crashcore::State().useEventLog = text.empty() ? 1 : (std::atoi(text.c_str()) != 0 ? 1 : 0);
}

// "/opt/app/tool.bin" gives "tool" and "a.b.c" gives "a.b"; a leading dot is kept, so ".tool" does
// not become empty.
std::string ModuleNameOf(const std::string& path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

std::unique_ptr<MiniDumper>& Instance() {
    static std::unique_ptr<MiniDumper> instance;
    return instance;
}

}  // namespace

MiniDumper::~MiniDumper() = default;

MiniDumper* MiniDumper::Install(bool showMessage) {
    crashcore::CrashState& state = crashcore::State();
    crashcore::CopyBounded(state.moduleName, kTextSize, ModuleNameOf(linuxhost::ProgramPath()).c_str());
    SetDumpFolder(nullptr);
    state.showCrashMessage = showMessage ? 1 : 0;

    RegistryRootKey fullDumpKey;
    fullDumpKey.Open(true);
    // -1 stands for a missing value; the current flag is then stored as "1" or "0".
    if (fullDumpKey.GetInt("FullDump", -1) == -1) {
        RegistryRootKey writeKey;
        writeKey.Open(true);
        writeKey.SetString("FullDump", std::to_string(state.fullDump.load() ? 1 : 0));
    }
    RegistryRootKey extensionKey;
    extensionKey.Open(true);
    const std::string extension = extensionKey.GetString("DebugExtension", "LOG", kTextSize);
    if (!extension.empty()) crashcore::CopyBounded(state.logExtension, kTextSize, extension.c_str());

    // Everything the signal path needs is prepared here.
    crashcore::CopyBounded(state.versionText, kTextSize, GetFileVersionText());
    std::call_once(g_eventLogFlagOnce, ReadEventLogFlag);
    RefreshUtcOffset();
    // Comes after the state is filled, because a signal may arrive as soon as the handlers are in
    // place.
    crashcore::InstallHandlers();

    auto& instance = Instance();
    // A repeated call refreshes the state above but returns the same object.
    if (!instance) instance.reset(new MiniDumper());
    return instance.get();
}

void MiniDumper::SetDumpFolder(const char* path) {
    crashcore::CrashState& state = crashcore::State();
    std::lock_guard lock(g_folderWriteLock);
    const std::string folder = path && *path ? std::string(path) : linuxhost::ProgramFolder();
    // The text is built in the slot not in use and published by the index store: with index 0,
    // slot 1 is filled and then the index becomes 1. A pointer from GetDumpFolder() keeps its text
    // through one later change; the second change reuses its slot.
    const int next = 1 - state.folderIndex.load();
    crashcore::CopyBounded(state.dumpFolders[next], kTextSize, folder.c_str());
    // "/tmp//" becomes "/tmp", while the root folder "/" stays because one character is always
    // left.
    std::size_t length = strlen(state.dumpFolders[next]);
    while (length > 1 && state.dumpFolders[next][length - 1] == '/') state.dumpFolders[next][--length] = 0;
    state.folderIndex = next;
    RefreshUtcOffset();
}

const char* MiniDumper::GetDumpFolder() {
    crashcore::CrashState& state = crashcore::State();
    return state.dumpFolders[state.folderIndex.load()];
}
const char* MiniDumper::GetModuleName() { return crashcore::State().moduleName; }
const char* MiniDumper::GetLogExtension() { return crashcore::State().logExtension; }

std::string MiniDumper::WriteReportNow(const char* reason) {
    RefreshUtcOffset();
    char path[1024];
    if (!crashcore::WriteRequestedReport(reason, path, sizeof path)) return std::string();
    return path;
}

void MiniDumper::SetShowCrashMessage(int32_t value) { crashcore::State().showCrashMessage = value; }
int32_t MiniDumper::GetShowCrashMessage() { return crashcore::State().showCrashMessage.load(); }

void MiniDumper::SetFullDump(bool value) {
    crashcore::State().fullDump = value;
    // Turning the flag off again does not lower the limit.
    if (value) linuxhost::crash::RaiseCoreLimit();
}

bool MiniDumper::GetFullDump() { return crashcore::State().fullDump.load(); }

void MiniDumper::SetEventLogSocket(const char* path) {
    crashcore::CopyBounded(crashcore::State().eventSocket, crashcore::kSocketPathSize, path ? path : "/dev/log");
}

void ReportToEventLog(const char* format, ...) {
    std::call_once(g_eventLogFlagOnce, ReadEventLogFlag);
    if (crashcore::State().useEventLog.load() == 0) return;
    char text[kEventTextSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts to 255 characters and adds the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    crashcore::SendToEventLog(text);
}

const char* GetFileVersionText() {
    static const char kEmpty[] = "";
    return kEmpty;
}
