// Lines logged just before a normal end of the process reach the file: the child program logs a
// warning and an error into the main channel and returns from main or calls exit().
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_test_support.h"

extern char** environ;

namespace {

struct ExitCase {
    const char* name;
    const char* ending;  // "return" or "exit"
    const char* writer;  // "running" or "detached"
};

const ExitCase kExitCases[] = {
    {"ReturnWithWriter", "return", "running"},
    {"ExitWithWriter", "exit", "running"},
    {"ReturnWithoutWriter", "return", "detached"},
    {"ExitWithoutWriter", "exit", "detached"},
};

void PrintTo(const ExitCase& row, std::ostream* os) { *os << row.name; }

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Runs the child with this process's environment (its settings folder); the exit status.
int RunChild(const ExitCase& row) {
    std::string program = HALVIK_LOG_EXIT_CHILD;
    std::string ending = row.ending;
    std::string writer = row.writer;
    char* argv[] = {program.data(), ending.data(), writer.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogExitTest : public logtest::LogTest, public ::testing::WithParamInterface<ExitCase> {
protected:
    void SetUp() override {
        LogTest::SetUp();
        m_mutexNames.push_back("log_exit_child");
        // A long period: the writer thread does not come round again before the child ends.
        logtest::SetNumber(logtest::kDebugKey, "DebugFlushPeriod", 600000);
    }
};

TEST_P(LogExitTest, LastLinesReachTheFile) {
    ASSERT_EQ(RunChild(GetParam()), 0);
    const std::string path = LogFolder() + "/log_exit_child.log";
    ASSERT_TRUE(logtest::Exists(path)) << "no log file after the child ended";
    const std::string text = logtest::ReadFile(path);
    EXPECT_EQ(Count(text, "!WARNING! last warning before the end, 1\n"), 1) << text;
    EXPECT_EQ(Count(text, "#* ERROR *# last error before the end, 2 (file:log_exit_child.cpp"), 1) << text;
    // Logged after the channel was written out at exit: still written, once.
    EXPECT_EQ(Count(text, "!WARNING! line from a static destructor\n"), 1) << text;
}

INSTANTIATE_TEST_SUITE_P(Endings, LogExitTest, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

}  // namespace
