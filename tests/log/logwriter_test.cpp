/*
 * Tests the writer that moves queued lines from registered channels to their files, and the named
 * mutex that guards a file between processes. Most tests use a writer without a thread and call
 * Step themselves, so a pass happens at a known point; two go through a real thread and poll with
 * a deadline. Disk shortage is simulated through a replaceable free-space query. Mutex trouble is
 * staged with a forked child that owns the mutex, or with a segment left half made, and is read
 * back from the debug text.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "log_test_support.h"
#include "log/logwriter.h"
#include "log/free_space.h"
#include "platform/threads/named_mutex.h"

namespace {

using logtest::LogTest;
using logtest::Preset;

class LogWriterTest : public LogTest {
protected:
    void TearDown() override {
        // A test's query can refer to its own local variables, so it has to be removed before
        // another test asks for free space.
        HalvikLog::SetFreeSpaceQueryForTest(nullptr);
        LogTest::TearDown();
    }

    // A writer whose passes the test runs itself.
    static std::shared_ptr<HalvikLog::LogWriter> ManualWriter() {
        auto writer = std::make_shared<HalvikLog::LogWriter>(0);
        // Passes that find the disk short should return at once in a test that runs them one by
        // one.
        writer->SetLowSpaceWait(0);
        return writer;
    }

    // The search resumes one character after a hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa".
    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
};

TEST_F(LogWriterTest, PassWritesEveryRegisteredChannelOnce) {
    auto writer = ManualWriter();
    auto preset = Preset(4);
    auto first = ManualChannel("first", &preset);
    auto second = ManualChannel("second", &preset);
    // Passing false keeps the writer from starting its thread. Registering the same channel twice
    // must leave it in the list once, or its count would be 3 below.
    writer->Register(first->GetImpl(), false);
    writer->Register(first->GetImpl(), false);
    writer->Register(second->GetImpl(), false);
    EXPECT_EQ(writer->ChannelCount(), 2u);
    first->Print("one\n");
    second->Print("two\n");
    EXPECT_TRUE(writer->Step());
    EXPECT_EQ(logtest::ReadFile(first->GetLogPath()), "one\n");
    EXPECT_EQ(logtest::ReadFile(second->GetLogPath()), "two\n");
    first->GetImpl()->Unregister();
    second->GetImpl()->Unregister();
    // With no channel left a pass returns false, which is the sign that the writer has nothing
    // more to serve.
    EXPECT_FALSE(writer->Step());
}

TEST_F(LogWriterTest, LowSpaceDropsLinesWithOneNoticePerShortage) {
    auto preset = Preset(4);
    auto channel = ManualChannel("space", &preset);  // before the override: the shared writer is done with it
    // 150 MiB counts as a shortage and the 200 MiB used later does not, so the limit lies between
    // them.
    uint64_t freeBytes = 150ull << 20;
    // The query reads the variable by reference, so assigning to it changes the answer for the
    // next pass.
    HalvikLog::SetFreeSpaceQueryForTest([&](const std::string&) { return std::optional<uint64_t>(freeBytes); });
    auto writer = ManualWriter();
    writer->Register(channel->GetImpl(), false);
    const std::string notice = "\n\n\nINSUFFISIENT DISK SPACE!!!\n\n\n";

    channel->Print("dropped 1\n");
    writer->Step();
    // The shortage is still the same one, so this line is dropped without a second notice.
    channel->Print("dropped 2\n");
    writer->Step();
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), notice);
    EXPECT_TRUE(writer->LowSpace());

    // Enough space ends the shortage. That also arms the notice again, which is why the drop to 10
    // MiB writes it a second time.
    freeBytes = 200ull << 20;
    channel->Print("kept\n");
    writer->Step();
    EXPECT_FALSE(writer->LowSpace());

    freeBytes = 10ull << 20;
    channel->Print("dropped 3\n");
    writer->Step();
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), notice + "kept\n" + notice);

    // A query without an answer, coming while the shortage lasts, must not add a third notice.
    HalvikLog::SetFreeSpaceQueryForTest([](const std::string&) { return std::optional<uint64_t>(); });
    channel->Print("dropped 4\n");
    writer->Step();
    EXPECT_EQ(Count(logtest::ReadFile(channel->GetLogPath()), "INSUFFISIENT"), 2);
    channel->GetImpl()->Unregister();
}

TEST_F(LogWriterTest, ThreadEndsWithTheLastChannelAndStartsAgain) {
    auto writer = std::make_shared<HalvikLog::LogWriter>(10);
    auto preset = Preset(4);
    auto channel = ManualChannel("restart", &preset);
    writer->Register(channel->GetImpl());
    channel->Print("a\n");
    // One deadline covers the three waits below. A loop that runs out of time falls through to the
    // check after it, which then fails with the actual content.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logtest::ReadFile(channel->GetLogPath()) != "a\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "a\n");
    channel->GetImpl()->Unregister();
    // Taking off the last channel only lets the thread finish; it ends in its own time, so the
    // test has to poll.
    while (writer->IsRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(writer->IsRunning());
    // Registering on a writer whose thread has ended must start a new one, otherwise "b" would
    // stay queued.
    writer->Register(channel->GetImpl());
    channel->Print("b\n");
    while (logtest::ReadFile(channel->GetLogPath()) != "a\nb\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "a\nb\n");
    channel->GetImpl()->Unregister();
}

// What the end of the process does to the main channel: the queue is written, and every later
// line reaches the file as it is logged, with no writer thread left to take it.
TEST_F(LogWriterTest, WriteThroughWritesTheQueueAndEveryLaterLine) {
    auto preset = Preset(4);
    auto channel = ManualChannel("through", &preset);
    auto writer = ManualWriter();
    writer->Register(channel->GetImpl(), false);
    channel->Print("queued\n");
    channel->GetImpl()->WriteThroughFromNowOn();
    // The channel has left the writer, so the lines printed below can reach the file only by being
    // written directly.
    EXPECT_EQ(writer->ChannelCount(), 0u);
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "queued\n");
    channel->Print("later\n");
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "queued\nlater\n");
    channel->Warning("warned %d", 5);
    const std::string text = logtest::ReadFile(channel->GetLogPath());
    EXPECT_EQ(Count(text, "!WARNING! warned 5\n"), 1) << text;
}

TEST_F(LogWriterTest, MainChannelReachesItsFileThroughTheWriterThread) {
    auto* channel = HalvikLog::MainLogger();
    // Run in one process with the other tests, the channel may have been built in an earlier
    // test's folder or taken off the writer: put both back.
    boost::filesystem::create_directories(boost::filesystem::path(channel->GetLogPath()).parent_path());
    HalvikLog::GetWriter(0)->Register(channel->GetImpl());
    channel->Info("through the writer %d", 77);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The text is searched for, not compared, because other tests in the same process may have
    // written to this file.
    while (logtest::ReadFile(channel->GetLogPath()).find("through the writer 77") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(logtest::ReadFile(channel->GetLogPath()).find("through the writer 77"), std::string::npos);
}

// A child process that takes the channel's mutex and reports through a pipe; it then dies owning
// the mutex, or holds it until the parent closes its end of the second pipe.
struct MutexHolder {
    pid_t child = -1;
    int release = -1;  // closing it lets a holding child go

    MutexHolder() = default;
    // The source is emptied so that its destructor neither closes the pipe nor waits. Otherwise a
    // holding child would be let go as soon as the holder was moved.
    MutexHolder(MutexHolder&& other) noexcept : child(other.child), release(other.release) {
        other.child = -1;
        other.release = -1;
    }
    MutexHolder& operator=(MutexHolder&&) = delete;

    // The pipe has to be closed before waiting, because a holding child exits only when its read
    // ends; the other order would hang. Both fields are reset, so the destructor can call this
    // again without effect.
    void Let() {
        if (release >= 0) close(release);
        release = -1;
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        child = -1;
    }
    ~MutexHolder() { Let(); }
};

// Returns once the child has reported, so the mutex is already taken when the caller goes on. If a
// pipe, the fork or the lock fails, the holder comes back with child at -1, which callers check.
MutexHolder HoldMutexInChild(const std::string& name, bool dieOwning) {
    int report[2];
    int hold[2];
    MutexHolder holder;
    if (pipe(report) != 0) return holder;
    if (pipe(hold) != 0) {
        close(report[0]);
        close(report[1]);
        return holder;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        // The child inherited a copy of this write end. If it stayed open, its own read below
        // would never see the end of the pipe.
        close(hold[1]);
        auto mutex = linuxhost::NamedMutex::Open(name);
        // Any result but a time-out counts as ownership, so taking over a mutex whose owner died
        // is reported as locked too.
        const bool locked = mutex && mutex->Lock(std::chrono::milliseconds(5000)) != linuxhost::MutexWait::TimedOut;
        const char byte = locked ? 'L' : 'F';
        if (write(report[1], &byte, 1) != 1) _exit(2);
        if (locked && !dieOwning) {
            char ignored = 0;
            // Nothing is ever sent through this pipe; read returns 0 when the parent closes its
            // end, and that is the signal to unlock.
            while (read(hold[0], &ignored, 1) > 0) {
            }
            mutex->Unlock();
        }
        // _exit skips exit handlers and static destructors, which belong to the parent's test run.
        // With dieOwning set the child gets here without unlocking.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies before reporting makes the read below
    // return 0 instead of blocking forever.
    close(report[1]);
    close(hold[0]);
    holder.child = child;
    holder.release = hold[1];
    char byte = 0;
    const bool ok = child > 0 && read(report[0], &byte, 1) == 1 && byte == 'L';
    close(report[0]);
    if (!ok) holder.Let();
    return holder;
}

TEST_F(LogWriterTest, MutexHeldByAnotherProcessTimesOutThenWritingResumes) {
    auto preset = Preset(4);
    auto channel = ManualChannel("held", &preset);
    channel->Print("before\n");
    channel->Flush();
    MutexHolder holder = HoldMutexInChild(channel->GetImpl()->ModuleName(), false);
    ASSERT_GT(holder.child, 0);
    // This line leaves the queue with the flush that gives up and is not tried again, as the final
    // file content shows.
    channel->Print("lost\n");
    channel->Flush();  // waits 3.01 s, then gives up
    EXPECT_NE(DebugText().find("CDebug cannot get mutex ownership due to time-out\n"), std::string::npos);
    EXPECT_NE(DebugText().find("named_mutex cannot get mutex ownership due to time-out\n"), std::string::npos);
    // Waits for the child to exit, so the mutex is free before the next flush asks for it.
    holder.Let();
    channel->Print("after\n");
    channel->Flush();
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "before\nafter\n");
    // The named segment would otherwise outlive the process, so the test removes it.
    linuxhost::NamedMutex::Unlink(channel->GetImpl()->ModuleName());
}

TEST_F(LogWriterTest, MutexLeftByADeadProcessIsTakenOver) {
    auto preset = Preset(4);
    auto channel = ManualChannel("abandoned", &preset);
    MutexHolder holder = HoldMutexInChild(channel->GetImpl()->ModuleName(), true);
    ASSERT_GT(holder.child, 0);
    // The child must be gone before the flush, so that the channel finds a mutex whose owner is
    // dead and not one still in use.
    holder.Let();
    channel->Print("written\n");
    channel->Flush();
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "written\n");
    EXPECT_NE(DebugText().find("named_mutex got ownership of the abandoned mutex object\n"), std::string::npos);
    linuxhost::NamedMutex::Unlink(channel->GetImpl()->ModuleName());
}

TEST_F(LogWriterTest, MutexThatCannotOpenReportsEveryFailedAccess) {
    const std::string name = "log_tests" + Suffix("broken");
    // A segment its creator never finished: opening the mutex gives up.
    const int fd = shm_open(linuxhost::NamedMutex::SegmentName(name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    auto preset = Preset(4);
    auto channel = ManualChannel("broken", &preset);
    EXPECT_NE(DebugText().find("named_mutex '" + name + "' failed to open. Error: "), std::string::npos);
    channel->Print("never written\n");
    channel->Flush();
    EXPECT_FALSE(logtest::Exists(channel->GetLogPath()));
    // Once for the first access at construction, once for the flush.
    EXPECT_EQ(Count(DebugText(), "CDebug cannot get mutex ownership due to time-out\n"), 2);
}

TEST_F(LogWriterTest, ChannelWithoutPathReportsEachPassThatHasLines) {
    auto preset = Preset(4);
    auto channel = ManualChannel("nopath", &preset);
    channel->GetImpl()->m_sLogPath.clear();  // no folder could be used
    auto writer = ManualWriter();
    writer->Register(channel->GetImpl(), false);
    writer->Step();  // nothing queued: nothing to report
    EXPECT_EQ(Count(DebugText(), "CDebug Can't open LOG output file () "), 0);
    channel->Print("lost\n");
    writer->Step();
    channel->Print("lost again\n");
    writer->Step();
    EXPECT_EQ(Count(DebugText(), "CDebug Can't open LOG output file () "), 2);
    // Lines are taken off the queue even though they could not be written, so a channel without a
    // file does not pile them up.
    EXPECT_EQ(channel->GetImpl()->QueueSize(), 0u);
    channel->GetImpl()->Unregister();
}

}  // namespace
