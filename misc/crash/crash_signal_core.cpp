// The crash handler's signal-path core. It calls the system directly, unlike the rest of the
// program, which goes through platform/: everything here runs inside a fatal-signal handler,
// on a thread that may have overflowed its stack, so every call must be async-signal-safe,
// allocate nothing and write into bounded buffers. The platform layer makes no such promise
// (its paths are std::string, its errors exceptions), so the core keeps its calls in view here.
// The thread and process ids come from platform/: each is one system call, safe in a handler.
#include "misc/crash/crash_signal_core.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/process_id.h"
#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_id.h"
#include "platform/text/win_errors.h"

namespace crashcore {
namespace {

static_assert(sizeof(sockaddr_un::sun_path) == kSocketPathSize);

// Bounded text builder for the signal path: no allocation, no locale, silently cut at capacity.
class SafeText {
public:
    SafeText(char* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) { m_buffer[0] = 0; }

    SafeText& Add(const char* text) {
        while (text && *text && m_length + 1 < m_capacity) m_buffer[m_length++] = *text++;
        if (text && *text) m_cut = true;
        m_buffer[m_length] = 0;
        return *this;
    }
    SafeText& AddDec(int64_t value, int width = 0) {
        char digits[24];
        int n = 0;
        const bool negative = value < 0;
        uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n < width) digits[n++] = '0';
        char out[26];
        int k = 0;
        if (negative) out[k++] = '-';
        while (n > 0) out[k++] = digits[--n];
        out[k] = 0;
        return Add(out);
    }
    SafeText& AddHex(uint64_t value, int width) {
        static const char kHex[] = "0123456789abcdef";
        char out[17];
        for (int i = width - 1; i >= 0; --i) {
            out[i] = kHex[value & 0xF];
            value >>= 4;
        }
        out[width] = 0;
        return Add(out);
    }

    const char* Text() const { return m_buffer; }
    std::size_t Length() const { return m_length; }
    bool Cut() const { return m_cut; }

private:
    char* m_buffer;
    std::size_t m_capacity;
    std::size_t m_length = 0;
    bool m_cut = false;
};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr std::size_t kPathSize = 1024;
constexpr std::size_t kCrashTextSize = 2048;
constexpr std::size_t kEventTextSize = 256;

const char* SignalName(int signal) {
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

// Civil date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

struct LocalTime {
    int64_t year;
    int month, day, hour, minute, second;
};

// Local time from the offset taken outside the signal path (localtime_r is not signal-safe).
LocalTime NowLocal() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t local = static_cast<int64_t>(now.tv_sec) + State().utcOffset.load();
    int64_t days = local / 86400;
    int64_t rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    LocalTime t{};
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteText(int fd, const char* text) { return WriteAll(fd, text, strlen(text)); }

bool CopyContents(int in, int target) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(target, buffer, static_cast<std::size_t>(n))) return false;
    }
}

bool CopyFileContents(const char* source, int target) {
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const bool ok = CopyContents(in, target);
    close(in);
    return ok;
}

uint32_t CreateError(int err) {
    // The file is created with O_CREAT, so a missing entry is a missing folder.
    return err == ENOENT ? 3u : linuxhost::WindowsErrorFromErrno(err, nullptr);
}

// "<folder>/<module>.<YYYY>-<MM>-<DD>.<hh>-<mm>-<ss>-x64-<version>"; false when it does not fit.
bool BuildDumpBase(char* buffer, std::size_t capacity) {
    const LocalTime t = NowLocal();
    SafeText text(buffer, capacity);
    text.Add(MiniDumper::GetDumpFolder()).Add("/").Add(State().moduleName).Add(".");
    text.AddDec(t.year, 4).Add("-").AddDec(t.month, 2).Add("-").AddDec(t.day, 2).Add(".");
    text.AddDec(t.hour, 2).Add("-").AddDec(t.minute, 2).Add("-").AddDec(t.second, 2);
    text.Add("-x64-").Add(State().versionText);
    return !text.Cut() && text.Length() + 8 < capacity;
}

bool WriteReport(int fd, int signal, const siginfo_t* info) {
    char line[512];
    SafeText text(line, sizeof line);
    text.Add("Application \"").Add(State().moduleName).Add("\" abnormal terminated.\n");
    text.Add("Signal: ").AddDec(signal).Add(" (").Add(SignalName(signal)).Add(")\n");
    text.Add("Code: ").AddDec(info ? info->si_code : 0).Add("\n");
    text.Add("Address: 0x").AddHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16).Add("\n");
    text.Add("Process: ").AddDec(linuxhost::CurrentProcessId());
    text.Add("\nThread: ").AddDec(linuxhost::CurrentThreadId()).Add("\n");
    text.Add("Version: ").Add(State().versionText).Add("\nBacktrace:\n");
    bool ok = WriteText(fd, text.Text());
    void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    ok = WriteText(fd, "Memory map:\n") && ok;
    CopyFileContents("/proc/self/maps", fd);
    return ok;
}

// The module's log beside the dump, as "<dump>.dml"; nothing at all when there is no log.
void CopyLogBesideDump(const char* dumpPath) {
    char source[kPathSize];
    SafeText from(source, sizeof source);
    from.Add(MiniDumper::GetDumpFolder()).Add("/").Add(State().moduleName).Add(".").Add(State().logExtension);
    char target[kPathSize];
    SafeText to(target, sizeof target);
    to.Add(dumpPath).Add(".dml");
    if (from.Cut() || to.Cut()) return;
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        CopyContents(in, out);
        close(out);
    }
    close(in);
}

