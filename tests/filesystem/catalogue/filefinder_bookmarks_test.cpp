/*
 * Checks FileFinder, the wildcard search over a folder, against real temporary folders. The first
 * test walks a listing and applies the caller's own stricter filter to it; the second counts the
 * process's open descriptors around a search, to show when the search holds one and when it has
 * given it back.
 */
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue_test_support.h"
#include "misc/files/filefinder.h"

using namespace catalogue_test;

namespace {

// The iterator's own descriptor on /proc/self/fd may be counted too, but equally in each call, so
// only the difference between two results means anything.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.exists() ? 1 : 0;
    return n;
}

// The bookmark loader's listing: "*.bkm" ignores case, then the caller keeps the names ending
// exactly in ".bkm" that are at least 24 characters long.
TEST(FileFinderBookmarksTest, WildcardIgnoresCaseAndTheCallerComparesExactly) {
    TempDir dir;
    for (const char* name : {"02-09-26 09-15-00_05.bkm", "02-09-26 09-15-01_05.BKM", "short.bkm", ".bkm",
                             "02-09-26 09-15-02_05.bkm.x"})
        WriteBytes(dir / name, {'x'});
    std::filesystem::create_directories(dir / "02-09-26 10-00-00_01.bkm");  // a folder is listed as well
    std::set<std::string> listed, kept;
    for (FileFinder finder(dir / "*.bkm"); finder.IsValid(); finder.Next()) {
        const std::string name = finder.findData.cFileName;
        listed.insert(name);
        // The length test has to come first: for a name under four characters size() - 4 would
        // wrap. A full name such as 02-09-26 09-15-00_05.bkm has exactly 24 characters.
        if (name.size() >= 24 && name.compare(name.size() - 4, 4, ".bkm") == 0) kept.insert(name);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"02-09-26 09-15-00_05.bkm", "02-09-26 09-15-01_05.BKM", "short.bkm", ".bkm",
                                             "02-09-26 10-00-00_01.bkm"}));
    EXPECT_EQ(kept, (std::set<std::string>{"02-09-26 09-15-00_05.bkm", "02-09-26 10-00-00_01.bkm"}));
}

TEST(FileFinderBookmarksTest, SearchIsClosedOnceWhenLeftMidListingAndNeverWhenNothingMatched) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) WriteBytes(dir / ("f" + std::to_string(i)), {'x'});
    const std::size_t before = OpenDescriptors();
    {
        FileFinder finder(dir / "f*");
        ASSERT_TRUE(finder.IsValid());
        finder.Next();
        ASSERT_TRUE(finder.IsValid());
        EXPECT_EQ(OpenDescriptors(), before + 1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    {
        FileFinder none(dir / "*.none");
        EXPECT_FALSE(none.IsValid());
        EXPECT_EQ(none.lastError, 2u);
        EXPECT_EQ(OpenDescriptors(), before);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
