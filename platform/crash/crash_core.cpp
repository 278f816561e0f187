// Every call here may run inside a fatal-signal handler: only async-signal-safe system calls,
// buffers on the stack, errno saved where a handler could disturb the interrupted code.
#include "platform/crash/crash_core.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/process/process_id.h"
#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_id.h"

namespace linuxhost::crash {
namespace {

// Keeps the header's constant equal to the system's size, without the header including sys/un.h.
static_assert(sizeof(sockaddr_un::sun_path) == kSocketPathSize);

// FatalSignalName has a case for each of these; a signal added here needs one there too.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

// Constant-initialised: the handlers read them without any start-up guard.
constinit std::atomic<FatalSignalHandler> g_handler{nullptr};
// The signal that parks the other threads while the report is written; 0 when none is installed.
constinit std::atomic<int> g_suspendSignal{0};

// Goes on after short writes and interruptions. error may be null; it is set only on failure, so
// an earlier value survives later successes.
bool WriteAllTo(int fd, const char* data, std::size_t length, int* error) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Ends only when read returns 0, since a short read is not the end, least of all under /proc. A
// 10000-byte file typically comes as 4096, 4096 and 1808 bytes.
bool CopyContents(int in, int target) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAllTo(target, buffer, static_cast<std::size_t>(n), nullptr)) return false;
    }
}

// A descriptor owned on the signal path.
class Descriptor {
public:
    // Takes the result of open or socket directly; a negative one is kept as "not open" and is not
    // closed.
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Never returns, so the thread stays inside the handler and its interrupted code does not go on.
void OnSuspendRequest(int) {
    for (;;) {
        timespec pause{1, 0};
        nanosleep(&pause, nullptr);
    }
}

void InstallSuspendHandler() {
    const int signal = SIGRTMIN + 7;
    struct sigaction action {};
    action.sa_handler = &OnSuspendRequest;
    // Blocks the other signals while a thread is parked, so no further handler runs on it.
    sigfillset(&action.sa_mask);
    // Stored only on success: the default action of a real-time signal ends the process, so it
    // must not be sent without the handler.
    if (sigaction(signal, &action, nullptr) == 0) g_suspendSignal = signal;
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (const FatalSignalHandler handler = g_handler.load()) handler(signal, info);
    // The system ends the process (with a core file when the limit allows) once the handler returns.
    struct sigaction fallback {};
    // The default action must be back before raise, or the signal would only lead here again.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its own handler runs, so this one stays pending and takes effect
    // when the handler returns.
    raise(signal);
    errno = savedErrno;
}

// The record layout that getdents64 fills in. d_name is declared with one char but runs on to its
// terminating nul; d_reclen gives the distance to the next record.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

}  // namespace

void InstallFatalSignalHandler(FatalSignalHandler handler) {
    // Stored before any fatal signal is hooked, so the first one to arrive already finds it.
    g_handler = handler;
    void* frames[4];
    backtrace(frames, 4);  // loads the unwinder now rather than inside the handler
    InstallSuspendHandler();
    // The installing thread keeps its alternate stack for good; every thread the system starts
    // later makes its own (platform/crash/signal_stack.h).
    KeepAlternateSignalStack();
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    // SA_ONSTACK moves the handler to the alternate stack, without which a stack overflow would
    // leave it no room to run. SA_SIGINFO selects the form that receives the signal's details.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Only the signal being handled is blocked: a different fatal signal raised meanwhile enters
    // OnFatalSignal again.
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

void RaiseCoreLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. With a hard
        // limit of 0 it stays 0.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
    }
}

const char* FatalSignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGSYS: return "SIGSYS";
        default: return "signal";
    }
}

int64_t UnixSecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

