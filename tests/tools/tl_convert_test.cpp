// tl-convert on the time line of recorded intervals: positions of recorded times, recorded times
// of positions, and the lists of several sources merged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"

namespace {

struct Row {
    std::vector<std::string> words;
    std::string expected;  // stdout
};

TEST(TlConvert, PrintsTimeLinePositionsOnOneLine) {
    if (!program_run::HavePrograms({"tl-convert"})) GTEST_SKIP() << "tl-convert is not built";
    const Row rows[] = {
        // 1000-1500 and 5000-5300 lie at 0-500 and 500-800 on the time line.
        {{"1000:500,5000:300", "1250", "1500", "3000"}, "250 499 499\n"},
        {{"1000:500,5000:300", "999", "1000", "5000", "5300", "9000"}, "0 0 500 799 799\n"},
        {{"--to-source", "1000:500,5000:300", "499", "500", "250", "800"}, "1500 5000 1250 5300\n"},
        {{"1000:500,5000:300", "--to-source", "-5"}, "1000\n"},
        // 100 ms apart join; 101 ms apart stay two.
        {{"0:1000,1100:500", "1600"}, "1599\n"},
        {{"0:1000,1101:500", "1101"}, "1000\n"},
        // Several sources: {0-1000, 1050-1550} and {1500-1700} merge into 0-1700.
        {{"0:1000,1050:500/1500:200", "1650", "1700"}, "1650 1699\n"},
        {{"5000:300/1000:500", "5100"}, "600\n"},
    };
    for (const Row& row : rows) {
        std::string command = program_run::Quote(program_run::BinDir() + "/tl-convert");
        for (const std::string& word : row.words) command += " " + program_run::Quote(word);
        int status = -1;
        const std::string out = program_run::Output(command + " 2>&1", &status);
        EXPECT_EQ(out, row.expected) << command;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    }
}

TEST(TlConvert, RefusesWhatIsNoIntervalOrTime) {
    if (!program_run::HavePrograms({"tl-convert"})) GTEST_SKIP() << "tl-convert is not built";
    const std::vector<std::vector<std::string>> rows = {
        {"1000:500"}, {"1000-500", "3"}, {"1000:-1", "3"}, {"1000:500", "soon"}, {"", "3"}, {"1:2,", "3"}, {"--x", "1:2", "3"},
    };
    for (const auto& words : rows) {
        std::string command = program_run::Quote(program_run::BinDir() + "/tl-convert");
        for (const std::string& word : words) command += " " + program_run::Quote(word);
        EXPECT_EQ(program_run::Shell(command + " > /dev/null 2>&1"), 2) << command;
    }
}

}  // namespace
