#pragma once
// The system calls of the crash handler. Everything marked async-signal-safe runs inside a
// fatal-signal handler, on a thread that may have overflowed its stack: no allocation, no locks,
// no exceptions, paths as bounded C texts. Errors come back as errno values, never as exceptions.
#include <csignal>
#include <cstddef>
#include <cstdint>

namespace linuxhost::crash {

// Room of a unix socket path (sockaddr_un::sun_path).
constexpr std::size_t kSocketPathSize = 108;

// Called on the faulting thread with the signal and its details. When it returns, the signal's
// default action ends the process (with a core file when the limit allows).
using FatalSignalHandler = void (*)(int signal, const siginfo_t* info);

// Setup, outside any signal: loads the unwinder, gives the calling thread an alternate stack for
// good, installs the parking handler for the other threads and `handler` for the fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS), run on the alternate stack.
void InstallFatalSignalHandler(FatalSignalHandler handler);

// Raises the core size limit to the hard limit, so a full dump gets its core file. Async-signal-safe.
void RaiseCoreLimit();

// The name of a fatal signal ("SIGSEGV"), else "signal". Async-signal-safe.
const char* FatalSignalName(int signal);

// Seconds since 1970 UTC. Async-signal-safe.
int64_t UnixSecondsNow();

// Parks every other thread of the process in the parking handler. Async-signal-safe.
void SuspendOtherThreads();

// Never returns; used by a thread that must wait for another to end the process. Async-signal-safe.
[[noreturn]] void WaitForever();

// A file written from the signal path; closed by its destructor. Async-signal-safe.
class CrashFile {
public:
    // Creates or truncates `path` for writing (mode 0644, close-on-exec); null or empty opens nothing.
    static CrashFile Create(const char* path);
    CrashFile(CrashFile&& other) noexcept : m_fd(other.m_fd), m_error(other.m_error) { other.m_fd = -1; }
    CrashFile& operator=(CrashFile&&) = delete;
    CrashFile(const CrashFile&) = delete;
    CrashFile& operator=(const CrashFile&) = delete;
    ~CrashFile();

    bool IsOpen() const { return m_fd >= 0; }
    // The errno value of the failed create; 0 when it opened.
    int CreateError() const { return m_error; }
    // The errno value of the last failed write; 0 when every write succeeded.
    int WriteError() const { return m_writeError; }

    bool Write(const char* data, std::size_t length);
    bool WriteText(const char* text);
    // The calling thread's backtrace, one frame a line.
    void WriteBacktrace();
    // The process's memory map (/proc/self/maps).
    bool WriteMemoryMap();
    // Flushes to the disk and closes; the file is then renamed to `finalPath`.
    void CloseAndRename(const char* tempPath, const char* finalPath);

private:
    CrashFile(int fd, int error) : m_fd(fd), m_error(error) {}
    int m_fd;
    int m_error;
    int m_writeError = 0;
};

// Copies the file `source` to `target` (created or truncated); nothing when `source` does not
// open. Async-signal-safe.
void CopyFile(const char* source, const char* target);

// Sends one datagram to the unix socket at `socketPath`; errors are dropped. Async-signal-safe.
void SendDatagram(const char* socketPath, const char* data, std::size_t length);

// Writes the text to the standard error. Async-signal-safe.
void WriteToStandardError(const char* text);

}  // namespace linuxhost::crash
