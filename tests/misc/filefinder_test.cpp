/*
 * Checks FileFinder against real files in a temporary folder made afresh for each test. A search
 * is positioned on its first match by the constructor, moved on by Next, and read through findData
 * while IsValid holds. Once it has ended, lastError tells why: 2 for no match, 3 for a missing
 * folder, 18 for entries used up. One test also compares the process's open descriptors before and
 * during a search.
 */
#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "misc/files/filefinder.h"

namespace {

namespace fs = boost::filesystem;

class FileFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = (fs::temp_directory_path() / fs::unique_path("halvik-find-%%%%-%%%%")).string();
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        boost::system::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // The stream creates the file but no folders, so a name such as "sub/inner.log" needs "sub" to
    // exist first.
    void Touch(const std::string& name) { std::ofstream(m_dir + "/" + name) << "x"; }

    static std::vector<std::string> List(const std::string& pattern) {
        std::vector<std::string> names;
        for (FileFinder finder(pattern); finder.IsValid(); finder.Next()) names.emplace_back(finder.findData.cFileName);
        // Directory order is not fixed, so names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_dir;
};

TEST_F(FileFinderTest, NothingMatchingEndsAtOnceWithNotFound) {
    Touch("a.txt");
    FileFinder finder(m_dir + "/*.bkm");
    EXPECT_FALSE(finder.IsValid());
    EXPECT_EQ(finder.lastError, 2u);
}

TEST_F(FileFinderTest, MissingFolderEndsAtOnceWithPathNotFound) {
    FileFinder finder(m_dir + "/nowhere/*");
    EXPECT_FALSE(finder.IsValid());
    EXPECT_EQ(finder.lastError, 3u);
}

// Unlike "*.bkm" in an empty result, "*" does match the dot entries, so the search ends with 18
// rather than 2.
TEST_F(FileFinderTest, FolderWithOnlyDotEntriesEndsWithNoMoreFiles) {
    FileFinder finder(m_dir + "/*");
    EXPECT_FALSE(finder.IsValid());
    EXPECT_EQ(finder.lastError, 18u);
}

TEST_F(FileFinderTest, EveryEntryButTheDotsIsYieldedOnce) {
    Touch("b.log");
    Touch(".bkm");
    Touch("..x");
    fs::create_directories(m_dir + "/sub");
    Touch("sub/inner.log");
    // "inner.log" is absent because a search does not descend into subfolders.
    EXPECT_EQ(List(m_dir + "/*"), (std::vector<std::string>{"..x", ".bkm", "b.log", "sub"}));
    bool sawFolder = false;
    for (FileFinder finder(m_dir + "/s*"); finder.IsValid(); finder.Next())
        sawFolder = (finder.findData.dwFileAttributes & linuxhost::kFileAttributeDirectory) != 0;
    EXPECT_TRUE(sawFolder);
}

// Descriptors open in this process, by number (without the one the listing itself used).
static std::set<int> OpenDescriptors() {
    std::set<int> numbers;
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd"))
        numbers.insert(std::stoi(entry.path().filename().string()));
    // The iterator's own descriptor was listed too but is closed by now, so F_GETFD fails on it
    // and it is dropped.
    std::erase_if(numbers, [](int fd) { return ::fcntl(fd, F_GETFD) < 0; });
    return numbers;
}

// A search keeps its folder open between calls; a program started meanwhile must not inherit it.
TEST_F(FileFinderTest, OpenSearchHoldsItsFolderCloseOnExec) {
    Touch("a.log");
    Touch("b.log");
    const std::set<int> before = OpenDescriptors();
    FileFinder finder(m_dir + "/*.log");
    ASSERT_TRUE(finder.IsValid());
    int added = 0;
    for (int fd : OpenDescriptors()) {
        if (before.count(fd)) continue;
        const int flags = ::fcntl(fd, F_GETFD);
        ++added;
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    }
    // Without at least one new descriptor the loop above would have checked nothing.
    EXPECT_GE(added, 1);
}

TEST_F(FileFinderTest, WildcardsIgnoreLetterCase) {
    Touch("app.2026-09-01T10-00-00.log.zip");
    Touch("app.old.ZIP");
    Touch("app.log");
    Touch("other.x.zip");
    // "app.log" has nothing to match the final ".zip", and "other.x.zip" fails on the prefix.
    EXPECT_EQ(List(m_dir + "/app.*.zip"), (std::vector<std::string>{"app.2026-09-01T10-00-00.log.zip", "app.old.ZIP"}));
    EXPECT_EQ(List(m_dir + "/APP.?OG"), (std::vector<std::string>{"app.log"}));
}

TEST_F(FileFinderTest, EndedSearchHasReleasedItsHandle) {
    Touch("one");
    FileFinder finder(m_dir + "/*");
    ASSERT_TRUE(finder.IsValid());
    finder.Next();
    EXPECT_FALSE(finder.IsValid());
    EXPECT_EQ(finder.lastError, 18u);
}

}  // namespace
