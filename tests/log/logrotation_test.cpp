/*
 * Drives log channels by hand through rotation and checks the log folder afterwards. A test builds
 * a preset, gets a channel from ManualChannel, then pairs Print with Flush, since queued lines
 * reach the disk and limits take effect at the flush. A file over its size or age limit becomes
 * the .BAK, and the .BAK it displaces is zipped under a stamped name or deleted. Several checks
 * list the whole folder, so they depend on it holding nothing but what the test put there.
 */
#include <fcntl.h>
#include <sys/wait.h>

#include <ctime>
#include <regex>

#include <boost/filesystem.hpp>

#include "log_test_support.h"
#include "platform/files/file_times.h"
#include "platform/files/unique_fd.h"

namespace {

namespace fs = boost::filesystem;
using logtest::LogTest;
using logtest::Preset;

class LogRotationTest : public LogTest {
protected:
    std::string Base(const std::string& name) { return LogFolder() + "/log_tests" + Suffix(name); }

    // Directory order is unspecified, so the names are sorted to let tests use fixed indexes. The
    // stamped archive comes before the .BAK because the digit that starts its stamp sorts before
    // the letter that starts the extension.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(LogFolder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A day is a flat 86400 seconds here, and a negative count gives a stamp in the future.
    static std::string StampDaysAgo(int days) { return StampSecondsAgo(static_cast<std::time_t>(days) * 86400); }

    // Formats local time with zero-padded fields, for example 2024-03-05T07-08-09, which is the
    // form the archive names carry.
    static std::string StampSecondsAgo(std::time_t seconds) {
        const std::time_t then = std::time(nullptr) - seconds;
        struct tm local {};
        localtime_r(&then, &local);
        char stamp[64];
        std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        return stamp;
    }

    // Gives the exit code of the shell command, or -1 when the shell did not exit normally or
    // could not be started, so a failed launch never looks like the expected 0.
    static int Run(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(LogRotationTest, FirstAccessLeavesNoEmptyFile) {
    auto preset = Preset(4);
    auto channel = ManualChannel("empty", &preset);
    // Asking for the channel and its path must leave the disk alone; the file appears only with
    // the first flushed text.
    EXPECT_FALSE(logtest::Exists(channel->GetLogPath()));
    channel->Print("x\n");
    channel->Flush();
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath()), "x\n");
}

TEST_F(LogRotationTest, OversizeFileBecomesBakThenZip) {
    auto preset = Preset(4, 1, 0);  // DebugSize 0: every written file is too large
    auto channel = ManualChannel("zip", &preset);
    const std::string log = channel->GetLogPath();
    channel->Print("first file\n");
    channel->Flush();
    // With a limit of 0 the flush that writes the line also rotates the file, so the live path is
    // already gone here.
    EXPECT_FALSE(logtest::Exists(log));
    EXPECT_EQ(logtest::ReadFile(log + ".BAK"), "first file\n");

    channel->Print("second file\n");
    channel->Flush();
    EXPECT_EQ(logtest::ReadFile(log + ".BAK"), "second file\n");
    const auto names = Entries();
    // The second rotation found a .BAK in its way and zipped it, which leaves one archive and the
    // new .BAK.
    ASSERT_EQ(names.size(), 2u);
    const std::string zipName = names[0];
    EXPECT_TRUE(std::regex_match(zipName, std::regex("log_tests\\.zip\\d+\\.\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.log\\.zip")))
        << zipName;
    const std::string zip = LogFolder() + "/" + zipName;
    EXPECT_EQ(Run("unzip -tq '" + zip + "' >/dev/null"), 0);
    // Dropping the 4 characters of ".zip" gives the name that the single entry inside the archive
    // must have.
    const std::string entry = zipName.substr(0, zipName.size() - 4);
    EXPECT_EQ(Run("test \"$(zipinfo -1 '" + zip + "')\" = '" + entry + "'"), 0);
    // The shell's $(...) strips the trailing newline, which is why the expected text has none.
    EXPECT_EQ(Run("test \"$(unzip -p '" + zip + "')\" = 'first file'"), 0);
}

TEST_F(LogRotationTest, ZeroZipDaysDeletesTheOldBak) {
    // The last argument is the number of days archives are kept. With 0 the second rotation makes
    // no archive and the text "one" is gone for good.
    auto preset = Preset(4, 1, 0, 48, 0);
    auto channel = ManualChannel("nozip", &preset);
    channel->Print("one\n");
    channel->Flush();
    channel->Print("two\n");
    channel->Flush();
    EXPECT_EQ(Entries(), std::vector<std::string>{"log_tests" + Suffix("nozip") + ".log.BAK"});
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath() + ".BAK"), "two\n");
}

