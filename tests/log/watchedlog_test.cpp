/*
 * Checks that a log line's text is built only if someone will use it. A callable that counts its
 * runs is passed to TextIfWanted under different channel levels, with and without an observer, and
 * the text is written only when one came back. The main channel is shared by the whole process, so
 * its level is saved before a test and restored after it.
 */
#include "log/watchedlog.h"
#include "log_test_support.h"

namespace {

using logtest::LogTest;

enum class AreaLevel { Error = 0, Warning = 1, Info = 2, Detail = 3 };

class WatchedLogTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        m_channel = HalvikLog::MainLogger();
        m_level = m_channel->GetLevel();
    }
    void TearDown() override {
        m_channel->SetLevel(m_level);
        LogTest::TearDown();
    }

    HalvikLog::CDebug* m_channel = nullptr;
    int32_t m_level = 0;
};

// A line nobody wants is never formatted; one the channel writes, or an observer watches, is
// formatted once.
TEST_F(WatchedLogTest, OnlyWantedLinesAreFormatted) {
    struct Row {
        int32_t channelLevel;
        AreaLevel level;
        bool watched;
        int formats;
    };
    // The channel wants a line when its own level is at least the line's, so 3 takes Detail and 2
    // does not. Level 0 turns the channel off even for Error, whose value is also 0. An observer
    // makes the text wanted at any of these levels.
    const Row rows[] = {
        {1, AreaLevel::Detail, false, 0}, {1, AreaLevel::Info, false, 0}, {2, AreaLevel::Detail, false, 0},
        {0, AreaLevel::Error, false, 0},  {1, AreaLevel::Warning, false, 1}, {3, AreaLevel::Detail, false, 1},
        {1, AreaLevel::Detail, true, 1},  {0, AreaLevel::Info, true, 1},
    };
    for (const Row& row : rows) {
        m_channel->SetLevel(row.channelLevel);
        // A new log for each row, so an observer set for one row is not still there in the next.
        HalvikLog::WatchedLog<AreaLevel> log;
        std::vector<std::string> seen;
        if (row.watched) log.SetObserver([&seen](AreaLevel, const std::string& text) { seen.push_back(text); });
        int formats = 0;
        const auto text = log.TextIfWanted(row.level, [&formats] {
            ++formats;
            return std::string("costly text");
        });
        EXPECT_EQ(formats, row.formats) << row.channelLevel << " " << static_cast<int>(row.level);
        EXPECT_EQ(text.has_value(), row.formats == 1);
        if (text) log.Write(row.level, *text);
        // The observer gets the text even where the channel is at level 0 and writes nothing.
        EXPECT_EQ(seen.size(), row.watched ? 1u : 0u);
    }
}

}  // namespace
