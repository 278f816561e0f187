// Bookmark files: names, lines, whole-file rewrites and removals that keep other lines.
#include <regex>

#include <gtest/gtest.h>

#include "archive_writer/commands_writer.h"
#include "client/msg.h"
#include "commands_test_support.h"
#include "filesystem/commands/bookmarks.h"
#include "platform/files/atomic_file.h"
#include "scoped_tz.h"

namespace {

using namespace SentaraFileSystem;
using commands_test::Diff;
using commands_test::Listing;
using commands_test::TempDir;
namespace cw = archive_writer::commands;

// Builds a local time from plain ints. The casts do not check ranges, and fields not set here stay
// zero. The value carries no zone; the tests that need one set Berlin through ScopedTz.
TSS Local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    TSS t{};
    t.year = static_cast<int16_t>(y);
    t.month = static_cast<uint16_t>(mo);
    t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h);
    t.minute = static_cast<uint16_t>(mi);
    t.second = static_cast<uint16_t>(s);
    t.millisecond = static_cast<uint32_t>(ms);
    return t;
}

// The export time and the unprotected flag keep their defaults, so a test that needs them sets
// them afterwards. The colour is fixed at 255, which the writer rows compared with these bookmarks
// must repeat.
VideoSystemBookmark Mark(const TSS& begin, const TSS& end, const std::string& created, const std::string& comment) {
    VideoSystemBookmark b;
    b.time_begin = begin;
    b.time_end = end;
    b.created = created;
    b.comment = comment;
    b.color = 255;
    return b;
}