TEST_F(LogRotationTest, OtherExtensionKeepsLogForTheStampedFile) {
    // The extension applies to the live file and its .BAK, while the archive still ends in
    // ".log.zip".
    logtest::SetText(logtest::kDebugKey, "DebugExtension", "txt");
    auto preset = Preset(4, 1, 0);
    auto channel = ManualChannel("txt", &preset);
    channel->Print("a\n");
    channel->Flush();
    channel->Print("b\n");
    channel->Flush();
    const auto names = Entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "log_tests" + Suffix("txt") + ".txt.BAK");
    EXPECT_EQ(names[0].substr(names[0].size() - 8), ".log.zip");
}

TEST_F(LogRotationTest, ArchivesExpireByTheStampInTheirName) {
    struct Row {
        int zipDays;
        bool oldKept;
    };
    // The archive stamped three days ago is past a limit of 2 days and within one of 5, so only
    // its fate changes between the rows.
    for (const Row row : {Row{2, false}, Row{5, true}}) {
        const std::string base = Base("expiry");
        const std::string old = base + "." + StampDaysAgo(3) + ".log.zip";
        const std::string recent = base + "." + StampDaysAgo(1) + ".log.GZ";
        const std::string odd = base + ".old.zip";
        const std::string future = base + "." + StampDaysAgo(-3) + ".log.zip";
        const std::string unzipped = base + "." + StampDaysAgo(30) + ".log";
        // These files are created just now, so nothing but the stamp in the name can make one look
        // old.
        for (const auto& path : {old, recent, odd, future, unzipped}) std::ofstream(path) << "z";
        auto preset = Preset(4, 1, 100, 48, row.zipDays);
        auto channel = ManualChannel("expiry", &preset);
        // Called directly, so the cleanup is tested without writing a line or rotating. The four
        // other files must survive both limits: one is a day old, one has no stamp, one lies in
        // the future and one is not an archive despite its 30 days.
        channel->GetImpl()->RemoveOldArchives();
        EXPECT_EQ(logtest::Exists(old), row.oldKept) << row.zipDays;
        for (const auto& path : {recent, odd, future, unzipped}) EXPECT_TRUE(logtest::Exists(path)) << path;
        for (const auto& path : {old, recent, odd, future, unzipped}) fs::remove(path);
    }
}

TEST_F(LogRotationTest, RotationRemovesExpiredArchives) {
    // Ten days is beyond the number of days the preset keeps archives when none is given.
    const std::string old = Base("rotexp") + "." + StampDaysAgo(10) + ".log.zip";
    std::ofstream(old) << "z";
    auto preset = Preset(4, 1, 0);
    auto channel = ManualChannel("rotexp", &preset);
    channel->Print("1\n");
    channel->Flush();
    channel->Print("2\n");
    channel->Flush();
    EXPECT_FALSE(logtest::Exists(old));
}