// Other threads are parked in this handler while the report is written.
std::atomic<int> g_suspendSignal{0};

void OnSuspendRequest(int) {
    for (;;) {
        timespec pause{1, 0};
        nanosleep(&pause, nullptr);
    }
}

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

void SuspendOtherThreads() {
    const int signal = g_suspendSignal.load();
    if (signal == 0) return;
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const pid_t self = static_cast<pid_t>(linuxhost::CurrentThreadId());
    const pid_t process = static_cast<pid_t>(linuxhost::CurrentProcessId());
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += entry->d_reclen;
            long tid = 0;
            const char* c = entry->d_name;
            if (*c < '0' || *c > '9') continue;
            while (*c >= '0' && *c <= '9') tid = tid * 10 + (*c++ - '0');
            if (tid != self) syscall(SYS_tgkill, process, tid, signal);
        }
    }
    close(fd);
}

void InstallSuspendHandler() {
    const int signal = SIGRTMIN + 7;
    struct sigaction action {};
    action.sa_handler = &OnSuspendRequest;
    sigfillset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) == 0) g_suspendSignal = signal;
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    MiniDumper::UnhandledExceptionFilter(signal, info);
    // The system ends the process (with a core file when the limit allows) once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    errno = savedErrno;
}

}  // namespace

namespace {
// Constant-initialised: the handler reads it without any start-up guard.
constinit CrashState g_state;
}  // namespace

CrashState& State() { return g_state; }

void CopyBounded(char* target, std::size_t capacity, const char* source) { SafeText(target, capacity).Add(source); }

void SendToEventLog(const char* text) {
    CrashState& state = State();
    if (state.useEventLog.load() == 0) return;
    char message[kEventTextSize + 2 * MiniDumper::kTextSize + 64];
    SafeText line(message, sizeof message);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const LocalTime t = NowLocal();
    // user facility, error severity
    line.Add("<11>").Add(kMonths[(t.month - 1) % 12]).Add(" ");
    line.Add(t.day < 10 ? " " : "").AddDec(t.day).Add(" ");
    line.AddDec(t.hour, 2).Add(":").AddDec(t.minute, 2).Add(":").AddDec(t.second, 2).Add(" ");
    line.Add(state.moduleName[0] ? state.moduleName : "halvik").Add("[");
    line.AddDec(linuxhost::CurrentProcessId()).Add("]: ");
    char cut[kEventTextSize];
    CopyBounded(cut, sizeof cut, text);
    line.Add(cut);

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    CopyBounded(address.sun_path, sizeof address.sun_path, state.eventSocket);
    sendto(fd, line.Text(), line.Length(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
    close(fd);
}

void RaiseCoreLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
    }
}

void InstallHandlers() {
    void* frames[4];
    backtrace(frames, 4);  // loads the unwinder now rather than inside the handler
    InstallSuspendHandler();
    // The installing thread keeps its alternate stack for good; every thread the system starts
    // later makes its own (platform/crash/signal_stack.h).
    linuxhost::KeepAlternateSignalStack();
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

}  // namespace crashcore

using crashcore::SafeText;
using crashcore::State;

int MiniDumper::UnhandledExceptionFilter(int signal, const siginfo_t* info) {
    crashcore::CrashState& state = State();
    const uint32_t self = linuxhost::CurrentThreadId();
    uint32_t expected = 0;
    if (!state.inFilter.compare_exchange_strong(expected, self)) {
        if (expected == self) return 0;  // a fault inside the filter itself
        // Another thread is writing the report and will end the process.
        for (;;) {
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }

    crashcore::SuspendOtherThreads();
    int result = 0;
    char crashText[crashcore::kCrashTextSize];
    SafeText text(crashText, sizeof crashText);
    text.Add("Application \"").Add(state.moduleName).Add("\" abnormal terminated.\r\n");

    char dumpPath[crashcore::kPathSize];
    char tempPath[crashcore::kPathSize];
    const bool named = crashcore::BuildDumpBase(dumpPath, sizeof dumpPath);
    SafeText(tempPath, sizeof tempPath).Add(dumpPath).Add(".tmp");
    SafeText(dumpPath + strlen(dumpPath), sizeof dumpPath - strlen(dumpPath)).Add(".dmp");

    const int fd = named ? open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (fd < 0) {
        const uint32_t error = named ? crashcore::CreateError(errno) : 206u;  // ERROR_FILENAME_EXCED_RANGE
        text.Add("Failed to create dump file \"").Add(tempPath).Add("\" (error ").AddDec(error).Add(").");
    } else {
        if (state.fullDump.load()) crashcore::RaiseCoreLimit();
        const bool written = crashcore::WriteReport(fd, signal, info);
        const int writeErrno = errno;
        fsync(fd);
        close(fd);
        rename(tempPath, dumpPath);
        if (written) {
            text.Add("Saved dump file to \"").Add(dumpPath).Add("\". ");
            crashcore::CopyLogBesideDump(dumpPath);
            result = 1;
        } else {
            text.Add("Failed to save dump file to \"").Add(tempPath).Add("\" (error ");
            text.AddDec(linuxhost::WindowsErrorFromErrno(writeErrno, nullptr)).Add(").");
        }
    }

    crashcore::SendToEventLog(text.Text());
    if (state.showCrashMessage.load() != 0) {
        // No message box from a signal handler: the text goes to the console instead.
        crashcore::WriteText(STDERR_FILENO, text.Text());
        crashcore::WriteText(STDERR_FILENO, "\n");
    }
    state.inFilter = 0;
    return result;
}