// Sends the parking signal to each thread listed in /proc/self/task except the caller. It does not
// wait for them to park, so they may run on for a moment.
void SuspendOtherThreads() {
    const int signal = g_suspendSignal.load();
    if (signal == 0) return;
    const Descriptor tasks(open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks.IsOpen()) return;
    const pid_t self = static_cast<pid_t>(CurrentThreadId());
    const pid_t process = static_cast<pid_t>(CurrentProcessId());
    // Aligned because the records are read in place and begin with 64-bit fields.
    alignas(8) char buffer[4096];
    for (;;) {
        // Called directly because opendir allocates memory, which a signal handler must not do.
        const long n = syscall(SYS_getdents64, tasks.Get(), buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            // Advanced before the entry is examined, so skipped entries cannot stall the loop.
            offset += entry->d_reclen;
            long tid = 0;
            const char* c = entry->d_name;
            // Passes over "." and "..". The digits of other names build the id: "421" gives 4, 42,
            // 421.
            if (*c < '0' || *c > '9') continue;
            while (*c >= '0' && *c <= '9') tid = tid * 10 + (*c++ - '0');
            // The caller must skip itself, or it would park and write no report. tgkill also names
            // the process, so an id reused elsewhere is not hit.
            if (tid != self) syscall(SYS_tgkill, process, tid, signal);
        }
    }
}

// nanosleep returns early when a signal is handled, hence the loop.
void WaitForever() {
    for (;;) {
        timespec pause{1, 0};
        nanosleep(&pause, nullptr);
    }
}

CrashFile CrashFile::Create(const char* path) {
    if (!path || !*path) return CrashFile(-1, ENOENT);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return CrashFile(fd, fd < 0 ? errno : 0);
}

CrashFile::~CrashFile() {
    if (m_fd >= 0) close(m_fd);
}

// On a file that did not open this returns false and leaves WriteError at 0; CreateError has the
// reason.
bool CrashFile::Write(const char* data, std::size_t length) {
    return m_fd >= 0 && WriteAllTo(m_fd, data, length, &m_writeError);
}

// text must not be null; its terminating nul is not written.
bool CrashFile::WriteText(const char* text) { return Write(text, strlen(text)); }

void CrashFile::WriteBacktrace() {
    if (m_fd < 0) return;
    void* frames[128];
    const int count = backtrace(frames, 128);
    // Writes straight to the descriptor, where backtrace_symbols would allocate. At most 128
    // frames are listed, and WriteError does not cover them.
    backtrace_symbols_fd(frames, count, m_fd);
}

bool CrashFile::WriteMemoryMap() {
    if (m_fd < 0) return false;
    const Descriptor maps(open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    // A failed copy shows only in the result, not in WriteError.
    return maps.IsOpen() && CopyContents(maps.Get(), m_fd);
}

// Does nothing when the file did not open, so an older file at finalPath is kept.
void CrashFile::CloseAndRename(const char* tempPath, const char* finalPath) {
    if (m_fd < 0) return;
    fsync(m_fd);
    close(m_fd);
    // Keeps the destructor from closing a number that may since belong to another file.
    m_fd = -1;
    rename(tempPath, finalPath);
}

void CopyFile(const char* source, const char* target) {
    // Opened before the target, so a missing source does not truncate an existing target.
    const Descriptor in(open(source, O_RDONLY | O_CLOEXEC));
    if (!in.IsOpen()) return;
    const Descriptor out(open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.IsOpen()) CopyContents(in.Get(), out.Get());
}

void SendDatagram(const char* socketPath, const char* data, std::size_t length) {
    const Descriptor socketFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketFd.IsOpen()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t i = 0;
    // Copies at most 107 of the 108 bytes; the zeroed address supplies the closing nul. A null
    // path leaves the name empty.
    while (socketPath && socketPath[i] && i + 1 < sizeof address.sun_path) {
        address.sun_path[i] = socketPath[i];
        ++i;
    }
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE inside the crash handler.
    sendto(socketFd.Get(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
}

void WriteToStandardError(const char* text) { WriteAllTo(STDERR_FILENO, text, strlen(text), nullptr); }

}  // namespace linuxhost::crash
