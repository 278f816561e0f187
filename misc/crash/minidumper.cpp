#include "misc/crash/minidumper.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/folders.h"
#include "platform/win_errors.h"
#include "misc/files/registryrootkey.h"

namespace {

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

void CopyBounded(char* target, std::size_t capacity, const char* source) {
    SafeText(target, capacity).Add(source);
}

struct CrashState {
    char moduleName[MiniDumper::kTextSize] = {};
    char dumpFolders[2][MiniDumper::kTextSize] = {};
    std::atomic<int> folderIndex{0};
    char logExtension[MiniDumper::kTextSize] = "LOG";
    char versionText[MiniDumper::kTextSize] = {};
    char eventSocket[sizeof(sockaddr_un::sun_path)] = "/dev/log";
    std::atomic<int32_t> showCrashMessage{0};
    std::atomic<bool> fullDump{false};
    std::atomic<int> useEventLog{1};
    std::atomic<long> utcOffset{0};
    std::atomic<pid_t> inFilter{0};
};

CrashState g_state;
std::once_flag g_eventLogFlagOnce;
std::mutex g_folderWriteLock;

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
    const int64_t local = static_cast<int64_t>(now.tv_sec) + g_state.utcOffset.load();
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

void RefreshUtcOffset() {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) g_state.utcOffset = local.tm_gmtoff;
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

bool CopyFileContents(const char* source, int target) {
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!WriteAll(target, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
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
    text.Add(MiniDumper::GetDumpFolder()).Add("/").Add(g_state.moduleName).Add(".");
    text.AddDec(t.year, 4).Add("-").AddDec(t.month, 2).Add("-").AddDec(t.day, 2).Add(".");
    text.AddDec(t.hour, 2).Add("-").AddDec(t.minute, 2).Add("-").AddDec(t.second, 2);
    text.Add("-x64-").Add(g_state.versionText);
    return !text.Cut() && text.Length() + 8 < capacity;
}

bool WriteReport(int fd, int signal, const siginfo_t* info) {
    char line[512];
    SafeText text(line, sizeof line);
    text.Add("Application \"").Add(g_state.moduleName).Add("\" abnormal terminated.\n");
    text.Add("Signal: ").AddDec(signal).Add(" (").Add(SignalName(signal)).Add(")\n");
    text.Add("Code: ").AddDec(info ? info->si_code : 0).Add("\n");
    text.Add("Address: 0x").AddHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16).Add("\n");
    text.Add("Process: ").AddDec(getpid()).Add("\nThread: ").AddDec(syscall(SYS_gettid)).Add("\n");
    text.Add("Version: ").Add(g_state.versionText).Add("\nBacktrace:\n");
    bool ok = WriteText(fd, text.Text());
    void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);
    ok = WriteText(fd, "Memory map:\n") && ok;
    CopyFileContents("/proc/self/maps", fd);
    return ok;
}

void CopyLogBesideDump(const char* dumpPath) {
    char source[kPathSize];
    SafeText from(source, sizeof source);
    from.Add(MiniDumper::GetDumpFolder()).Add("/").Add(g_state.moduleName).Add(".").Add(g_state.logExtension);
    char target[kPathSize];
    SafeText to(target, sizeof target);
    to.Add(dumpPath).Add(".dml");
    if (from.Cut() || to.Cut()) return;
    const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return;
    CopyFileContents(source, out);
    close(out);
}

void SendToEventLog(const char* text) {
    if (g_state.useEventLog.load() == 0) return;
    char message[kEventTextSize + 2 * MiniDumper::kTextSize + 64];
    SafeText line(message, sizeof message);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const LocalTime t = NowLocal();
    // user facility, error severity
    line.Add("<11>").Add(kMonths[(t.month - 1) % 12]).Add(" ");
    line.Add(t.day < 10 ? " " : "").AddDec(t.day).Add(" ");
    line.AddDec(t.hour, 2).Add(":").AddDec(t.minute, 2).Add(":").AddDec(t.second, 2).Add(" ");
    line.Add(g_state.moduleName[0] ? g_state.moduleName : "halvik").Add("[").AddDec(getpid()).Add("]: ");
    char cut[kEventTextSize];
    CopyBounded(cut, sizeof cut, text);
    line.Add(cut);

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    CopyBounded(address.sun_path, sizeof address.sun_path, g_state.eventSocket);
    sendto(fd, line.Text(), line.Length(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
    close(fd);
}

void ReadEventLogFlag() {
    RegistryRootKey key;
    key.Open(false);
    const std::string text = key.GetString("UseWindowsEventLog", nullptr, 10240);
    g_state.useEventLog = text.empty() ? 1 : (std::atoi(text.c_str()) != 0 ? 1 : 0);
}

void RaiseCoreLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_CORE, &limit);
    }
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
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    const pid_t process = getpid();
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