TEST_F(LogRotationTest, OldFileIsRotatedWhateverItsSize) {
    // The few bytes written here stay far below the size limit, so only the 48-hour age limit can
    // cause the rotation.
    auto preset = Preset(4, 1, 100, 48);
    auto channel = ManualChannel("age", &preset);
    channel->Print("young\n");
    channel->Flush();
    const std::string log = channel->GetLogPath();
    ASSERT_TRUE(logtest::Exists(log));
    {
        linuxhost::UniqueFd fd = linuxhost::OpenFile(log, O_RDWR);
        // 49 hours is 176400 seconds, one hour past the limit. The value is in nanoseconds, so the
        // arithmetic is done in 64 bits.
        const linuxhost::UnixTimeNs hoursAgo49 =
            (static_cast<int64_t>(std::time(nullptr)) - 49 * 3600) * 1000000000ll;
        ASSERT_TRUE(linuxhost::SetCreationTime(fd.Get(), hoursAgo49));
    }
    channel->Print("old now\n");
    channel->Flush();
    EXPECT_FALSE(logtest::Exists(log));
    // The age is acted on after the pending line is written, so that line ends up in the old file
    // and not in a new one.
    EXPECT_EQ(logtest::ReadFile(log + ".BAK"), "young\nold now\n");
}

TEST_F(LogRotationTest, DeletedFileIsCreatedAgainWithANewCreationTime) {
    auto preset = Preset(4);
    auto channel = ManualChannel("recreate", &preset);
    const std::string log = channel->GetLogPath();
    channel->Print("1\n");
    channel->Flush();
    fs::remove(log);
    channel->Print("2\n");
    channel->Flush();
    EXPECT_EQ(logtest::ReadFile(log), "2\n");
    const auto created = linuxhost::GetCreationTime(log);
    ASSERT_TRUE(created.has_value());
    // Creation time is kept in nanoseconds and compared in seconds. The 60-second margin allows
    // for a slow run.
    EXPECT_LT(std::llabs(*created / 1000000000ll - static_cast<int64_t>(std::time(nullptr))), 60);
}

TEST_F(LogRotationTest, RotationsWithinOneSecondKeepEveryArchive) {
    // Archives already named with the stamps of this minute stand for earlier rotations.
    std::vector<std::string> earlier;
    const std::string base = Base("burst");
    // Negating the offset turns "ago" into "ahead", so the names cover one second back to 60
    // seconds ahead, 62 in total. Any stamp a rotation picks within the next minute is then
    // already taken.
    for (int second = -1; second <= 60; ++second) {
        earlier.push_back(base + "." + StampSecondsAgo(-second) + ".log.zip");
        std::ofstream(earlier.back()) << "earlier";
    }
    auto preset = Preset(4, 1, 0);
    auto channel = ManualChannel("burst", &preset);
    for (int i = 0; i < 3; ++i) {
        channel->Print(("line " + std::to_string(i) + "\n").c_str());
        channel->Flush();
    }
    for (const auto& path : earlier) EXPECT_EQ(logtest::ReadFile(path), "earlier") << path;
    std::vector<std::string> made;
    for (const auto& name : Entries()) {
        const std::string path = LogFolder() + "/" + name;
        // The length test comes first because substr would otherwise get a wrapped-around start
        // for names shorter than 8 characters.
        if (std::find(earlier.begin(), earlier.end(), path) == earlier.end() && name.size() > 8 &&
            name.substr(name.size() - 8) == ".log.zip")
            made.push_back(path);
    }
    ASSERT_EQ(made.size(), 2u);
    std::string contents;
    for (const auto& zip : made) {
        EXPECT_EQ(Run("unzip -tq '" + zip + "' >/dev/null"), 0) << zip;
        const std::string entry = fs::path(zip).filename().string();
        EXPECT_EQ(Run("test \"$(zipinfo -1 '" + zip + "')\" = '" + entry.substr(0, entry.size() - 4) + "'"), 0) << zip;
        contents += std::to_string(Run("unzip -p '" + zip + "' | grep -q 'line 0'")) +
                    std::to_string(Run("unzip -p '" + zip + "' | grep -q 'line 1'"));
    }
    // One archive holds the first file, the other the second.
    EXPECT_TRUE(contents == "0110" || contents == "1001") << contents;
    EXPECT_EQ(logtest::ReadFile(channel->GetLogPath() + ".BAK"), "line 2\n");
}

}  // namespace