// Returns the bytes as they are on disk, so a CR or a missing last newline stays visible to the
// tests.
std::string Read(const std::string& path) {
    const auto bytes = catalogue_test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// m_tz is constructed before SetUp runs, so the calendar caches are emptied once Berlin is already
// in force and hold nothing from an earlier test's zone. Folder() ends in a slash and is not
// created here; the first append makes it.
class BookmarksTest : public ::testing::Test {
protected:
    void SetUp() override { CalendarTime::ResetCachesForTest(); }
    std::string Folder() const { return m_dir.Path() + "/PROTECTED/"; }
    ScopedTz m_tz{"Europe/Berlin"};
    TempDir m_dir;
};

TEST(BookmarkNames, FileNamesFollowTheTable) {
    // Channels up to 99 are written as two decimal digits. The rows from 100 on are the channel
    // plus 60 in hex: 100 gives 160, A0; 195 gives 255, FF; 196 gives 256, which takes a third
    // digit. Milliseconds do not enter the name, so the row with 250 ms has none.
    struct Row {
        TSS begin;
        int32_t channel;
        const char* name;
    } rows[] = {
        {Local(2024, 5, 21, 13, 45, 10), 3, "21-05-24 13-45-10_03.bkm"},
        {Local(2026, 12, 16, 9, 51, 34, 250), 5, "16-12-26 09-51-34_05.bkm"},
        {Local(2027, 2, 1, 8, 5, 9), 7, "01-02-27 08-05-09_07.bkm"},
        {Local(2027, 2, 1, 8, 5, 9), 99, "01-02-27 08-05-09_99.bkm"},
        {Local(2027, 2, 1, 8, 5, 9), 100, "01-02-27 08-05-09_A0.bkm"},
        {Local(2027, 2, 1, 8, 5, 9), 195, "01-02-27 08-05-09_FF.bkm"},
        {Local(2027, 2, 1, 8, 5, 9), 196, "01-02-27 08-05-09_100.bkm"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BookmarkFileName("", row.begin, row.channel), row.name);
        cw::LocalTime t{row.begin.year, row.begin.month, row.begin.day, row.begin.hour, row.begin.minute,
                        row.begin.second, 0};
        // The writer library has its own name function; both must agree, or the files one side
        // makes would not be found under the other's names.
        EXPECT_EQ(cw::BookmarkFileName(t, row.channel), row.name);
    }
}

TEST(BookmarkComments, EscapesRoundTrip) {
    EXPECT_EQ(EscapeComment("a\\b\n"), "a\\\\b\\n");
    EXPECT_EQ(UnescapeComment("a\\\\b\\n"), "a\\b\n");
    // A single backslash at the end has nothing to escape and is kept.
    EXPECT_EQ(UnescapeComment("x\\"), "x\\");
    // The input is x, backslash, t, y. An unknown escape is dropped whole, the letter with its
    // backslash.
    EXPECT_EQ(UnescapeComment("x\\ty"), "xy");
    // A bare CR gets an LF added after it.
    EXPECT_EQ(ExpandCarriageReturns("x\ry"), "x\r\ny");
    EXPECT_EQ(EscapeComment("a\r\nb"), "a\\r\\nb");
}

TEST(BookmarkLines, LineMatchesTheWritersLine) {
    ScopedTz tz("Europe/Berlin");
    VideoSystemBookmark b = Mark(Local(2026, 9, 2, 9, 0, 5, 120), Local(2026, 9, 2, 9, 10, 0, 0),
                                 "02-09-26 09:20:00.001", "two\nlines \\ here");
    b.datetime_exported = "02-09-26 10:00:00";
    b.is_unprotected = true;
    cw::BookmarkRow row;
    row.channel = 12;
    row.begin = {2026, 9, 2, 9, 0, 5, 120};
    row.end = {2026, 9, 2, 9, 10, 0, 0};
    // The writer takes its comment already escaped, while the engine escapes b.comment itself, so
    // the two inputs differ and the lines must not.
    row.escapedComment = "two\\nlines \\\\ here";
    row.created = "02-09-26 09:20:00.001";
    row.exported = "02-09-26 10:00:00";
    row.color = 255;
    row.unprotected = true;
    EXPECT_EQ(BookmarkLine(b, 12), cw::BookmarkLine(row));
    // A comment whose brackets do not pair up cannot be read back: refused, not cut.
    b.comment = "a > b";
    EXPECT_EQ(BookmarkLine(b, 12), "");
}

TEST(BookmarkLines, NewStampsCarryMilliseconds) {
    EXPECT_TRUE(std::regex_match(NewBookmarkStamp(), std::regex(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d)")))
        << NewBookmarkStamp();
    // The stamp identifies a bookmark: commands in one millisecond still get distinct ones.
    std::set<std::string> stamps;
    // The loop asks far faster than one stamp per millisecond, and the set drops repeats, so a
    // size of 200 means that no two were equal.
    for (int i = 0; i < 200; ++i) stamps.insert(NewBookmarkStamp());
    EXPECT_EQ(stamps.size(), 200u);
}

TEST_F(BookmarksTest, AppendWritesOneLfLineAndLoadsBack) {
    // The comment holds a CR LF, which must reach the file as escapes: written raw, it would split
    // the bookmark over two lines.
    const auto b = Mark(Local(2026, 9, 2, 9, 0, 5, 120), Local(2026, 9, 2, 9, 1, 0), "c1", "x\r\ny");
    const auto before = Listing(m_dir.Path());
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(b, Folder(), 4));
    const std::string name = "PROTECTED/02-09-26 09-00-05_04.bkm";
    // The folder and the one file are the whole difference, so no temporary file is left behind.
    EXPECT_EQ(Diff(before, Listing(m_dir.Path())), (std::set<std::string>{"PROTECTED", name}));
    const std::string od = program_run::Output("od -c '" + m_dir.Path() + "/" + name + "'");
    // od -c prints a real CR as \r, but the escape in the comment as two characters with spaces
    // between, so this finds real ones alone.
    EXPECT_EQ(od.find("\\r"), std::string::npos) << od;
    EXPECT_NE(od.find("\\n"), std::string::npos) << od;
    const std::string text = Read(m_dir / name);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(text.back(), '\n');

    const auto holder = BookmarkHolder::Load(Folder(), nullptr);
    const auto list = holder->GetChannelBookmarks(4);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->comment, "x\r\ny");
    EXPECT_EQ(list[0]->created, "c1");
    // The file name stops at seconds; the 120 ms can come only from the line.
    EXPECT_EQ(list[0]->time_begin.millisecond, 120u);
}

TEST_F(BookmarksTest, LoadSkipsShortAndOtherCaseNames) {
    cw::BookmarkRow row;
    row.channel = 3;
    row.begin = {2024, 5, 21, 13, 45, 10, 0};
    row.end = {2024, 5, 21, 13, 46, 0, 0};
    row.created = "a";
    ASSERT_TRUE(cw::WriteBookmarkFile(m_dir.Path() + "/PROTECTED", {row}));
    std::filesystem::rename(m_dir / "PROTECTED/21-05-24 13-45-10_03.bkm", m_dir / "PROTECTED/21-05-24 13-45-10_03.BKM");
    // The line inside is a sound one, so it is the name alone that keeps this file from loading.
    // The same holds for the .BKM file.
    commands_test::WriteText(m_dir / "PROTECTED/a.bkm", cw::BookmarkLine(row) + "\n");
    EXPECT_EQ(BookmarkHolder::Load(Folder(), nullptr)->Size(), 0u);
    // a writer-made file of the right name loads, CR LF lines included
    row.created = "b";
    ASSERT_TRUE(cw::WriteBookmarkFile(m_dir.Path() + "/PROTECTED", {row}));
    // Three fields are enough for a line to load; the ones left out are not an error.
    commands_test::WriteText(m_dir / "PROTECTED/21-05-24 13-45-11_03.bkm", "created<c>,chan<3>,time_begin<21-05-24 13:45:11.000>\r\n");
    const auto holder = BookmarkHolder::Load(Folder(), nullptr);
    // The two skipped files are still in the folder, so 2 means that they are not counted now
    // either.
    EXPECT_EQ(holder->Size(), 2u);
    // Lookup goes by channel and begin in milliseconds, not by file name.
    const auto c = holder->FindBookmark(3, BookmarkBeginMs(Local(2024, 5, 21, 13, 45, 11)));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->created, "c");
}

