/*
 * Exercises log channels from the call that logs a line to the queue, the log file and the
 * debugger output. Most tests build a channel with ManualChannel, which takes it off the writer
 * thread, so lines stay queued until the test snapshots them or makes the channel write them out.
 * A Preset fixes the settings, while the filter test writes to the settings store before it builds
 * its channel. The last parts cover the shared silent channel and HeldLines, which keeps back the
 * lines of one thread.
 */
#include <regex>
#include <thread>

#include "log_test_support.h"

namespace {

using logtest::LogTest;
using logtest::Preset;

enum class Op { Warning, Info, Detail, PrintRaw, Error, Print };

// Errors go through a SourcePlace because their lines carry the file, line and stamp of the place
// that logged them.
void Call(HalvikLog::CDebug& channel, Op op) {
    switch (op) {
        case Op::Warning: channel.Warning("w %d", 1); break;
        case Op::Info: channel.Info("i %d", 2); break;
        case Op::Detail: channel.Detail("d %d", 3); break;
        case Op::PrintRaw: channel.PrintRaw("r %d", 4); break;
        case Op::Error: HalvikLog::SourcePlace(&channel, __FILE__, __LINE__, __TIMESTAMP__).Error("e %d", 5); break;
        case Op::Print: channel.Print("p"); break;
    }
}

class LogChannelTest : public LogTest {};

TEST_F(LogChannelTest, LevelDecidesWhichOperationsQueue) {
    struct Row {
        Op op;
        int32_t lowestLevel;  // queued from this level on
    };
    // At level 2, for example, all but Detail queue one line, and at level 0 nothing does. The
    // queue is cleared before each call, so the size checked below belongs to that single
    // operation.
    const Row rows[] = {{Op::Warning, 1}, {Op::Error, 1}, {Op::Print, 1},
                        {Op::Info, 2},    {Op::PrintRaw, 2}, {Op::Detail, 3}};
    auto preset = Preset(0);
    auto channel = ManualChannel("matrix", &preset);
    for (int32_t level = 0; level <= 4; ++level) {
        channel->SetLevel(level);
        for (const auto& row : rows) {
            channel->GetImpl()->ClearQueue();
            Call(*channel, row.op);
            EXPECT_EQ(channel->GetImpl()->QueueSize(), level >= row.lowestLevel ? 1u : 0u)
                << "level " << level << " op " << static_cast<int>(row.op);
        }
    }
}

TEST_F(LogChannelTest, LinesCarryThePrefixAndTheirMarks) {
    auto preset = Preset(4);
    auto channel = ManualChannel("prefix", &preset);
    channel->Info("hello %s", "world");
    channel->Warning("careful");
    // The place is given by hand so the expected text is fixed; the directory part is cut, leaving
    // unit.cpp.
    HalvikLog::SourcePlace(channel.get(), "/src/dir/unit.cpp", 42, "Thu Sep  3 09:51:45 2026").Error("bad %d", 7);
    channel->PrintRaw("raw %d", 9);
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 4u);
    // The process's priority class follows its nice value ("NORMAL" unless run under nice).
    const std::string prefix =
        R"(\[CPU=\d{4}\]\[PID=\d{8}\]:\[[A-Z_]+\]:\[TID=\d{8}\(MAIN\)\]:\[[A-Z_]+\] \[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\])";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + " hello world\n"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + " !WARNING! careful\n"))) << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(prefix + R"( #\* ERROR \*# bad 7 \(file:unit\.cpp line:42 ver:Thu Sep  3 09:51:45 2026 memory:\d+ MB\)\n)")))
        << lines[2];
    // PrintRaw adds neither prefix nor newline, so the whole entry can be compared.
    EXPECT_EQ(lines[3], "raw 9");
    // The process id is padded with zeros to eight digits: 4321 appears as 00004321.
    EXPECT_NE(lines[0].find("[PID=" + std::string(8 - std::to_string(getpid()).size(), '0') + std::to_string(getpid())),
              std::string::npos);
}

TEST_F(LogChannelTest, OnlyTheBuildingThreadIsMain) {
    auto preset = Preset(4);
    auto channel = ManualChannel("main", &preset);
    // Joining before the next call fixes the queue order: the other thread's line is lines[0] and
    // this thread's is lines[1].
    std::thread([&] { channel->Info("other"); }).join();
    channel->Info("self");
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("(MAIN)"), std::string::npos);
    EXPECT_NE(lines[1].find("(MAIN)"), std::string::npos);
}

TEST_F(LogChannelTest, PercentInFileNameOrStampIsText) {
    auto preset = Preset(4);
    auto channel = ManualChannel("percent", &preset);
    // The file name and stamp must never become part of a format string: there, %s would consume
    // an argument and %n would write through one. Only the message text is formatted, with "arg".
    HalvikLog::SourcePlace(channel.get(), "/x/a%sb%n.cpp", 3, "v%s").Error("text %s", "arg");
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("text arg (file:a%sb%n.cpp line:3 ver:v%s memory:"), std::string::npos) << lines[0];
}

