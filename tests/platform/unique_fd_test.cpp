// A refused open must leave the file it was refused as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files/unique_fd.h"

namespace fs = std::filesystem;
using linuxhost::ShareMode;

namespace {

// One refused open: how the holder shares the file, how the second open asks to share it, and with
// which flags. The label becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct RefusedOpenRow {
    const char* label;
    ShareMode holder;
    ShareMode second;
    int secondFlags;
};

class RefusedOpen : public testing::TestWithParam<RefusedOpenRow> {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the XXXXXX, so the pattern must be a writable
        // string and is the folder's path afterwards.
        std::string pattern = (fs::temp_directory_path() / "halvik-fd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The form with an error code does not throw, so a failed removal cannot end the test run.
        fs::remove_all(m_folder, ec);
    }
    std::string m_folder;
};

// O_TRUNC given straight to open would empty the file before the share mode is looked at. The size
// of 7 after the refusal shows that nothing is cut until the open has been granted.
TEST_P(RefusedOpen, LeavesTheHoldersBytes) {
    const RefusedOpenRow& row = GetParam();
    const std::string path = m_folder + "/data";
    auto holder = linuxhost::OpenFile(path, O_RDWR | O_CREAT, 0600, row.holder);
    ASSERT_TRUE(holder);
    ASSERT_EQ(::write(holder.Get(), "payload", 7), 7);

    auto second = linuxhost::OpenFile(path, row.secondFlags, 0600, row.second);
    EXPECT_FALSE(second);
    // The reason comes through errno, so no call that could change it may be put between the open
    // and this check.
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(fs::file_size(path), 7u);

    // Once the holder lets go, the same open succeeds and truncates.
    holder.Reset();
    auto later = linuxhost::OpenFile(path, row.secondFlags, 0600, row.second);
    ASSERT_TRUE(later);
    EXPECT_EQ(fs::file_size(path), 0u);
}

// Every row carries O_TRUNC, as that is the flag by which a refused open could destroy the
// holder's bytes.
INSTANTIATE_TEST_SUITE_P(
    Opens, RefusedOpen,
    testing::Values(
        RefusedOpenRow{"CreateAlwaysAgainstExclusive", ShareMode::Exclusive, ShareMode::Exclusive, O_WRONLY | O_CREAT | O_TRUNC},
        RefusedOpenRow{"TruncateExistingAgainstExclusive", ShareMode::Exclusive, ShareMode::Exclusive, O_WRONLY | O_TRUNC},
        RefusedOpenRow{"ReadShareTruncateAgainstExclusive", ShareMode::Exclusive, ShareMode::ReadShare, O_RDWR | O_TRUNC},
        RefusedOpenRow{"CreateAlwaysAgainstReadShare", ShareMode::ReadShare, ShareMode::Exclusive, O_WRONLY | O_CREAT | O_TRUNC}),
    [](const testing::TestParamInfo<RefusedOpenRow>& info) { return std::string(info.param.label); });

// Without a share mode there is nothing to wait for or be refused by, yet the truncation must
// still take place.
TEST(UniqueFd, UnlockedTruncatingOpenStillTruncates) {
    std::string pattern = (fs::temp_directory_path() / "halvik-fd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/data";
    {
        // The block closes this descriptor before the file is opened again.
        auto fd = linuxhost::OpenFile(path, O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::write(fd.Get(), "abc", 3), 3);
    }
    EXPECT_TRUE(linuxhost::OpenFile(path, O_WRONLY | O_TRUNC, 0600));
    EXPECT_EQ(fs::file_size(path), 0u);
    fs::remove_all(pattern);
}

}  // namespace