TEST_F(BookmarksTest, RemovingOneOfASharedFileKeepsTheOthersLine) {
    // Two bookmarks of channel 5 that begin in the same second share one file.
    const auto a = Mark(Local(2026, 9, 2, 9, 0, 5, 100), Local(2026, 9, 2, 9, 1, 0), "02-09-26 09:30:00.001", "a");
    const auto b = Mark(Local(2026, 9, 2, 9, 0, 5, 700), Local(2026, 9, 2, 9, 2, 0), "02-09-26 09:30:00.002", "b");
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(a, Folder(), 5));
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(b, Folder(), 5));
    const auto other = Mark(Local(2026, 9, 2, 9, 5, 0), Local(2026, 9, 2, 9, 6, 0), "o", "other");
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(other, Folder(), 6));
    auto holder = BookmarkHolder::Load(Folder(), nullptr);
    ASSERT_EQ(holder->GetChannelBookmarks(5).size(), 2u);

    const auto before = Listing(m_dir.Path());
    // Starts as true, so the check below also proves that a successful call clears it.
    bool failed = true;
    ASSERT_TRUE(holder->RemoveBookmark(a.time_begin, a.time_end, 5, false, Folder(), failed));
    EXPECT_FALSE(failed);
    const std::string shared = "PROTECTED/02-09-26 09-00-05_05.bkm";
    // Channel 6 has its own file, which must stay untouched.
    EXPECT_EQ(Diff(before, Listing(m_dir.Path())), std::set<std::string>{shared});
    auto bRow = cw::BookmarkRow{};
    bRow.channel = 5;
    bRow.begin = {2026, 9, 2, 9, 0, 5, 700};
    bRow.end = {2026, 9, 2, 9, 2, 0, 0};
    bRow.escapedComment = "b";
    bRow.created = "02-09-26 09:30:00.002";
    bRow.color = 255;
    // The whole file is compared: b's line as the writer would make it, with one newline and
    // nothing of a.
    EXPECT_EQ(Read(m_dir / shared), cw::BookmarkLine(bRow) + "\n");
    ASSERT_EQ(holder->GetChannelBookmarks(5).size(), 1u);
    // Memory and a fresh load must agree after the removal.
    EXPECT_EQ(BookmarkHolder::Load(Folder(), nullptr)->GetChannelBookmarks(5).size(), 1u);

    // Removing the last line of the file removes the file.
    ASSERT_TRUE(holder->RemoveBookmark(b.time_begin, b.time_end, 5, false, Folder(), failed));
    EXPECT_FALSE(std::filesystem::exists(m_dir / shared));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "PROTECTED/02-09-26 09-05-00_06.bkm"));
    // Nothing left to remove: no change, no failure.
    EXPECT_FALSE(holder->RemoveBookmark(b.time_begin, b.time_end, 5, false, Folder(), failed));
    EXPECT_FALSE(failed);
}