TEST_F(LogChannelTest, FilterKeepsMatchingLinesAndAllErrors) {
    // Suffix gives the same result for the same name within a process, so this is the module key
    // that the channel built below reads. Both settings must be stored before it is built.
    logtest::SetText(std::string(logtest::kDebugKey) + "\\log_tests" + Suffix("filter"), "Filter", "abc");
    logtest::SetWord(logtest::kDebugKey, "DebugOptions", 0x11);
    auto channel = ManualChannel("filter");
    channel->Info("no match here");
    channel->Info("has abc inside");
    // The error lacks "abc" but is queued all the same, since the filter does not apply to errors.
    HalvikLog::SourcePlace(channel.get(), "f.cpp", 1, "ts").Error("error without it");
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("has abc inside"), std::string::npos);
    EXPECT_NE(lines[1].find("error without it"), std::string::npos);
    // The tracer sees every line, filtered or not.
    EXPECT_NE(DebugText().find("no match here"), std::string::npos);
}

TEST_F(LogChannelTest, LongTextIsCutForQueueAndTracer) {
    auto preset = Preset(4, 0x11);
    auto channel = ManualChannel("long", &preset);
    const std::string text(10000, 'x');
    channel->PrintRaw("%s", text.c_str());
    const auto lines = channel->GetImpl()->QueueSnapshot();
    ASSERT_EQ(lines.size(), 1u);
    // The queue keeps 8191 characters, one fewer than the preset's buffer size of 8192.
    EXPECT_EQ(lines[0], std::string(8191, 'x'));
    // The two checks together pin the tracer's cut at 4095 characters: the first wants that many
    // followed by a newline, the second rules out a longer run.
    EXPECT_NE(DebugText().find(std::string(4095, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(DebugText().find(std::string(4096, 'x')), std::string::npos);
}

TEST_F(LogChannelTest, BufferSizeCutsEveryQueuedText) {
    auto preset = Preset(4);
    preset.DebugBufferSize = 100;
    auto channel = ManualChannel("buffer", &preset);
    // The limit covers the finished line, prefix included, so fewer than 100 of the 300 letters
    // remain. Print adds no prefix and keeps 100 of its 150.
    channel->Info("%s", std::string(300, 'y').c_str());
    channel->Print(std::string(150, 'z').c_str());
    for (const auto& line : channel->GetImpl()->QueueSnapshot()) EXPECT_EQ(line.size(), 100u);
}

TEST_F(LogChannelTest, FullQueueDropsOldestAndCounts) {
    struct Row {
        uint64_t maxLines;
        int logged;
        std::size_t kept;
        uint64_t skipped;
    };
    // The queue settles at one line above its limit. With a limit of 3, five lines leave four and
    // skip one; with 0, three lines leave one and skip two. The largest unsigned value means no
    // limit.
    const Row rows[] = {{3, 5, 4, 1}, {0, 3, 1, 2}, {static_cast<uint64_t>(-1), 5, 5, 0}};
    auto preset = Preset(4);
    auto channel = ManualChannel("queue", &preset);
    for (const auto& row : rows) {
        auto& impl = *channel->GetImpl();
        impl.m_uDebugQueueMaxLines = row.maxLines;
        std::deque<std::string> taken;
        uint64_t skipped = 0;
        // Taking the queue also resets the skipped count, which the next row needs: the second row
        // expects 2, not 2 on top of the first row's 1.
        impl.TakeQueue(taken, skipped);
        for (int i = 0; i < row.logged; ++i) channel->Print(("line " + std::to_string(i) + "\n").c_str());
        const auto lines = impl.QueueSnapshot();
        EXPECT_EQ(lines.size(), row.kept);
        EXPECT_EQ(impl.SkippedCount(), row.skipped);
        // The newest line survives whatever the limit is, because lines are dropped from the
        // front.
        EXPECT_EQ(lines.back(), "line " + std::to_string(row.logged - 1) + "\n");
    }
}

TEST_F(LogChannelTest, OverflowNoticeIsWrittenBeforeKeptLines) {
    auto preset = Preset(4);
    auto channel = ManualChannel("overflow", &preset);
    channel->GetImpl()->m_uDebugQueueMaxLines = 3;
    for (int i = 0; i < 5; ++i) channel->Print(("line " + std::to_string(i) + "\n").c_str());
    channel->Flush();
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()),
              "\n##### Log queue overflow (max size:3). 1 log lines skipped #####\n\nline 1\nline 2\nline 3\nline 4\n");
}

TEST_F(LogChannelTest, CopyToRefusesAnExistingTarget) {
    auto preset = Preset(4);
    auto channel = ManualChannel("copy", &preset);
    channel->Print("content\n");
    const std::string target = m_dir + "/copy.log";
    // A null target succeeds without making a copy.
    EXPECT_TRUE(channel->CopyTo(nullptr));
    // No Flush comes before this, yet the copy has the line: CopyTo writes the queue to the log
    // file first.
    EXPECT_TRUE(channel->CopyTo(target.c_str()));
    EXPECT_EQ(logtest::ReadFile(target), "content\n");
    // The temporary stream closes at the end of this statement, so "mine" is on disk before CopyTo
    // looks at the target.
    std::ofstream(target, std::ios::trunc) << "mine";
    channel->Print("more\n");
    EXPECT_FALSE(channel->CopyTo(target.c_str()));
    EXPECT_EQ(logtest::ReadFile(target), "mine");
    // A refused copy still writes the queued lines to the channel's own log.
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "content\nmore\n");
}

