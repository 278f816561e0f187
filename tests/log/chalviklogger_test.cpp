/*
 * Logs through CHalvikLogger and reads back the lines that land in the queue of the process-wide
 * main channel. The fixture takes that channel off the writer thread and empties it, so a test
 * sees just its own lines, and afterwards puts level and writer back for later tests. Tests set
 * the channel level first, because it decides what the logger lets through.
 */
#include "log/chalviklogger.h"
#include "log_test_support.h"
#include "log/logwriter.h"

namespace {

using logtest::LogTest;

class CHalvikLoggerTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        m_channel = HalvikLog::MainLogger();
        m_channel->GetImpl()->Unregister();  // the test reads the queue itself
        m_channel->GetImpl()->ClearQueue();
        m_level = m_channel->GetLevel();
    }
    void TearDown() override {
        m_channel->SetLevel(m_level);
        HalvikLog::GetWriter(0)->Register(m_channel->GetImpl());
        LogTest::TearDown();
    }
    std::deque<std::string> Lines() { return m_channel->GetImpl()->QueueSnapshot(); }

    HalvikLog::CDebug* m_channel = nullptr;
    int32_t m_level = 0;
    CHalvikLogger m_logger;
};

TEST_F(CHalvikLoggerTest, LevelMapsOntoThePluginScale) {
    // Levels 1 to 4 map to 4 minus the level, so 3 gives 1; 0 and the out-of-range 5 and -1 give
    // 3.
    const std::pair<int32_t, int32_t> rows[] = {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 3}, {5, 3}, {-1, 3}};
    for (const auto& [channelLevel, pluginLevel] : rows) {
        m_channel->SetLevel(channelLevel);
        EXPECT_EQ(m_logger.GetLevel(), pluginLevel) << channelLevel;
    }
}

TEST_F(CHalvikLoggerTest, MessagesBecomeLinesOfTheirKind) {
    struct Row {
        int32_t channelLevel;
        uint32_t pluginLevel;
        const char* expected;  // null: nothing logged
    };
    // A message needs at least the mapped level: channel level 5 maps to 3, so a warning (2) is
    // dropped and an error (3) passes. Level 0 also maps to 3, yet there even the error is not
    // queued.
    const Row rows[] = {
        {4, 0, "] debug msg\n"},          {3, 0, nullptr},      {3, 1, "] info msg\n"},
        {4, 2, " !WARNING! warning msg\n"}, {5, 2, nullptr},    {5, 3, " #* ERROR *# error msg (file:chalviklogger.cpp"},
        {0, 3, nullptr},                  {4, 7, nullptr},
    };
    // Indexed by pluginLevel, so a row with a level above 7 needs a longer array.
    const char* texts[] = {"debug msg", "info msg", "warning msg", "error msg", "", "", "", "other msg"};
    for (const auto& row : rows) {
        m_channel->SetLevel(row.channelLevel);
        m_channel->GetImpl()->ClearQueue();
        m_logger.Log(row.pluginLevel, texts[row.pluginLevel]);
        const auto lines = Lines();
        if (!row.expected) {
            EXPECT_TRUE(lines.empty()) << row.channelLevel << "/" << row.pluginLevel;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << row.channelLevel << "/" << row.pluginLevel;
        EXPECT_NE(lines[0].find(row.expected), std::string::npos) << lines[0];
    }
}

TEST_F(CHalvikLoggerTest, SourcePositionIsComposedAndPercentReplaced) {
    m_channel->SetLevel(4);
    m_logger.LogAt(1, "alpha", 7, "f", "100% done");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find("] FILE:\\\\alpha, LINE:7, FUNC:f, 100* done\n"), std::string::npos) << Lines()[0];
    m_channel->GetImpl()->ClearQueue();
    // A null function name or a null text drops the whole message; nothing is logged in its place.
    m_logger.LogAt(1, "alpha", 7, nullptr, "text");
    m_logger.LogAt(1, "alpha", 7, "f", nullptr);
    m_logger.Log(1, nullptr);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CHalvikLoggerTest, AnswersOnlyItsOwnContracts) {
    EXPECT_EQ(m_logger.QueryContract("Halvik8::ILogger"), &m_logger);
    EXPECT_EQ(m_logger.QueryContract("Halvik8::IContract"), &m_logger);
    EXPECT_EQ(m_logger.QueryContractByType("Halvik8::ILogger"), &m_logger);
    EXPECT_EQ(m_logger.QueryContract("MFF::IPlanarBuffer"), nullptr);
    EXPECT_EQ(m_logger.QueryContract(nullptr), nullptr);
}

}  // namespace
