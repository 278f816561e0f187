// archive_tool --maintenance over hour index files that give nothing: the log lines of the index
// loading in their order, the removal lines (done and failed), the hour folder removed when it is
// empty, and the times of the "Parsing index" line measured stage by stage.
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "archive_writer/catalogue_writer.h"
#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Shell;

namespace cw = archive_writer::catalogue;
using engine_test::TempFolder;

std::string ReadText(const std::string& path) {
    const auto bytes = engine_test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Position of the first line holding `text` at or after `from`; npos when there is none.
std::size_t Find(const std::string& log, const std::string& text, std::size_t from = 0) {
    return log.find(text, from);
}

struct StageTimes {
    long integrity = -1;
    long total = -1;
    long memory = -1;
};

StageTimes TimesOf(const std::string& log, const std::string& name) {
    const std::regex line("Parsing index at '" + name +
                          "' finished\\. Integrity checks: (\\d+) ms, Total reading time: (\\d+), memory processing "
                          "time: (\\d+)\\.");
    std::smatch match;
    StageTimes times;
    if (std::regex_search(log, match, line)) {
        times.integrity = std::stol(match[1]);
        times.total = std::stol(match[2]);
        times.memory = std::stol(match[3]);
    }
    return times;
}

TEST(ArchiveToolIndexLog, MaintenanceLinesFollowTheLoadingOrder) {
    if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
        GTEST_SKIP() << "archive_tool or make_test_archive not built";
    TempRegistry registry;
    TempFolder folder;
    const std::string logs = folder.Path() + "/logs";
    std::filesystem::create_directories(logs);
    {
        properties::ReadWriteConfig debug("SOFTWARE\\Halvik\\Sentara\\Debug", 1);
        debug.SetString("Path", logs);
        debug.SetString("DebugLevel", "4");
    }
    // Four hours of 20 cameras x 1000 files, catalogue only.
    const std::string out = folder.Path() + "/archive";
    ASSERT_EQ(Shell("TZ=Europe/Berlin " + BinDir() + "/make_test_archive --out '" + out +
                    "' --tz Europe/Berlin --start '2026-09-02 09:00:00' --volumes 1 --cameras 20 --hours 4"
                    " --files-per-hour 1000 --skeleton --fast-index no --manifest no"),
              0);
    const std::string video = out + "/VIDEO";
    const std::string index = video + "/INDEX/";
    // 09: a broken index beside a folder that holds a file.
    ASSERT_TRUE(cw::WriteFile(index + "02092609.idx", cw::Bytes{1, 2, 3}));
    ASSERT_TRUE(cw::WriteFile(video + "/02-09-26 09/keep.txt", std::string("kept")));
    // 10: a sound index without records beside an empty folder.
    ASSERT_TRUE(cw::WriteFile(index + "02092610.idx", cw::HourIndexFile(43777, {})));
    // 11: an "index" that is a folder: it reads as broken and cannot be removed as a file.
    std::filesystem::remove(index + "02092611.idx");
    std::filesystem::create_directories(index + "02092611.idx/inside");
    // 12: 20,000 records, read last.
    ASSERT_TRUE(std::filesystem::exists(index + "02092612.idx"));

    ASSERT_EQ(Shell("TZ=Europe/Berlin " + BinDir() + "/archive_tool mount --maintenance '" + out +
                    "' > /dev/null 2>&1"),
              0);
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) log += ReadText(entry.path().string());
    ASSERT_FALSE(log.empty());

    const std::string idx09 = index + "02092609.idx";
    const std::size_t broken09 = Find(log, "[INDEX] Broken index file \"" + idx09 + "\" removed.");
    const std::size_t nothing09 = Find(log, "Failed to load any entry from index: " + idx09);
    const std::size_t kept09 = Find(log, "[INDEX] Failed to remove directory \"" + video + "/02-09-26 09\". Error: ");
    ASSERT_NE(broken09, std::string::npos) << log;
    ASSERT_NE(nothing09, std::string::npos) << log;
    ASSERT_NE(kept09, std::string::npos) << log;
    EXPECT_LT(broken09, nothing09);
    EXPECT_LT(nothing09, kept09);
    EXPECT_FALSE(std::filesystem::exists(idx09));
    EXPECT_TRUE(std::filesystem::exists(video + "/02-09-26 09/keep.txt"));

    const std::string idx10 = index + "02092610.idx";
    const std::size_t nothing10 = Find(log, "Failed to load any entry from index: " + idx10);
    const std::size_t removed10 = Find(log, "[INDEX] Empty directory \"" + video + "/02-09-26 10\" removed.");
    ASSERT_NE(nothing10, std::string::npos) << log;
    ASSERT_NE(removed10, std::string::npos) << log;
    EXPECT_LT(nothing10, removed10);
    EXPECT_EQ(Find(log, "Broken index file \"" + idx10), std::string::npos);  // it read, with nothing in it
    EXPECT_FALSE(std::filesystem::exists(video + "/02-09-26 10"));

    const std::string idx11 = index + "02092611.idx";
    const std::size_t failed11 = Find(log, "[INDEX] Failed to remove broken index file \"" + idx11 + "\". Error : ");
    const std::size_t nothing11 = Find(log, "Failed to load any entry from index: " + idx11);
    const std::size_t removed11 = Find(log, "[INDEX] Empty directory \"" + video + "/02-09-26 11\" removed.");
    ASSERT_NE(failed11, std::string::npos) << log;
    ASSERT_NE(nothing11, std::string::npos) << log;
    ASSERT_NE(removed11, std::string::npos) << log;
    EXPECT_LT(failed11, nothing11);
    EXPECT_LT(nothing11, removed11);
    EXPECT_TRUE(std::filesystem::is_directory(idx11));

    // The large index: reading it takes its own milliseconds, so the memory processing time
    // (from the end of the read) is below the total.
    const StageTimes large = TimesOf(log, "02092612.idx");
    ASSERT_GE(large.total, 0) << log;
    EXPECT_LE(large.integrity, large.total);
    EXPECT_LT(large.memory, large.total);
    EXPECT_TRUE(std::filesystem::exists(index + "02092612.idx"));
}

}  // namespace
