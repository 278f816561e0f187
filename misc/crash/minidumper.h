#pragma once
// Crash handler: on a fatal signal parks the other threads, writes a text crash report (signal,
// address, backtrace, memory map) under the dump file names, copies the module's log beside it,
// reports to the event log (syslog) and, when asked, prints the crash text. A full dump is the
// system's core file, for which the core size limit is raised. Everything on the signal path is
// async-signal-safe and formats into bounded buffers.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class MiniDumper {
public:
    static constexpr std::size_t kTextSize = 260;

    // Sets up the state and installs the handler for the fatal signals; one instance per process.
    static MiniDumper* Install(bool showMessage);
    // A non-empty path becomes the dump folder (at most 259 characters kept); empty or null
    // selects the program's folder.
    static void SetDumpFolder(const char* path);
    static const char* GetDumpFolder();
    static const char* GetModuleName();
    static const char* GetLogExtension();

    // The crash itself: 1 when the report was saved, 0 otherwise. Async-signal-safe.
    static int UnhandledExceptionFilter(int signal, const siginfo_t* info);

    // A report written now under the dump names, with `reason` in place of a signal; the process
    // goes on. Returns the report's path, empty when it could not be written.
    static std::string WriteReportNow(const char* reason);

    // Set by the start-up steps, read by the handler.
    static void SetShowCrashMessage(int32_t value);
    static int32_t GetShowCrashMessage();
    static void SetFullDump(bool value);
    static bool GetFullDump();

    // Event-log socket (syslog's datagram socket, "/dev/log" by default); tests point it elsewhere.
    static void SetEventLogSocket(const char* path);

    MiniDumper(const MiniDumper&) = delete;
    MiniDumper& operator=(const MiniDumper&) = delete;
    virtual ~MiniDumper();

private:
    MiniDumper() = default;
};

// One error entry in the event log, cut to 255 characters; nothing when "UseWindowsEventLog" is 0.
void ReportToEventLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The program's file version text; empty: Linux programs carry no version resource.
const char* GetFileVersionText();