TEST_F(LogChannelTest, MainLoggerIsBuiltOnceWithTheFirstKey) {
    auto* first = HalvikLog::GetMainLogger("", HalvikLog::kProductKey);
    auto* second = HalvikLog::GetMainLogger("", "SOFTWARE\\Other");
    EXPECT_EQ(first, second);
    // The main channel lasts for the whole process, so this holds as long as whatever built it
    // first used the product key.
    EXPECT_EQ(first->GetImpl()->m_sRegistryKey, HalvikLog::kProductKey);
    EXPECT_EQ(HalvikLog::GetMainLoggerName(), "MainLoggerStruct");
}

TEST_F(LogChannelTest, ShutdownSilencesTheChannel) {
    auto preset = Preset(4);
    auto channel = ManualChannel("shutdown", &preset);
    channel->Print("last\n");
    // Shutdown writes out what is queued and sets the level to 0, so the Print that follows is
    // dropped and the file ends with "last".
    channel->Shutdown();
    channel->Print("after\n");
    EXPECT_EQ(channel->GetLevel(), 0);
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "last\n");
}

}  // namespace

namespace {

// Plain TEST without the fixture: this channel has no log path, so it needs no folder or settings
// store.
TEST(SilentChannelTest, QueuesNothingAndOwnsNoFile) {
    auto& silent = HalvikLog::CDebug::Silent();
    EXPECT_EQ(silent.GetLevel(), 0);
    silent.Warning("dropped");
    silent.Print("dropped");
    EXPECT_EQ(silent.GetImpl()->QueueSize(), 0u);
    EXPECT_TRUE(silent.GetLogPath().empty());
    EXPECT_EQ(&silent, &HalvikLog::CDebug::Silent());
}

}  // namespace

namespace {

// Takes the last word of each line, so "... before\n" gives "before". A message must therefore be
// a single word, and an error line would give the end of its source note instead. When a line has
// no space, rfind returns npos, start + 1 wraps to 0 and the whole line is kept.
std::vector<std::string> Texts(HalvikLog::CDebug& channel) {
    std::vector<std::string> texts;
    for (const std::string& line : channel.GetImpl()->QueueSnapshot()) {
        const std::size_t end = line.find_last_not_of('\n');
        const std::size_t start = line.rfind(' ', end);
        texts.push_back(line.substr(start + 1, end - start));
    }
    return texts;
}

}  // namespace

// A hold keeps this thread's lines until released and drops them otherwise; other threads and
// the lines before and after go straight through, and nested holds hand theirs outwards.
TEST_F(LogChannelTest, HeldLinesGoOutOnlyWhenReleased) {
    auto preset = Preset(4);
    auto channel = ManualChannel("held", &preset);
    channel->Info("before");
    {
        HalvikLog::HeldLines held;
        channel->Info("dropped");
        HalvikLog::SourcePlace(channel.get(), "f.cpp", 1, "ts").Error("dropped-error");
        std::thread([&] { channel->Info("other-thread"); }).join();
        // The info and the error are held, but the other thread's line is not. Both held lines are
        // lost when the block ends without a Release.
        EXPECT_EQ(held.Count(), 2u);
    }
    {
        HalvikLog::HeldLines outer;
        channel->Info("outer");
        {
            HalvikLog::HeldLines inner;
            channel->Info("inner-kept");
            // Release hands the line to the enclosing hold, not to the channel, so it still
            // depends on the outer Release.
            inner.Release();
            EXPECT_EQ(inner.Count(), 0u);
            channel->Info("inner-dropped");
        }
        // Counts "outer" and "inner-kept"; "inner-dropped" came after the inner Release and went
        // with the inner hold.
        EXPECT_EQ(outer.Count(), 2u);
        outer.Release();
        channel->Info("after-release");  // still held: the hold lives on
    }
    channel->Info("after");
    EXPECT_EQ(Texts(*channel), (std::vector<std::string>{"before", "other-thread", "outer", "inner-kept", "after"}));
}
