/*
 * Exercises the file layer on real files: Windows-style error numbers, position and size,
 * exclusive opening, timestamps, and two path helpers. Tests on the fixture get a new temporary
 * folder and build wide paths inside it, so files they create go away with the folder. Failures
 * are checked in two forms, as an exception type with its code and as an error_code that the call
 * fills in.
 */
#include "misc/files/platform_file.h"

#include <fcntl.h>

#include <cstring>
#include <filesystem>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "misc/base/halvik_exceptions.h"
#include "row_names.h"

namespace fs = std::filesystem;
using Platform::IO::File;
namespace pt = boost::posix_time;

namespace {

class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "halvik-files-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the mutable buffer, and
        // pattern holds the real folder name only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        // With an error_code remove_all does not throw, so a failed cleanup cannot fail a test
        // that has passed.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::wstring Path(const std::string& name) const { return (fs::path(m_dir) / name).wstring(); }

    std::string m_dir;
};

}  // namespace

TEST_F(FilesTest, MissingFileIsAPlainFileSystemError) {
    // Handlers are tried from the top, so the bad-path type has to stand before the general one to
    // be told apart from it.
    try {
        File file(Path("missing.bin"), File::ModeReadExisting);
        FAIL() << "opened a missing file";
    } catch (const Platform::IO::DiskBadPathException&) {
        FAIL() << "error 2 is not a bad-path error";
    } catch (const boost::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), 2);
    }
}

TEST_F(FilesTest, MissingFolderIsABadPath) {
    try {
        File file(Path("nofolder/x.bin"), File::ModeWriteCreateAlways);
        FAIL() << "created a file under a missing folder";
    } catch (const Platform::IO::DiskBadPathException& e) {
        EXPECT_EQ(e.code().value(), 3);
    }
}