void InstallSignalHandlers() {
    static char alternateStack[64 * 1024];
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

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
    CopyBounded(g_state.moduleName, kTextSize, ModuleNameOf(linuxhost::ProgramPath()).c_str());
    SetDumpFolder(nullptr);
    g_state.showCrashMessage = showMessage ? 1 : 0;

    RegistryRootKey fullDumpKey;
    fullDumpKey.Open(true);
    if (fullDumpKey.GetInt("FullDump", -1) == -1) {
        RegistryRootKey writeKey;
        writeKey.Open(true);
        writeKey.SetString("FullDump", std::to_string(g_state.fullDump.load() ? 1 : 0));
    }
    RegistryRootKey extensionKey;
    extensionKey.Open(true);
    const std::string extension = extensionKey.GetString("DebugExtension", "LOG", kTextSize);
    if (!extension.empty()) CopyBounded(g_state.logExtension, kTextSize, extension.c_str());

    // Everything the signal path needs is prepared here.
    CopyBounded(g_state.versionText, kTextSize, GetFileVersionText());
    std::call_once(g_eventLogFlagOnce, ReadEventLogFlag);
    RefreshUtcOffset();
    void* frames[4];
    backtrace(frames, 4);  // loads the unwinder now rather than inside the handler
    InstallSuspendHandler();
    InstallSignalHandlers();

    auto& instance = Instance();
    if (!instance) instance.reset(new MiniDumper());
    return instance.get();
}

void MiniDumper::SetDumpFolder(const char* path) {
    std::lock_guard lock(g_folderWriteLock);
    const std::string folder = path && *path ? std::string(path) : linuxhost::ProgramFolder();
    const int next = 1 - g_state.folderIndex.load();
    CopyBounded(g_state.dumpFolders[next], kTextSize, folder.c_str());
    std::size_t length = strlen(g_state.dumpFolders[next]);
    while (length > 1 && g_state.dumpFolders[next][length - 1] == '/') g_state.dumpFolders[next][--length] = 0;
    g_state.folderIndex = next;
    RefreshUtcOffset();
}

const char* MiniDumper::GetDumpFolder() { return g_state.dumpFolders[g_state.folderIndex.load()]; }
const char* MiniDumper::GetModuleName() { return g_state.moduleName; }
const char* MiniDumper::GetLogExtension() { return g_state.logExtension; }

void MiniDumper::SetShowCrashMessage(int32_t value) { g_state.showCrashMessage = value; }
int32_t MiniDumper::GetShowCrashMessage() { return g_state.showCrashMessage.load(); }

void MiniDumper::SetFullDump(bool value) {
    g_state.fullDump = value;
    if (value) RaiseCoreLimit();
}

bool MiniDumper::GetFullDump() { return g_state.fullDump.load(); }

void MiniDumper::SetEventLogSocket(const char* path) {
    CopyBounded(g_state.eventSocket, sizeof g_state.eventSocket, path ? path : "/dev/log");
}

int MiniDumper::UnhandledExceptionFilter(int signal, const siginfo_t* info) {
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t expected = 0;
    if (!g_state.inFilter.compare_exchange_strong(expected, self)) {
        if (expected == self) return 0;  // a fault inside the filter itself
        // Another thread is writing the report and will end the process.
        for (;;) {
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }

    SuspendOtherThreads();
    int result = 0;
    char crashText[kCrashTextSize];
    SafeText text(crashText, sizeof crashText);
    text.Add("Application \"").Add(g_state.moduleName).Add("\" abnormal terminated.\r\n");

    char dumpPath[kPathSize];
    char tempPath[kPathSize];
    const bool named = BuildDumpBase(dumpPath, sizeof dumpPath);
    SafeText(tempPath, sizeof tempPath).Add(dumpPath).Add(".tmp");
    SafeText(dumpPath + strlen(dumpPath), sizeof dumpPath - strlen(dumpPath)).Add(".dmp");

    const int fd = named ? open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (fd < 0) {
        const uint32_t error = named ? CreateError(errno) : 206u;  // ERROR_FILENAME_EXCED_RANGE
        text.Add("Failed to create dump file \"").Add(tempPath).Add("\" (error ").AddDec(error).Add(").");
    } else {
        if (g_state.fullDump.load()) RaiseCoreLimit();
        const bool written = WriteReport(fd, signal, info);
        const int writeErrno = errno;
        fsync(fd);
        close(fd);
        rename(tempPath, dumpPath);
        if (written) {
            text.Add("Saved dump file to \"").Add(dumpPath).Add("\". ");
            CopyLogBesideDump(dumpPath);
            result = 1;
        } else {
            text.Add("Failed to save dump file to \"").Add(tempPath).Add("\" (error ");
            text.AddDec(linuxhost::WindowsErrorFromErrno(writeErrno, nullptr)).Add(").");
        }
    }

    SendToEventLog(text.Text());
    if (g_state.showCrashMessage.load() != 0) {
        // No message box from a signal handler: the text goes to the console instead.
        WriteText(STDERR_FILENO, text.Text());
        WriteText(STDERR_FILENO, "\n");
    }
    g_state.inFilter = 0;
    return result;
}

void ReportToEventLog(const char* format, ...) {
    std::call_once(g_eventLogFlagOnce, ReadEventLogFlag);
    if (g_state.useEventLog.load() == 0) return;
    char text[kEventTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SendToEventLog(text);
}

const char* GetFileVersionText() {
    static const char kEmpty[] = "";
    return kEmpty;
}