TEST_F(BookmarksTest, OneBookmarkOnTwoChannelsLosesOnlyOneLine) {
    const auto a = Mark(Local(2026, 9, 2, 9, 0, 5), Local(2026, 9, 2, 9, 1, 0), "same", "a");
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(a, Folder(), 3));
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(a, Folder(), 5));
    auto holder = BookmarkHolder::Load(Folder(), nullptr);
    // On disk there are two files, one per channel, but the bookmark is the same one, so loading
    // merges them into one entry with both channels in chans.
    EXPECT_EQ(holder->Size(), 1u);
    EXPECT_EQ(holder->FindBookmark(3, BookmarkBeginMs(a.time_begin))->chans, (std::set<int32_t>{3, 5}));
    bool failed = false;
    // Takes channel 3 out of the shared entry and removes its file; the entry itself lives on for
    // channel 5.
    ASSERT_TRUE(holder->RemoveBookmark(a.time_begin, a.time_end, 3, false, Folder(), failed));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "PROTECTED/02-09-26 09-00-05_03.bkm"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "PROTECTED/02-09-26 09-00-05_05.bkm"));
    EXPECT_EQ(holder->GetChannelBookmarks(5).size(), 1u);
    EXPECT_TRUE(holder->GetChannelBookmarks(3).empty());
}

TEST_F(BookmarksTest, PeriodRemovalKeepsBookmarksOutsideThePeriod) {
    // Filled by hand beside the appends rather than by Load, so each row is in memory and on disk
    // before the removal.
    auto holder = std::make_shared<BookmarkHolder>();
    // The period is 10:00:00.000 to 11:00:00.000, and a bookmark goes if it lies wholly inside,
    // both ends included. r2 ends exactly at 11:00 and goes; r3 ends 1 ms later and stays; r5
    // begins 1 ms too early and stays; r4 begins on the last moment but ends after it, and stays.
    struct Row {
        TSS begin, end;
        const char* created;
        bool stays;
    } rows[] = {
        {Local(2026, 9, 2, 10, 0, 0), Local(2026, 9, 2, 10, 10, 0), "r1", false},
        {Local(2026, 9, 2, 10, 30, 0), Local(2026, 9, 2, 11, 0, 0), "r2", false},
        {Local(2026, 9, 2, 10, 40, 0), Local(2026, 9, 2, 11, 0, 0, 1), "r3", true},
        {Local(2026, 9, 2, 11, 0, 0), Local(2026, 9, 2, 11, 5, 0), "r4", true},
        {Local(2026, 9, 2, 9, 59, 59, 999), Local(2026, 9, 2, 10, 5, 0), "r5", true},
    };
    for (const auto& row : rows) {
        const auto b = Mark(row.begin, row.end, row.created, row.created);
        ASSERT_TRUE(BookmarkHolder::AppendBookmark(b, Folder(), 2));
        holder->InsertBookmark(b, 2, nullptr);
    }
    bool failed = false;
    ASSERT_TRUE(holder->RemoveBookmark(Local(2026, 9, 2, 10, 0, 0), Local(2026, 9, 2, 11, 0, 0), 2, true, Folder(),
                                       failed));
    for (const auto& row : rows)
        EXPECT_EQ(static_cast<bool>(holder->FindBookmark(2, BookmarkBeginMs(row.begin))), row.stays) << row.created;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "PROTECTED/02-09-26 10-00-00_02.bkm"));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "PROTECTED/02-09-26 10-40-00_02.bkm"));
}