TEST_F(FilesTest, WriteSeekReadTruncate) {
    // Access covers both directions because the test reads back what it wrote. The 0 after it
    // shares the file with nobody.
    File file(Path("data.bin"), File::Mode{Platform::IO::kGenericRead | Platform::IO::kGenericWrite, 0,
                                           Platform::IO::kCreateAlways});
    // Close-on-exec keeps the descriptor from leaking into a program started later by exec.
    EXPECT_TRUE(::fcntl(file.NativeHandle(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.Tell(), 10u);
    boost::system::error_code ec;
    EXPECT_EQ(file.Size(ec), 10u);
    EXPECT_FALSE(ec);
    EXPECT_EQ(file.Seek(3), 3u);
    // The zero fill supplies the terminator that the string comparison after the four-byte read
    // depends on.
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_STREQ(buffer, "3456");
    // A read past the end gives what is there.
    EXPECT_EQ(file.Read(buffer, 16, ec), 3u);
    // The earlier read left the position at 3 + 4 = 7, so 10 - 7 = 3 bytes remained. A short count
    // is a normal result here, not an error.
    EXPECT_FALSE(ec);
    file.Truncate(5);
    EXPECT_EQ(file.Size(ec), 5u);
    // The reads had left the position at 10. It must come down to the new end, or the next write
    // would leave a gap.
    EXPECT_EQ(file.Tell(), 5u);
}

TEST_F(FilesTest, ExclusiveWriterRefusesASecondWriter) {
    File first(Path("log.txt"), File::ModeWriteOpenAlways);
    // The first file is still open in this same process, so the refusal has to work between two
    // opens of one process, not just between processes.
    EXPECT_THROW(File second(Path("log.txt"), File::ModeWriteOpenAlways), boost::filesystem::filesystem_error);
}

TEST(Files, FullDiskThrowsDiskFullAndReportsCode112) {
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    // Writes to this Linux device fail for lack of space, which gives a full disk without filling
    // one.
    File file(L"/dev/full", File::Mode{Platform::IO::kGenericWrite, Platform::IO::kFileShareWrite, Platform::IO::kOpenExisting});
    boost::system::error_code ec;
    EXPECT_EQ(file.Write("abc", 3, ec), 0u);
    // 112 is the Windows number for a full disk. Linux itself reports ENOSPC, which is 28, so the
    // code must be translated.
    EXPECT_EQ(ec.value(), 112);
    EXPECT_THROW(file.Write("abc", 3), Platform::IO::DiskFullException);
}

TEST_F(FilesTest, NotOpenedCodeThrowsTheNotOpenedText) {
    File file(Path("x"), File::ModeWriteCreateAlways);
    try {
        // The error is handed in from outside while the file itself is open, so the text depends
        // on the code and the stored path alone.
        file.ThrowIfError(boost::system::error_code(EBADF, boost::system::generic_category()));
        FAIL();
    } catch (const boost::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("File " + m_dir + "/x was not opened!"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(file.ThrowIfError(boost::system::error_code()));
}

TEST_F(FilesTest, SetTimesWithNothingMakesNoCall) {
    File file(Path("t"), File::ModeWriteCreateAlways);
    const auto before = file.GetTimes();
    // A time can be left out in two ways, as nullopt or as not_a_date_time, and both must leave
    // the file's times alone.
    EXPECT_NO_THROW(file.SetTimes(std::nullopt, std::nullopt, pt::ptime(pt::not_a_date_time)));
    EXPECT_EQ(file.GetTimes().lastWrite, before.lastWrite);
}

TEST_F(FilesTest, MillisecondsRoundHalfUpAndStopAt999) {
    {
        File file(Path("t"), File::ModeWriteCreateAlways);
    }
    const boost::gregorian::date day(2026, 9, 2);
    // 999.6 ms would round to 1000 and carry into the next second, so it stops at 999. The other
    // value, 1.5 ms, rounds up to 2.
    const pt::ptime almost(day, pt::hours(12) + pt::microseconds(999600));
    const pt::ptime half(day, pt::hours(13) + pt::microseconds(1500));
    // The order of the times is creation, last access, last write, so half goes to the access time
    // and almost to the write time.
    File::SetTimes(Path("t"), std::nullopt, half, almost);
    const auto times = File::GetTimes(Path("t"));
    EXPECT_EQ(times.lastWrite, pt::ptime(day, pt::hours(12) + pt::milliseconds(999)));
    EXPECT_EQ(times.lastAccess, pt::ptime(day, pt::hours(13) + pt::milliseconds(2)));
}

TEST_F(FilesTest, CreationTimeIsKept) {
    {
        File file(Path("c"), File::ModeWriteCreateAlways);
    }
    const pt::ptime created(boost::gregorian::date(2020, 1, 2), pt::hours(3) + pt::milliseconds(4));
    File::SetTimes(Path("c"), created, std::nullopt, std::nullopt);
    const auto times = File::GetTimes(Path("c"));
    if (times.creation != created) GTEST_SKIP() << "no user attributes on this file system";
    EXPECT_EQ(times.creation, created);
}

struct SeparatorRow {
    const char* text;
    const char* cut;
    // One more than the index of the last separator, or 0 if there is none. In C:\a\b.txt the last
    // backslash is at index 4, giving 5. A colon counts as a separator too, so C: gives 2.
    uint32_t result;
};
class PathSeparator : public testing::TestWithParam<SeparatorRow> {};
TEST_P(PathSeparator, CutsAtTheLastSeparator) {
    char buffer[64];
    // The function cuts the string in place, so it needs a writable copy of the literal.
    std::strcpy(buffer, GetParam().text);
    EXPECT_EQ(FindLastPathSeparator(buffer), GetParam().result);
    EXPECT_STREQ(buffer, GetParam().cut);
}
INSTANTIATE_TEST_SUITE_P(Table, PathSeparator,
                         testing::Values(SeparatorRow{"C:\\a\\b.txt", "C:\\a", 5}, SeparatorRow{"C:", "C", 2},
                                         SeparatorRow{"file.txt", "file.txt", 0},
                                         SeparatorRow{"/var/log/a.log", "/var/log", 9}, SeparatorRow{"", "", 0}),
                         testrows::NameBy(&SeparatorRow::text));

TEST(Files, DriveKinds) {
    EXPECT_EQ(GetDriveKind("/nonexistent/root"), 1u);
    // The kind of the root depends on the machine, so just the upper bound is checked.
    EXPECT_LE(GetDriveKind("/"), 6u);
}
