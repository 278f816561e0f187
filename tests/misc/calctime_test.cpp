/*
 * Measures a scope with a fake clock and checks when a slow one is logged. The fixture points the
 * log at a temporary folder, takes the logger's queue for itself and replaces the clock with a
 * member that the test moves by hand. A probe reports its time when it is destroyed, so the test
 * closes the scope before it looks at the callback value and the queue.
 */
#include <cstdlib>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "misc/time/calctime.h"
#include "log/halviklogger.h"
#include "log/logchannel_impl.h"
#include "misc/files/properties.h"
#include "temp_registry.h"

namespace {

class CalcTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("calctime-%%%%-%%%%")).string();
        boost::filesystem::create_directories(m_dir);
        properties::ReadWriteConfig("SOFTWARE\\Halvik\\Sentara\\Debug", 1).SetString("Path", m_dir);
        m_channel = HalvikLog::MainLogger();
        m_channel->GetImpl()->Unregister();  // the test reads the queue
        m_channel->SetLevel(4);
        m_channel->GetImpl()->ClearQueue();
        CalcTime::SetClockForTest([this] { return m_now; });
    }
    void TearDown() override {
        // The installed clock reads a member of this fixture, so it must be removed before the
        // fixture is destroyed.
        CalcTime::SetClockForTest(nullptr);
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_dir, ignored);
    }

    TempRegistry m_registry;
    std::string m_dir;
    uint32_t m_now = 0xFFFFFFF0u;  // the 32-bit clock wraps during the probes
    HalvikLog::CDebug* m_channel = nullptr;
};

TEST_F(CalcTimeTest, WarnsOnlyAboveTheLimit) {
    // The limit itself is still allowed: 50 ms queues no line, 51 ms queues one.
    const std::pair<uint32_t, size_t> rows[] = {{50, 0}, {51, 1}};
    for (const auto& [duration, lines] : rows) {
        m_channel->GetImpl()->ClearQueue();
        uint64_t reported = 0;
        {
            CalcTime probe("FileSystem::LoadIndex", 50, std::string("load"), [&](uint64_t ms) { reported = ms; });
            // In the first row 0xFFFFFFF0 + 50 wraps to 34, and the elapsed time must still come
            // out as 50.
            m_now += duration;
            EXPECT_EQ(probe.Elapsed(), duration);
        }
        EXPECT_EQ(reported, duration);
        const auto queued = m_channel->GetImpl()->QueueSnapshot();
        ASSERT_EQ(queued.size(), lines) << duration;
        if (lines) {
            EXPECT_NE(queued[0].find(" !WARNING! ------> CALCTIME(FileSystem::LoadIndex) 51 ms - load\n"), std::string::npos)
                << queued[0];
        }
    }
}

}  // namespace