TEST_F(BookmarksTest, RewriteTwiceIsByteIdenticalAndNeverGrows) {
    // The comments hold a comma and a pair of brackets, the characters the line format itself
    // uses, so a rewrite that misread them would change the text.
    const auto a = Mark(Local(2026, 9, 2, 9, 0, 5, 100), Local(2026, 9, 2, 9, 1, 0), "c-a", "a,b");
    const auto b = Mark(Local(2026, 9, 2, 9, 0, 5, 700), Local(2026, 9, 2, 9, 2, 0), "c-b", "<x>");
    // 150 takes the hex form of the name: 150 + 60 is 210, D2.
    for (int channel : {1, 150}) {
        ASSERT_TRUE(BookmarkHolder::AppendBookmark(a, Folder(), channel));
        ASSERT_TRUE(BookmarkHolder::AppendBookmark(b, Folder(), channel));
    }
    // the same line twice in a file (an older append) collapses into one
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(a, Folder(), 1));
    const auto holder = BookmarkHolder::Load(Folder(), nullptr);
    ASSERT_TRUE(holder->RewriteBookmarkFiles(Folder()));
    const auto first = Listing(m_dir.Path());
    ASSERT_TRUE(holder->RewriteBookmarkFiles(Folder()));
    EXPECT_EQ(first, Listing(m_dir.Path()));
    const std::string file = Read(m_dir / "PROTECTED/02-09-26 09-00-05_01.bkm");
    // Three lines were appended to this file, and the repeated one is gone.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    // Two lines, each two digits longer, make the 4 bytes.
    EXPECT_EQ(Read(m_dir / "PROTECTED/02-09-26 09-00-05_D2.bkm").size(), file.size() + 4);  // "chan<150>" vs "chan<1>"
    const std::string od = program_run::Output("od -c '" + m_dir.Path() + "/PROTECTED/02-09-26 09-00-05_01.bkm'");
    EXPECT_EQ(od.find("\\r"), std::string::npos);
}

TEST_F(BookmarksTest, FailedRewriteLeavesFilesAndMemory) {
    const auto a = Mark(Local(2026, 9, 2, 9, 0, 5, 100), Local(2026, 9, 2, 9, 1, 0), "c-a", "a");
    // The second bookmark matters: with b left in the file, removing a has to rewrite it, which
    // goes through the rename the hook stops. Alone, a would have its file deleted instead.
    const auto b = Mark(Local(2026, 9, 2, 9, 0, 5, 700), Local(2026, 9, 2, 9, 2, 0), "c-b", "b");
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(a, Folder(), 1));
    ASSERT_TRUE(BookmarkHolder::AppendBookmark(b, Folder(), 1));
    auto holder = BookmarkHolder::Load(Folder(), nullptr);
    const auto before = Listing(m_dir.Path());
    linuxhost::SetBeforeRenameHookForTest([](const std::string&, const std::string&) { return false; });
    bool failed = false;
    const bool removed = holder->RemoveBookmark(a.time_begin, a.time_end, 1, false, Folder(), failed);
    // The hook is set for the whole process, so it is cleared before any check can end the test
    // early.
    linuxhost::SetBeforeRenameHookForTest(nullptr);
    EXPECT_FALSE(removed);
    // The failure flag is what sets this apart from a removal that found nothing, which also
    // returns false.
    EXPECT_TRUE(failed);
    EXPECT_EQ(Diff(before, Listing(m_dir.Path())), std::set<std::string>{});
    // Memory must still match the unchanged file, so a is not dropped before the write has
    // succeeded.
    EXPECT_EQ(holder->GetChannelBookmarks(1).size(), 2u);
    // an append into a path that is a folder fails and says so
    std::filesystem::create_directories(m_dir / "PROTECTED/02-09-26 09-10-00_01.bkm");
    EXPECT_FALSE(BookmarkHolder::AppendBookmark(Mark(Local(2026, 9, 2, 9, 10, 0), Local(2026, 9, 2, 9, 11, 0), "z", ""),
                                                Folder(), 1));
}

}  // namespace
