#pragma once
// Small synchronisation helpers for the pool, timer and allocator tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pooltest {

// Opens once; every waiter passes from then on.
class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cond.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cond.wait(lock, [this] { return m_open; });
    }
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cond.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Polls `condition` until it holds or the generous timeout passes.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Manual steady clock in nanoseconds.
struct ManualClock {
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
    std::function<int64_t()> Function() const {
        return [n = now] { return n->load(); };
    }
    void Set(int64_t value) { now->store(value); }
    void Advance(int64_t delta) { now->fetch_add(delta); }
};

struct ChildRun {
    int status = -1;
    std::string stderrText;
};

// Runs one test of this binary in a fresh process, with `extraEnv` ("NAME=value") added to the
// environment. posix_spawn runs no code of ours between fork and exec, so locks that other threads
// of this process happen to hold cannot hang the child.
inline ChildRun RunTestInFreshProcess(const std::string& testName, const std::vector<std::string>& extraEnv = {}) {
    ChildRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : extraEnv) {
            const auto name = extra.substr(0, extra.find('=') + 1);
            replaced = replaced || entry.compare(0, name.size(), name) == 0;
        }
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + testName;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) run.stderrText.append(buffer, static_cast<size_t>(n));
        }
        while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipeFds[0]);
    return run;
}

// A block made on one thread and freed on another goes back to its maker: the freeing thread gets
// a block of its own, the maker gets the same block again.
template <class Allocator>
void ExpectReuseOnlyByTheMaker(Allocator& allocator, uint32_t length) {
    std::thread maker([&] {
        void* block = allocator.Allocate(length);
        std::thread other([&] {
            allocator.Free(block);
            void* own = allocator.Allocate(length);
            EXPECT_NE(own, block);
            allocator.Free(own);
        });
        other.join();
        EXPECT_EQ(allocator.Allocate(length), block);
        allocator.Free(block);
    });
    maker.join();
}

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000'000'000;

}  // namespace pooltest
