/*
 * Crashes child processes on purpose and checks what the crash handler leaves behind: a report
 * file, a copy of the log, a line for the event log and, when switched on, a message on stderr.
 * Most tests store settings, start this same binary again with a scenario in its environment, and
 * then examine the exit status, the folder and a socket that plays the log daemon. The child
 * installs the handler first and sets folder and socket afterwards. Two tests fork instead, for a
 * report on request and for the startup values, and the last one calls the event-log function in
 * its own process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "misc/crash/crashstartup.h"
#include "misc/crash/minidumper.h"
#include "misc/files/registryrootkey.h"
#include "misc/threads/collectorthread.h"
#include "misc/threads/growthreadpool.h"
#include "misc/threads/halvik_thread.h"
#include "platform/threads/thread_start.h"
#include "pool_test_helpers.h"
#include "temp_registry.h"

namespace fs = std::filesystem;

namespace {

// An empty string means that the folder could not be made.
std::string MakeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "halvik-crash-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Stands in for the syslog daemon: a datagram socket the handler sends its line to.
class EventLogSink {
public:
    explicit EventLogSink(const std::string& folder) : m_path(folder + "/log.sock") {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long for the fixed-size field and still ends it with a
        // zero.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~EventLogSink() { ::close(m_fd); }
    const std::string& Path() const { return m_path; }
    // Reading takes the messages off the queue, so a second call returns only what came in since
    // the first.
    std::vector<std::string> Drain() const {
        std::vector<std::string> lines;
        char buffer[4096];
        for (;;) {
            // Each datagram is one whole message, and it stays queued after its sender has died.
            // The flag makes the call return at once when the queue is empty.
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            lines.emplace_back(buffer, static_cast<size_t>(n));
        }
        return lines;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetProductValue(const char* name, const std::string& text) {
    RegistryRootKey key;
    key.Open(true);
    key.SetString(name, text);
}

// The scenario, folder and socket travel as environment variables because the child is a new
// process and shares no memory with the test.
constexpr char kScenarioVar[] = "HALVIK_TEST_CRASH_SCENARIO";
constexpr char kFolderVar[] = "HALVIK_TEST_CRASH_FOLDER";
constexpr char kSocketVar[] = "HALVIK_TEST_CRASH_SOCKET";

// An unset variable and an empty one look the same to the caller.
std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs `scenario` (see CrashDumpChild below) in a fresh process of this binary with the crash
// handler installed the way the program does it. AddressSanitizer gives every thread an alternate
// signal stack of its own; the child runs without them, so only the program's own stacks count.
pooltest::ChildRun CrashInChild(const std::string& scenario, const std::string& dumpFolder = "",
                                const std::string& socketPath = "") {
    // The sanitizer option is added after the options already set, so the caller's other choices
    // still reach the child.
    return pooltest::RunTestInFreshProcess("CrashDumpChild.DISABLED_Run",
                                           {std::string(kScenarioVar) + "=" + scenario,
                                            std::string(kFolderVar) + "=" + dumpFolder,
                                            std::string(kSocketVar) + "=" + socketPath,
                                            "ASAN_OPTIONS=" + EnvText("ASAN_OPTIONS") + ":use_sigaltstack=0"});
}

// Recurses until the thread's stack runs out; every frame keeps a kilobyte.
volatile int g_overflowLimit = 1 << 30;
// The volatile limit and frame keep the compiler from working out the recursion or dropping the
// buffer. At the limit of 2^30 calls the frames would need over a tebibyte, so the stack ends long
// before.
__attribute__((noinline)) int Overflow(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_overflowLimit) return frame[0];
    // Reading the frame after the inner call keeps this from being turned into a loop that needs
    // no stack.
    return Overflow(depth + 1) + frame[0];
}

class OverflowingThread : public Thread {
public:
    OverflowingThread() : Thread("OverflowingThread") {}
    // The thread is stopped here, while the derived object with its Step still exists.
    ~OverflowingThread() override { Stop(); }
    bool Step() override { return Overflow(0) == 0; }
};

// Keeps the calling thread from going on to the final exit while another thread is about to crash.
// The signal ends the whole process, and this loop with it.
[[noreturn]] void WaitForTheCrash() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::vector<fs::path> FilesIn(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // This leaves out the event-log socket, which lies in the same folder, and any subfolders.
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

// Skips the header of an event-log line. From "<11>... misc_tests[42]: text" it returns "text",
// and without the "]: " mark it returns an empty string.
std::string Payload(const std::string& line) {
    const auto at = line.find("]: ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

}  // namespace

// Each test gets its own settings store, dump folder and event-log sink.
class CrashDump : public ::testing::Test {
protected:
    ~CrashDump() override { fs::remove_all(folder); }

    TempRegistry registry;
    // Declared before the sink, which creates its socket inside this folder.
    const std::string folder = MakeTempFolder();
    EventLogSink sink{folder};
};

// The child side of the tests below: installs the handler and crashes as the scenario says.
TEST(CrashDumpChild, DISABLED_Run) {
    const std::string scenario = EnvText(kScenarioVar);
    // The DISABLED_ prefix keeps this out of normal runs. If disabled tests are run by hand, no
    // scenario is set and the test skips instead of crashing.
    if (scenario.empty()) GTEST_SKIP();
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    // Only the soft limit is lowered. The hard limit stays, so the startup code can raise the soft
    // one again when full dumps are on.
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &limit);  // a normal dump is the text report only
    RunCrashHandlerStartup();
    if (scenario.rfind("startup:", 0) == 0) {
        ::getrlimit(RLIMIT_CORE, &limit);
        const bool raised = limit.rlim_cur == limit.rlim_max;
        // "startup:" is eight characters long, so "startup:TXT" leaves "TXT" as the expected
        // extension.
        const bool extensionOk = std::string(MiniDumper::GetLogExtension()) == scenario.substr(8);
        ::_exit(MiniDumper::GetFullDump() && raised && extensionOk ? 0 : 1);
    }
    // Set after the startup call, so that the test's folder and socket are the ones in use at the
    // crash.
    MiniDumper::SetDumpFolder(EnvText(kFolderVar).c_str());
    MiniDumper::SetEventLogSocket(EnvText(kSocketVar).c_str());
    if (scenario == "busy-threads") {
        // Busy threads are parked while the report is written.
        static std::atomic<bool> spin{true};
        for (int i = 0; i < 3; ++i) std::thread([] { while (spin.load()) {} }).detach();
        std::raise(SIGSEGV);
    } else if (scenario == "uncaught") {
        // Nothing catches an exception that leaves a thread's body.
        std::thread([] { throw std::runtime_error("unhandled"); }).join();
    } else if (scenario == "long-folder") {
        // Exit code 3 tells the parent that an overlong folder was not cut to the text size less
        // its closing zero.
        if (std::string(MiniDumper::GetDumpFolder()).size() != MiniDumper::kTextSize - 1) ::_exit(3);
        std::raise(SIGILL);
    } else if (scenario == "overflow-first-thread") {
        Overflow(0);
    } else if (scenario == "overflow-thread") {
        // Static like the pool and the collector below, so leaving the branch would not destroy an
        // object whose thread is still running.
        static OverflowingThread thread;
        thread.Start();
        WaitForTheCrash();
    } else if (scenario == "overflow-pool-worker") {
        static multithreading::GrowThreadPool pool(
            std::make_shared<multithreading::ThreadsPerformanceCalculatorImpl>(
                std::make_shared<multithreading::CountersRegister>()),
            "OverflowPool", 2, nullptr, nullptr);
        pool.Post([] { Overflow(0); }, 0, multithreading::MakeTasksHolder());
        WaitForTheCrash();
    } else if (scenario == "overflow-collector") {
        static multithreading::CollectorThread collector;
        collector.Start("OverflowCollector", 60, [] { Overflow(0); });
        WaitForTheCrash();
    } else if (scenario == "overflow-std-thread") {
        // Threads started outside the base: the player's renderer, the export worker, raw pthreads.
        linuxhost::StartThread([] { Overflow(0); }).detach();
        WaitForTheCrash();
    } else if (scenario == "overflow-boost-thread") {
        // Boost starts this thread itself, so the body is wrapped to give it a signal stack.
        // Without one the handler would have no room to run after the overflow.
        boost::thread(linuxhost::WithSignalStack([] { Overflow(0); })).detach();
        WaitForTheCrash();
    } else if (scenario == "overflow-pthread") {
        pthread_t thread;
        // Exit code 5 means that the thread could not be started, which the parent can tell apart
        // from a crash.
        if (linuxhost::StartPthread(&thread, nullptr, [](void*) -> void* { return reinterpret_cast<void*>(Overflow(0)); },
                                    nullptr) != 0)
            ::_exit(5);
        WaitForTheCrash();
    } else if (scenario == "SIGBUS") {
        std::raise(SIGBUS);
    } else if (scenario == "SIGFPE") {
        std::raise(SIGFPE);
    } else {
        std::raise(SIGSEGV);
    }
    ::_exit(4);
}

TEST_F(CrashDump, ACrashLeavesTheReportTheLogCopyAndAnEventLogLine) {
    // The log name is the program's name with the default extension, which is how the handler
    // finds the file to copy.
    std::ofstream(folder + "/misc_tests.LOG") << "last log line\n";

    const pooltest::ChildRun child = CrashInChild("busy-threads", folder, sink.Path());
    // The handler must let the signal end the process after its work, so the parent sees a death
    // by SIGSEGV and not a normal exit.
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);

    const std::regex dumpName(R"(misc_tests\.\d{4}-\d{2}-\d{2}\.\d{2}-\d{2}-\d{2}-x64-\.dmp)");
    fs::path dump;
    for (const auto& file : FilesIn(folder)) {
        // The report is written under a .tmp name and ends up as .dmp, so a .tmp file here would
        // be an unfinished report.
        EXPECT_NE(file.extension(), ".tmp") << file;
        if (std::regex_match(file.filename().string(), dumpName)) dump = file;
    }
    ASSERT_FALSE(dump.empty());
    const std::string report = ReadFile(dump);
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos);
    EXPECT_NE(report.find("Backtrace:"), std::string::npos);
    EXPECT_NE(report.find("Memory map:"), std::string::npos);
    EXPECT_NE(report.find("misc_tests"), std::string::npos);
    // The log copy takes the full report name and adds .dml, which gives "....dmp.dml".
    EXPECT_EQ(ReadFile(dump.string() + ".dml"), "last log line\n");

    const auto lines = sink.Drain();
    ASSERT_EQ(lines.size(), 1u);
    // In syslog, 11 is facility 1 (user) times 8 plus severity 3 (error). Finding it at position 0
    // shows that the line starts with it.
    EXPECT_EQ(lines[0].rfind("<11>", 0), 0u);
    EXPECT_NE(lines[0].find(" misc_tests["), std::string::npos);
    EXPECT_EQ(Payload(lines[0]),
              "Application \"misc_tests\" abnormal terminated.\r\nSaved dump file to \"" + dump.string() + "\". ");
    EXPECT_TRUE(child.stderrText.empty());  // no message without ShowCrashMessage

    // The first start wrote "FullDump" = "0".
    RegistryRootKey key;
    key.Open(false);
    EXPECT_EQ(key.GetString("FullDump", nullptr, 260), "0");
}

// A thread that runs out of stack still gets its report: the handler runs on the thread's own
// alternate stack, whichever thread it is.
TEST_F(CrashDump, AStackOverflowOnAnyThreadLeavesAReport) {
    struct Row {
        const char* scenario;
        bool firstThread;
    };
    const Row rows[] = {
        {"overflow-first-thread", true},
        {"overflow-thread", false},
        {"overflow-pool-worker", false},
        {"overflow-collector", false},
        {"overflow-std-thread", false},
        {"overflow-boost-thread", false},
        {"overflow-pthread", false},
    };
    for (const Row& row : rows) {
        // A folder for each scenario keeps one row's report from being taken for the next one's.
        const std::string rowFolder = folder + "/" + row.scenario;
        fs::create_directory(rowFolder);
        const pooltest::ChildRun child = CrashInChild(row.scenario, rowFolder, sink.Path());
        ASSERT_TRUE(WIFSIGNALED(child.status)) << row.scenario << ": " << child.stderrText;
        EXPECT_EQ(WTERMSIG(child.status), SIGSEGV) << row.scenario;
        std::string report;
        for (const auto& file : FilesIn(rowFolder)) {
            if (file.extension() == ".dmp") report = ReadFile(file);
        }
        // Recorded without leaving the test, so the remaining scenarios still run.
        if (report.empty()) {
            ADD_FAILURE() << row.scenario << ": no report";
            continue;
        }
        EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << row.scenario;
        std::smatch ids;
        ASSERT_TRUE(std::regex_search(report, ids, std::regex(R"(Process: (\d+)\nThread: (\d+)\n)"))) << report;
        // On Linux the first thread's id equals the process id. Equal numbers therefore mean that
        // the first thread crashed, and different numbers mean another one did.
        EXPECT_EQ(ids[1] == ids[2], row.firstThread) << row.scenario << " crashed on the wrong thread";
        // This also empties the sink, so the next row counts only its own line.
        EXPECT_EQ(sink.Drain().size(), 1u) << row.scenario;
    }
}

// Without a log there is nothing to copy beside the report: no empty copy is left.
// A report asked for by the program: written with its reason, the log copied beside it, nothing
// sent to the event log, and the process goes on.
TEST_F(CrashDump, ARequestedReportNamesItsReasonAndTheProcessGoesOn) {
    std::ofstream(folder + "/misc_tests.LOG") << "log so far\n";
    // A plain fork is enough here because the child does not crash. It starts with a copy of the
    // fixture, including the folder and the socket path.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MiniDumper::SetEventLogSocket(sink.Path().c_str());
        MiniDumper::Install(false);
        MiniDumper::SetDumpFolder(folder.c_str());
        const std::string path = MiniDumper::WriteReportNow("test dump");
        // The child's memory is its own, so the path goes back to the parent through a file. The
        // child then leaves with _exit, which skips the fixture's destructor; that would delete
        // the folder the parent still needs.
        std::ofstream(folder + "/written.txt") << path;
        ::_exit(path.empty() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string dump = ReadFile(folder + "/written.txt");
    EXPECT_TRUE(std::regex_match(fs::path(dump).filename().string(),
                                 std::regex(R"(misc_tests\.\d{4}-\d{2}-\d{2}\.\d{2}-\d{2}-\d{2}-x64-\.dmp)")))
        << dump;
    EXPECT_EQ(fs::path(dump).parent_path().string(), folder);
    const std::string report = ReadFile(dump);
    // Searching backwards from position 0 can match only at the start, so the report must open
    // with these two lines.
    EXPECT_EQ(report.rfind("Application \"misc_tests\" wrote a report on request.\nReason: test dump\n", 0), 0u);
    EXPECT_NE(report.find("Backtrace:"), std::string::npos);
    EXPECT_EQ(ReadFile(dump + ".dml"), "log so far\n");
    EXPECT_TRUE(sink.Drain().empty());
    for (const auto& file : FilesIn(folder)) EXPECT_NE(file.extension(), ".tmp") << file;
}

// A first start: "ShowCrashMessage" 2 counts as on, and the missing "FullDump" is written "0" by
// the install before it is read, so full dumps stay off.
TEST_F(CrashDump, StartupTakesShowCrashMessageTwoAsOnAndWritesAMissingFullDumpAsZero) {
    // Stored before the fork, so the child finds the value when it runs the startup.
    SetProductValue("ShowCrashMessage", "2");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunCrashHandlerStartup();
        ::_exit(MiniDumper::GetShowCrashMessage() != 0 && !MiniDumper::GetFullDump() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    RegistryRootKey key;
    key.Open(false);
    // The child wrote this value and the parent reads it, so it must have reached the shared store
    // and not just the child's memory.
    EXPECT_EQ(key.GetString("FullDump", nullptr, 260), "0");
}

TEST_F(CrashDump, NoLogLeavesNoLogCopy) {
    const pooltest::ChildRun child = CrashInChild("SIGSEGV", folder, sink.Path());
    ASSERT_TRUE(WIFSIGNALED(child.status));
    // Counting the reports shows that the missing .dml is not simply the result of a handler that
    // never ran.
    int reports = 0;
    for (const auto& file : FilesIn(folder)) {
        EXPECT_NE(file.extension(), ".dml") << file;
        if (file.extension() == ".dmp") ++reports;
    }
    EXPECT_EQ(reports, 1);
}

TEST_F(CrashDump, AnUncaughtExceptionIsReportedAsAnAbort) {
    const pooltest::ChildRun child = CrashInChild("uncaught", folder, sink.Path());
    ASSERT_TRUE(WIFSIGNALED(child.status));
    // An exception that leaves a thread's body calls std::terminate, which aborts, so the signal
    // is SIGABRT.
    EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
    bool found = false;
    for (const auto& file : FilesIn(folder)) {
        if (file.extension() == ".dmp") found = ReadFile(file).find("(SIGABRT)") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(CrashDump, AMissingFolderIsReportedWithTheTemporaryPath) {
    const std::string missing = folder + "/no/such/folder";
    const pooltest::ChildRun child = CrashInChild("SIGBUS", missing, sink.Path());
    ASSERT_TRUE(WIFSIGNALED(child.status));
    const auto lines = sink.Drain();
    // Without a report file the event-log line is the only trace of the crash, so it must still be
    // sent.
    ASSERT_EQ(lines.size(), 1u);
    // The message names the .tmp file, because creating it is the step that failed. The match
    // covers the whole text, so nothing may follow the error number.
    const std::regex text(
        "Application \"misc_tests\" abnormal terminated\\.\r\nFailed to create dump file \"" + missing +
        R"(/misc_tests\.\d{4}-\d{2}-\d{2}\.\d{2}-\d{2}-\d{2}-x64-\.tmp" \(error 3\)\.)");
    EXPECT_TRUE(std::regex_match(Payload(lines[0]), text)) << Payload(lines[0]);
}

TEST_F(CrashDump, ALongTextIsCutInTheEventLogButShownWhole) {
    // This setting brings the text to stderr, where the test can compare it with the shortened
    // line.
    SetProductValue("ShowCrashMessage", "1");
    // The folder is never created, and its long name pushes the failure message well past 255
    // characters.
    const std::string missing = folder + "/" + std::string(200, 'd');
    const pooltest::ChildRun child = CrashInChild("SIGFPE", missing, sink.Path());
    ASSERT_TRUE(WIFSIGNALED(child.status));
    const auto lines = sink.Drain();
    ASSERT_EQ(lines.size(), 1u);
    const std::string cut = Payload(lines[0]);
    EXPECT_EQ(cut.size(), 255u);
    // Both outputs start with the same text, and only the event log loses the end. The file name
    // and the error number come last, so they are found on stderr alone.
    EXPECT_EQ(child.stderrText.rfind(cut, 0), 0u);
    EXPECT_GT(child.stderrText.size(), 300u);
    EXPECT_NE(child.stderrText.find(".tmp\" (error 3)."), std::string::npos);
}

TEST_F(CrashDump, AFolderBeyondThePathLimitIsCutNotOverflowed) {
    // The name is far longer than the handler's text buffer. The child checks the stored length
    // before it raises its signal.
    const std::string huge = folder + "/" + std::string(3000, 'x');
    const pooltest::ChildRun child = CrashInChild("long-folder", huge, sink.Path());
    // If the child left early, the exit code is printed, and 3 points to the length check.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "exit " << WEXITSTATUS(child.status);
    EXPECT_EQ(WTERMSIG(child.status), SIGILL);
    ASSERT_EQ(sink.Drain().size(), 1u);
}

TEST_F(CrashDump, EventLogSwitchedOffSendsNothing) {
    SetProductValue("UseWindowsEventLog", "0");
    // The sink is still passed to the child, so an empty queue shows the effect of the setting and
    // not of a missing socket.
    const pooltest::ChildRun child = CrashInChild("SIGSEGV", folder, sink.Path());
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_TRUE(sink.Drain().empty());
}

TEST_F(CrashDump, StartupValuesSetTheExtensionAndTheFullDumpCoreLimit) {
    struct Row {
        const char* extension;
        const char* expected;
    };
    for (const Row& row : {Row{"", "LOG"}, Row{"TXT", "TXT"}}) {
        // This hides the fixture's registry and starts each row without the values of the row
        // before.
        TempRegistry registry;
        SetProductValue("DebugExtension", row.extension);
        SetProductValue("FullDump", "1");
        // No folder or socket is passed, because a startup scenario exits with its result before
        // they are set.
        const pooltest::ChildRun child = CrashInChild(std::string("startup:") + row.expected);
        ASSERT_TRUE(WIFEXITED(child.status)) << child.stderrText;
        EXPECT_EQ(WEXITSTATUS(child.status), 0) << "extension \"" << row.extension << "\"";
    }
}

TEST_F(CrashDump, ReportToEventLogCutsItsText) {
    MiniDumper::SetEventLogSocket(sink.Path().c_str());
    // The formatted text is 302 characters long, 300 letters and " 7". The cut at 255 leaves
    // letters only and drops the number.
    ReportToEventLog("%s %d", std::string(300, 'a').c_str(), 7);
    const auto lines = sink.Drain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Payload(lines[0]), std::string(255, 'a'));
    // The socket setting belongs to the process and not to this fixture, so it is cleared before
    // the sink goes away.
    MiniDumper::SetEventLogSocket(nullptr);
}
