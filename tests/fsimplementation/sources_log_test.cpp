// A line written again and again is counted once the next different line comes, not repeated.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsimplementation/sources_log.h"

namespace {

// Collects what SourcesLog hands to its observer and compares the whole list, order included: the
// first of 10000 equal lines passes at once, the other 9999 become one count when a different line
// arrives.
TEST(SourcesLog, ARepeatedLineIsCountedNotRepeated) {
    std::vector<std::string> lines;
    Storage::SetSourcesLogObserverForTest([&](Storage::SourcesLogLevel, const std::string& text) { lines.push_back(text); });
    for (int i = 0; i < 10000; ++i) Storage::SourcesLog(Storage::SourcesLogLevel::Info, "CACHE NEXT FRAME, %d", 0);
    Storage::SourcesLog(Storage::SourcesLogLevel::Info, "READ FRAME : %d", 7);
    Storage::SourcesLog(Storage::SourcesLogLevel::Info, "READ FRAME : %d", 8);
    // The same text at another level counts as a new line.
    Storage::SourcesLog(Storage::SourcesLogLevel::Error, "READ FRAME : %d", 8);
    // The observer refers to the local list, so it must go before the test returns.
    Storage::SetSourcesLogObserverForTest(nullptr);
    const std::vector<std::string> expected = {"CACHE NEXT FRAME, 0",
                                               "The line before was repeated 9999 more time(s)", "READ FRAME : 7",
                                               "READ FRAME : 8", "READ FRAME : 8"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
