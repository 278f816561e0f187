/*
 * Checks how a player's command line becomes a PlayerOptions value, how that value changes the
 * application settings, and how one start's options reach a player that is already running. The
 * parsing tests use a fixed start folder, or a temporary one where a real file must exist. The
 * applying tests work on the one settings instance shared by the whole process, so their fixture
 * resets it around each test. The last group sends options through HandOverArguments and
 * JoinCommandLine and reads them back with ParseReceivedCommand, which also applies them.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "settings/applicationsettings.h"
#include "settings/playeroptions.h"
#include "platform/process/command_line.h"
#include "scoped_tz.h"

namespace pt = boost::posix_time;
namespace fs = std::filesystem;

namespace {

const std::string kStart = "/start/here";

PlayerOptions Parse(std::vector<std::string> args) {
    // The parser expects the program path as element 0, so the switches under test start at index
    // 1.
    args.insert(args.begin(), "/opt/lumenview/Lumenview");
    return ParsePlayerOptions(args, kStart);
}

// The text is taken as it stands, with no zone conversion, so expected values must already be
// written in UTC.
pt::ptime Utc(const char* text) { return pt::time_from_string(text); }

TEST(PlayerOptions, DefaultsWhenAbsent) {
    const PlayerOptions o = Parse({});
    EXPECT_EQ(o.source, "");
    EXPECT_EQ(o.destination, "");
    EXPECT_TRUE(o.channels.empty());
    EXPECT_TRUE(o.from.is_not_a_date_time());
    EXPECT_TRUE(o.to.is_not_a_date_time());
    EXPECT_TRUE(o.time.is_not_a_date_time());
    // -1 means the switch was absent. It has to stay distinct from 0, which is an explicit "off",
    // so that applying the options can leave a setting alone.
    EXPECT_EQ(o.topmost, -1);
    EXPECT_EQ(o.single, -1);
    EXPECT_EQ(o.titles, -1);
    EXPECT_FALSE(o.portable);
}

TEST(PlayerOptions, ErrorsAndHelp) {
    // February 30 has the right form but is no real day, and a date without a time is refused too.
    // The special words "not-a-date-time" and "+infinity" must fail as well: the first would
    // otherwise look just like an absent switch.
    const std::vector<std::vector<std::string>> errors = {
        {"--bogus"}, {"--source"}, {"--topmost", "yes"}, {"--from", "yesterday"},
        {"--from", "2024-02-30 10:00:00"}, {"--to", "not-a-date-time"}, {"--time", "+infinity"},
        {"--from", "2024-01-05"},
    };
    for (const auto& args : errors) EXPECT_THROW(Parse(args), OptionsError) << args[0] << " " << args.back();
    EXPECT_THROW(Parse({"--help"}), OptionsHelp);
    // Help wins even after a complete and valid switch.
    EXPECT_THROW(Parse({"--source", "x", "--help"}), OptionsHelp);
}

TEST(PlayerOptions, IntegerSwitchesAndAbbreviations) {
    // The expected numbers are normalised: any non-zero value, such as 5 or -3, becomes 1, 0 stays
    // 0, and an absent switch stays -1.
    struct Case { std::vector<std::string> args; int topmost, single, titles; };
    const Case cases[] = {
        {{"--topmost", "5"}, 1, -1, -1},
        {{"--topmost=0", "--single", "1"}, 0, 1, -1},
        {{"--titles", "-3"}, -1, -1, 1},
        {{"--tit", "0"}, -1, -1, 0},  // unambiguous abbreviation
    };
    for (const Case& c : cases) {
        const PlayerOptions o = Parse(c.args);
        EXPECT_EQ(o.topmost, c.topmost);
        EXPECT_EQ(o.single, c.single);
        EXPECT_EQ(o.titles, c.titles);
    }
    EXPECT_THROW(Parse({"--s", "x"}), OptionsError);  // source or single: ambiguous
}

TEST(PlayerOptions, ChannelsSplitAtRunsOfBlanks) {
    // Only a run of blanks between two ids collapses. A blank at either end still separates, so "
    // 1 2" gives an empty id first and "1 2 " an empty one last.
    struct Case { std::string text; std::vector<std::string> want; };
    const Case cases[] = {
        {"1 2 3 4", {"1", "2", "3", "4"}},
        {"1   2", {"1", "2"}},
        {" 1 2", {"", "1", "2"}},
        {"1 2 ", {"1", "2", ""}},
        {"7", {"7"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse({"--channels", c.text}).channels, c.want) << c.text;
}

TEST(PlayerOptions, LocalTimesBecomeUtcWithMilliseconds) {
    // The zone must be set before Parse runs, because the conversion depends on it. Etc names
    // carry the opposite sign, so 10:00 here is 07:00 UTC, and 01:30 falls back over midnight to
    // 22:30 of the day before.
    ScopedTz zone("Etc/GMT-3");  // UTC+3
    struct Case { const char* text; const char* utc; };
    const Case cases[] = {
        {"2024-01-05 10:00:00", "2024-01-05 07:00:00"},
        {"20240105T100000", "2024-01-05 07:00:00"},
        {"2024-01-05 10:00:00.123", "2024-01-05 07:00:00.123"},
        {"2024-01-05 10:00:00.1239", "2024-01-05 07:00:00.123"},  // sub-millisecond digits dropped
        {"2024-01-05 01:30:00", "2024-01-04 22:30:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse({"--from", c.text}).from, Utc(c.utc)) << c.text;
    EXPECT_EQ(Parse({"--to", "2024-01-05 10:00:00"}).to, Utc("2024-01-05 07:00:00"));
    EXPECT_EQ(Parse({"--time", "2024-01-05 10:00:00"}).time, Utc("2024-01-05 07:00:00"));
}

TEST(PlayerOptions, PathsBecomeAbsoluteAgainstTheStartFolder) {
    const PlayerOptions o = Parse({"--source", "arch|../b", "--destination", "out/x", "--extract", "v.bin",
                                   "--executable", "/abs/p.exe"});
    // Each part between bars is resolved by itself: "../b" against /start/here gives /start/b. The
    // folders need not exist, and an absolute path passes unchanged.
    EXPECT_EQ(o.source, "/start/here/arch|/start/b");
    EXPECT_EQ(o.destination, "/start/here/out/x");
    EXPECT_EQ(o.extract, "/start/here/v.bin");
    EXPECT_EQ(o.executable, "/abs/p.exe");
}

// An argument without a switch counts as the source only if it names an existing file, so these
// tests need a real one on disk.
class LoneTokens : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder = fs::temp_directory_path() / ("lumenview_tokens_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        file = (folder / "clip.mp4").string();
        std::ofstream(file) << "x";
    }
    void TearDown() override { fs::remove_all(folder); }
    PlayerOptions ParseIn(std::vector<std::string> args) {
        args.insert(args.begin(), "/opt/lumenview/Lumenview");
        return ParsePlayerOptions(args, folder.string());
    }
    fs::path folder;
    std::string file;
};

TEST_F(LoneTokens, SourceRules) {
    EXPECT_EQ(ParseIn({file}).source, file);
    EXPECT_EQ(ParseIn({"clip.mp4"}).source, file);  // relative token, against the start folder
    EXPECT_EQ(ParseIn({folder.string()}).source, "");  // a folder does not count
    EXPECT_EQ(ParseIn({"missing.mp4"}).source, "");
    EXPECT_EQ(ParseIn({"--portable", file}).source, file);
    EXPECT_EQ(ParseIn({file, file}).source, "");  // three tokens without portable
    // An explicit --source wins over the lone file.
    EXPECT_EQ(ParseIn({"--source", "/else", file}).source, "/else");
}

class ApplyOptionsTest : public ::testing::Test {
protected:
    // Resetting beforehand as well keeps out what tests without this fixture have left in the
    // shared settings.
    void SetUp() override { QApplicationSettings::instance().Reset(); }
    void TearDown() override { QApplicationSettings::instance().Reset(); }
};

TEST_F(ApplyOptionsTest, DestinationMakesOneTask) {
    PlayerOptions o;
    o.destination = "/d";
    o.channels = {"1", "2"};
    o.from = Utc("2025-12-16 13:00:00");
    o.to = Utc("2025-12-16 13:30:00");
    QApplicationSettings::instance().ApplyOptions(o);
    const SettingsProfile& p = QApplicationSettings::instance().CurrentProfile();
    EXPECT_EQ(p.ExportFolder, "/d");
    ASSERT_EQ(p.ExportTasks.size(), 1u);
    EXPECT_EQ(p.ExportTasks[0].ChannelIds, o.channels);
    EXPECT_EQ(p.ExportTasks[0].FromTime, o.from);
    EXPECT_EQ(p.ExportTasks[0].ToTime, o.to);
    EXPECT_EQ(p.ExportTasks[0].PrefixFileName, "");
    EXPECT_EQ(p.ExportTasks[0].TaskIndex, 0);
    o.channels.clear();
    // Applying again replaces the task instead of adding a second one, and the emptied channel
    // list reaches the new task.
    QApplicationSettings::instance().ApplyOptions(o);
    ASSERT_EQ(QApplicationSettings::instance().CurrentProfile().ExportTasks.size(), 1u);
    EXPECT_TRUE(QApplicationSettings::instance().CurrentProfile().ExportTasks[0].ChannelIds.empty());
}

TEST_F(ApplyOptionsTest, SourceSetsModeFoldersChannelsAndPosition) {
    QApplicationSettings& s = QApplicationSettings::instance();
    // Camera 1 is among the channels applied below and camera 9 is not, so the entry for 9 must go
    // while 1 keeps its Lens of 3.
    s.CurrentProfile().CamSettings["1"].Lens = 3;
    s.CurrentProfile().CamSettings["9"].Lens = 4;
    // The remembered position of 777 is taken over only when the new source equals this one;
    // "/other" below starts at 0.
    s.LastOpenedSource = "/nothing/here";
    s.LastOpenedPosition = 777;
    PlayerOptions o;
    o.source = "/nothing/here";
    o.channels = {"1", "2"};
    s.ApplyOptions(o);
    EXPECT_EQ(s.CurrentProfile().SourceMode, SOURCE_FOLDER);  // kind cannot be told: a folder
    EXPECT_EQ(s.CurrentVideoFolders(), std::vector<std::string>{"/nothing/here"});
    EXPECT_EQ(s.CurrentProfile().Channels, o.channels);
    EXPECT_EQ(s.CurrentProfile().CamSettings.count("9"), 0u);
    EXPECT_EQ(s.CurrentProfile().CamSettings.at("1").Lens, 3);
    EXPECT_FALSE(s.SaveCurrentProfile);
    EXPECT_EQ(s.CurrentProfile().LastPosition, 777);
    o.source = "/other";
    s.ApplyOptions(o);
    EXPECT_EQ(s.CurrentProfile().LastPosition, 0);
    // An explicit time sets the position in milliseconds since 1970, so 1.5 seconds gives 1500.
    o.time = Utc("1970-01-01 00:00:01.5");
    s.ApplyOptions(o);
    EXPECT_EQ(s.CurrentProfile().LastPosition, 1500);
    o.topmost = 1;
    o.single = 0;
    s.ApplyOptions(o);
    EXPECT_TRUE(s.CurrentProfile().TopMost);
    EXPECT_FALSE(s.CurrentProfile().SingleAppInstance);
    EXPECT_TRUE(s.CurrentProfile().ShowTitles);  // -1 leaves it
}

}  // namespace

namespace {

TEST(ReceivedCommand, HelpAndErrorsThrowAndApplyNothing) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    // Starting from false makes a half-applied command visible: one of the texts holds a valid
    // "--topmost 1" before its --help.
    settings.CurrentProfile().TopMost = false;
    for (const char* text : {"/opt/Lumenview --help", "/opt/Lumenview --topmost 1 --help", "/opt/Lumenview --bogus",
                             "/opt/Lumenview --topmost yes", "", "   "})
        EXPECT_THROW(ParseReceivedCommand(text, "/"), OptionsError) << text;
    EXPECT_FALSE(settings.CurrentProfile().TopMost);
    // This start's own help stays help.
    EXPECT_THROW(ParseCommandLine({"/opt/Lumenview", "--help"}, "/", ParseMode::Start), OptionsHelp);
}

TEST(ReceivedCommand, IsSplitByTheQuotingRulesAndApplied) {
    const PlayerOptions o =
        ParseReceivedCommand(R"(/opt/Lumenview --source "/v/a b\\c.avi" --topmost=1 --channels "1 2")", "/elsewhere");
    // The quotes go and the blank inside them stays, while both backslashes are kept because no
    // quote follows them.
    EXPECT_EQ(o.source, R"(/v/a b\\c.avi)");
    EXPECT_EQ(o.topmost, 1);
    EXPECT_EQ(o.channels, (std::vector<std::string>{"1", "2"}));
    // Nothing here calls ApplyOptions: ParseReceivedCommand has applied the options itself.
    EXPECT_TRUE(QApplicationSettings::instance().CurrentProfile().TopMost);
}

TEST(ReceivedCommand, WhatAStartHandsOverReadsTheSameInTheRunningPlayer) {
    PlayerOptions sent;
    {
        ScopedTz zone("Etc/GMT-3");  // the sender at UTC+3
        sent = ParsePlayerOptions({"/opt/Lumenview", "--source", "clips/a \"b\".avi|/v/c", "--channels", " 1  2 ",
                                   "--destination", "out", "--from", "2024-01-05 10:00:00", "--to",
                                   "20240105T110000.250", "--topmost", "0", "--titles", "7", "--portable",
                                   "--executable", "../x.run", "--extract", "ü.mkv"},
                                  "/home/u/Videos");
    }
    // By now the options hold UTC times and absolute paths, so the arguments need neither the
    // sender's zone nor its folder.
    const std::vector<std::string> args = HandOverArguments(sent, "/opt/Lumenview");
    EXPECT_EQ(args.front(), "/opt/Lumenview");
    PlayerOptions got;
    {
        // If the sent 07:00 were read as New York local time, it would come back as 12:00 UTC in
        // January. In the same way, a path still relative would land under /opt.
        ScopedTz zone("America/New_York");  // the running player in another zone
        got = ParseReceivedCommand(linuxhost::JoinCommandLine(args), "/opt");
    }
    EXPECT_EQ(got.source, "/home/u/Videos/clips/a \"b\".avi|/v/c");
    // The empty ids at both ends must survive being joined to one text and split again.
    EXPECT_EQ(got.channels, (std::vector<std::string>{"", "1", "2", ""}));
    EXPECT_EQ(got.destination, "/home/u/Videos/out");
    EXPECT_EQ(got.from, Utc("2024-01-05 07:00:00"));
    EXPECT_EQ(got.to, Utc("2024-01-05 08:00:00.250"));
    // Absent values must still be absent after the trip, as with single below, rather than arrive
    // as a default.
    EXPECT_TRUE(got.time.is_not_a_date_time());
    EXPECT_EQ(got.topmost, 0);
    EXPECT_EQ(got.single, -1);
    EXPECT_EQ(got.titles, 1);
    EXPECT_TRUE(got.portable);
    EXPECT_EQ(got.executable, "/home/u/x.run");
    EXPECT_EQ(got.extract, "/home/u/Videos/ü.mkv");
}

}  // namespace
