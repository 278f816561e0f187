// The crash handler's signal path: what the report says and where it goes. Everything here runs
// inside a fatal-signal handler, on a thread that may have overflowed its stack, so it allocates
// nothing, formats into bounded buffers and reaches the system only through the async-signal-safe
// calls of platform/crash/crash_core.h.
#include "misc/crash/crash_signal_core.h"

#include <cerrno>
#include <cstring>

#include "platform/crash/crash_core.h"
#include "platform/process/process_id.h"
#include "platform/threads/thread_id.h"
#include "platform/text/win_errors.h"

namespace crashcore {
namespace {

namespace os = linuxhost::crash;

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

constexpr std::size_t kPathSize = 1024;
constexpr std::size_t kCrashTextSize = 2048;
constexpr std::size_t kEventTextSize = 256;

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
    const int64_t local = os::UnixSecondsNow() + State().utcOffset.load();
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

// A report asked for by the program itself (`reason` set) names the reason instead of a signal.
bool WriteReport(os::CrashFile& file, int signal, const siginfo_t* info, const char* reason = nullptr) {
    char line[512];
    SafeText text(line, sizeof line);
    if (reason) {
        text.Add("Application \"").Add(State().moduleName).Add("\" wrote a report on request.\n");
        text.Add("Reason: ").Add(reason).Add("\n");
    } else {
        text.Add("Application \"").Add(State().moduleName).Add("\" abnormal terminated.\n");
        text.Add("Signal: ").AddDec(signal).Add(" (").Add(os::FatalSignalName(signal)).Add(")\n");
        text.Add("Code: ").AddDec(info ? info->si_code : 0).Add("\n");
        text.Add("Address: 0x").AddHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16).Add("\n");
    }
    text.Add("Process: ").AddDec(linuxhost::CurrentProcessId());
    text.Add("\nThread: ").AddDec(linuxhost::CurrentThreadId()).Add("\n");
    text.Add("Version: ").Add(State().versionText).Add("\nBacktrace:\n");
    bool ok = file.WriteText(text.Text());
    file.WriteBacktrace();
    ok = file.WriteText("Memory map:\n") && ok;
    file.WriteMemoryMap();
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
    os::CopyFile(source, target);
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

    os::SendDatagram(state.eventSocket, line.Text(), line.Length());
}

bool WriteRequestedReport(const char* reason, char* dumpPath, std::size_t capacity) {
    char tempPath[kPathSize];
    if (capacity < 8 || !BuildDumpBase(dumpPath, capacity)) return false;
    SafeText(tempPath, sizeof tempPath).Add(dumpPath).Add(".tmp");
    SafeText(dumpPath + strlen(dumpPath), capacity - strlen(dumpPath)).Add(".dmp");
    os::CrashFile file = os::CrashFile::Create(tempPath);
    if (!file.IsOpen()) return false;
    const bool written = WriteReport(file, 0, nullptr, reason);
    file.CloseAndRename(tempPath, dumpPath);
    if (written) CopyLogBesideDump(dumpPath);
    return written;
}

void InstallHandlers() {
    os::InstallFatalSignalHandler([](int signal, const siginfo_t* info) {
        MiniDumper::UnhandledExceptionFilter(signal, info);
    });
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
        linuxhost::crash::WaitForever();
    }

    linuxhost::crash::SuspendOtherThreads();
    int result = 0;
    char crashText[crashcore::kCrashTextSize];
    SafeText text(crashText, sizeof crashText);
    text.Add("Application \"").Add(state.moduleName).Add("\" abnormal terminated.\r\n");

    char dumpPath[crashcore::kPathSize];
    char tempPath[crashcore::kPathSize];
    const bool named = crashcore::BuildDumpBase(dumpPath, sizeof dumpPath);
    SafeText(tempPath, sizeof tempPath).Add(dumpPath).Add(".tmp");
    SafeText(dumpPath + strlen(dumpPath), sizeof dumpPath - strlen(dumpPath)).Add(".dmp");

    linuxhost::crash::CrashFile file = linuxhost::crash::CrashFile::Create(named ? tempPath : nullptr);
    if (!named || !file.IsOpen()) {
        const uint32_t error = named ? crashcore::CreateError(file.CreateError()) : 206u;  // ERROR_FILENAME_EXCED_RANGE
        text.Add("Failed to create dump file \"").Add(tempPath).Add("\" (error ").AddDec(error).Add(").");
    } else {
        if (state.fullDump.load()) linuxhost::crash::RaiseCoreLimit();
        const bool written = crashcore::WriteReport(file, signal, info);
        const int writeErrno = file.WriteError();
        file.CloseAndRename(tempPath, dumpPath);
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
        linuxhost::crash::WriteToStandardError(text.Text());
        linuxhost::crash::WriteToStandardError("\n");
    }
    state.inFilter = 0;
    return result;
}
