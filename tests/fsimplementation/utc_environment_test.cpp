// Every source test reads and writes times in UTC, whatever zone the machine is in.
#include <gtest/gtest.h>

#include "misc/time/tss.h"
#include "scoped_tz.h"

namespace {

class UtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_tz = std::make_unique<ScopedTz>("UTC");
        CalendarTime::ResetCachesForTest();
    }
    void TearDown() override { m_tz.reset(); }

private:
    std::unique_ptr<ScopedTz> m_tz;
};

[[maybe_unused]] ::testing::Environment* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

}  // namespace
