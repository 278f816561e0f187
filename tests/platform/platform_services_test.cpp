/*
 * Checks the small services that stand between the program and Linux: errno values turned into
 * Windows error numbers, descriptors and streams that close themselves, well-known folders, file
 * times, drive kinds and debug output. Tests that need files work in a TempFolder of their own.
 * Folder lookup and debug output depend on environment variables, which belong to the whole
 * process, so those tests change them through ScopedEnv. The debug output tests must also reload
 * the setting after each change.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/process/debug_output.h"
#include "platform/files/file_io.h"
#include "platform/files/file_times.h"
#include "platform/files/folders.h"
#include "platform/process/process_handle.h"
#include "platform/files/unique_fd.h"
#include "platform/text/win_errors.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Sets or, for a null value, removes an environment variable and puts the old state back at the
// end of the scope. Guards on the same name may be nested, since they are undone in reverse order.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old text is copied before the variable changes, because the pointer from getenv may
        // not survive setenv. m_had tells a variable that was empty from one that was not set, so
        // the destructor can restore either.
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had) ::setenv(m_name.c_str(), m_old.c_str(), 1); else ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

}  // namespace

struct ErrnoRow {
    int err;
    uint32_t windows;
};

class ErrnoMapping : public testing::TestWithParam<ErrnoRow> {};

TEST_P(ErrnoMapping, MapsToWindowsNumber) { EXPECT_EQ(linuxhost::WindowsErrorFromErrno(GetParam().err), GetParam().windows); }

// Several errno values may share one Windows number, as EACCES, EPERM and EROFS do with 5, so the
// mapping cannot be reversed. Zero stays zero.
INSTANTIATE_TEST_SUITE_P(Table, ErrnoMapping,
                         testing::Values(ErrnoRow{ENOENT, 2}, ErrnoRow{ENOTDIR, 267}, ErrnoRow{ENAMETOOLONG, 206},
                                         ErrnoRow{EACCES, 5}, ErrnoRow{EPERM, 5}, ErrnoRow{EROFS, 5},
                                         ErrnoRow{ENOSPC, 112}, ErrnoRow{EDQUOT, 112}, ErrnoRow{EIO, 23},
                                         ErrnoRow{EXDEV, 17}, ErrnoRow{EBADF, 6}, ErrnoRow{0, 0}),
                         [](const testing::TestParamInfo<ErrnoRow>& info) {
                             // Test names come from glibc's symbolic errno names, such as ENOENT.
                             // Zero is no error, so it gets a name of its own.
                             const char* name = info.param.err ? ::strerrorname_np(info.param.err) : nullptr;
                             return std::string(name ? name : "NoError");
                         });

TEST(WinErrors, MissingFolderIsPathNotFound) {
    TempFolder dir{"halvik-platform"};
    EXPECT_EQ(linuxhost::WindowsErrorFromErrno(ENOENT, (dir / "missing.txt").c_str()), 2u);
    // Given the path as well, ENOENT is split in two: 2 when only the file is missing, 3 when its
    // folder is missing too.
    EXPECT_EQ(linuxhost::WindowsErrorFromErrno(ENOENT, (dir / "nodir/missing.txt").c_str()), 3u);
}

TEST(WinErrors, TextsEndWithLineBreak) {
    EXPECT_EQ(linuxhost::WindowsErrorText(112), "There is not enough space on the disk.\r\n");
    // A number without a known text gives an empty string, not a placeholder.
    EXPECT_EQ(linuxhost::WindowsErrorText(999999), "");
}

TEST(UniqueFd, OpensCloseOnExecAndCloses) {
    TempFolder dir{"halvik-platform"};
    int raw = -1;
    {
        linuxhost::UniqueFd fd = linuxhost::OpenFile(dir / "a", O_WRONLY | O_CREAT, 0600);
        ASSERT_TRUE(fd);
        raw = fd.Get();
        // The flags passed above do not ask for close-on-exec, so OpenFile has to add it itself.
        EXPECT_TRUE(::fcntl(raw, F_GETFD) & FD_CLOEXEC);
    }
    // Only the bare number is left after the scope, and asking about it must fail. Nothing may be
    // opened in between, because the system hands out the lowest free number and could reuse this
    // one.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(FileStream, EveryModeOpensCloseOnExec) {
    TempFolder dir{"halvik-platform"};
    const std::string path = dir / "stream";
    // Create first, so the modes that need the file find it.
    for (const linuxhost::StreamMode mode :
         {linuxhost::StreamMode::Create, linuxhost::StreamMode::Read, linuxhost::StreamMode::Update}) {
        // Starts as a failure value, so a successful open has to clear it.
        int error = -1;
        linuxhost::UniqueStream stream = linuxhost::OpenStream(path, mode, error);
        ASSERT_TRUE(stream) << static_cast<int>(mode);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(::fcntl(::fileno(stream.get()), F_GETFD) & FD_CLOEXEC) << static_cast<int>(mode);
    }
    int error = 0;
    EXPECT_FALSE(linuxhost::OpenStream(dir / "missing", linuxhost::StreamMode::Read, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(ModuleSymbols, AnAddressInsideANamedFunctionGivesItsStart) {
    const auto* start = reinterpret_cast<const char*>(&::getpid);
    // One byte past the entry still lies inside the function, and the lookup must lead back to its
    // first byte. An address on the stack belongs to no loaded module and gives null, as does null
    // itself.
    EXPECT_EQ(linuxhost::SymbolStartOf(start + 1), start);
    const int onTheStack = 0;
    EXPECT_EQ(linuxhost::SymbolStartOf(&onTheStack), nullptr);
    EXPECT_EQ(linuxhost::SymbolStartOf(nullptr), nullptr);
}

TEST(UniqueFd, ExclusiveOpenRefusesSecondExclusiveOpen) {
    TempFolder dir{"halvik-platform"};
    auto first = linuxhost::OpenFile(dir / "lock", O_RDWR | O_CREAT, 0600, linuxhost::ShareMode::Exclusive);
    ASSERT_TRUE(first);
    auto second = linuxhost::OpenFile(dir / "lock", O_RDWR, 0600, linuxhost::ShareMode::Exclusive);
    EXPECT_FALSE(second);
    // errno still comes from the failed second open, so no other system call may be put between
    // the two. 32 is the Windows number for a sharing violation.
    EXPECT_EQ(linuxhost::WindowsErrorFromErrno(errno), 32u);
    // An open that does not ask for exclusive use is not held back by the first one.
    auto shared = linuxhost::OpenFile(dir / "lock", O_RDONLY);
    EXPECT_TRUE(shared);
    // Giving up the first descriptor also gives up its claim, so an exclusive open works again.
    first.Reset();
    EXPECT_TRUE(linuxhost::OpenFile(dir / "lock", O_RDWR, 0600, linuxhost::ShareMode::Exclusive));
}

TEST(UniqueFd, MoveHandsOverOwnership) {
    TempFolder dir{"halvik-platform"};
    auto a = linuxhost::OpenFile(dir / "m", O_WRONLY | O_CREAT, 0600);
    const int raw = a.Get();
    linuxhost::UniqueFd b(std::move(a));
    // The source must be empty after the move, or both objects would close the same descriptor.
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), raw);
}

TEST(Folders, ProgramFolderHoldsThisProgram) {
    const std::string folder = linuxhost::ProgramFolder();
    const std::string path = linuxhost::ProgramPath();
    ASSERT_FALSE(folder.empty());
    // The extra character compared is the slash, so the folder is returned without one at its end.
    EXPECT_EQ(path.substr(0, folder.size() + 1), folder + "/");
    EXPECT_TRUE(fs::exists(path));
}

TEST(Folders, FollowEnvironment) {
    ScopedEnv data("XDG_DATA_HOME", "/x/data/");
    ScopedEnv tmp("TMPDIR", "/x/tmp");
    // The trailing slash in the variable is dropped, so callers can append "/name" without
    // doubling it.
    EXPECT_EQ(linuxhost::LocalAppDataFolder(), "/x/data");
    EXPECT_EQ(linuxhost::TempFolder(), "/x/tmp");
    // With the variables removed, the fallbacks apply: a path below HOME for data and /tmp for
    // temporary files. At the end these guards first restore the /x values, then the outer ones
    // restore the original environment.
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv noTmp("TMPDIR", nullptr);
    EXPECT_EQ(linuxhost::LocalAppDataFolder(), "/home/someone/.local/share");
    EXPECT_EQ(linuxhost::TempFolder(), "/tmp");
}

TEST(FileTimes, AttributeWinsOverBirthTime) {
    TempFolder dir{"halvik-platform"};
    auto fd = linuxhost::OpenFile(dir / "t", O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(fd);
    // No time has been set yet, and a creation time must be available all the same.
    const auto before = linuxhost::GetCreationTime(dir / "t");
    ASSERT_TRUE(before.has_value());
    const linuxhost::UnixTimeNs set = 1234567890123000000;
    // Creation time is stored in a user attribute, which not every file system offers; there the
    // rest is skipped rather than failed.
    if (!linuxhost::SetCreationTime(fd.Get(), set)) GTEST_SKIP() << "no user attributes on this file system";
    EXPECT_EQ(linuxhost::GetCreationTime(dir / "t"), set);
    EXPECT_EQ(linuxhost::GetCreationTime(fd.Get()), set);
}

TEST(FileTimes, SetsAccessAndWriteTimes) {
    TempFolder dir{"halvik-platform"};
    auto fd = linuxhost::OpenFile(dir / "t", O_RDWR | O_CREAT, 0600);
    // The times are nanoseconds since 1970, so the access time is 1000000000 seconds. No creation
    // time is passed, which makes the call independent of attribute support.
    ASSERT_TRUE(linuxhost::SetFileTimes(fd.Get(), std::nullopt, 1000000000000000000, 1100000000000000000));
    const auto times = linuxhost::GetFileTimes(fd.Get());
    ASSERT_TRUE(times);
    EXPECT_EQ(times->lastAccess, 1000000000000000000);
    EXPECT_EQ(times->lastWrite, 1100000000000000000);
}

TEST(FreeSpace, ReportsSomethingForTheTempFolder) {
    const auto space = linuxhost::GetFreeSpace(fs::temp_directory_path().string());
    ASSERT_TRUE(space);
    EXPECT_GT(space->totalBytes, 0u);
    EXPECT_LE(space->freeBytesForUser, space->totalBytes);
    EXPECT_FALSE(linuxhost::GetFreeSpace("/nonexistent/path/x"));
}

TEST(DriveType, KindsOfKnownFolders) {
    EXPECT_EQ(linuxhost::GetDriveType("/nonexistent/x"), linuxhost::DriveNoRootDir);
    std::ifstream mounts("/proc/mounts");
    std::string device, mountPoint, type, rest;
    // Each line holds device, mount point, type and further fields; getline swallows the rest so
    // the next round starts on a new line. The memory disk is checked only where /dev/shm really
    // is a tmpfs mount.
    while (mounts >> device >> mountPoint >> type && std::getline(mounts, rest)) {
        if (mountPoint == "/dev/shm" && type == "tmpfs") {
            EXPECT_EQ(linuxhost::GetDriveType("/dev/shm"), linuxhost::DriveRamDisk);
        }
    }
    const uint32_t kind = linuxhost::GetDriveType("/");
    // The kind of the root folder depends on the machine, so only the range 0 to 6 is checked, and
    // that the folder is recognised as existing.
    EXPECT_LE(kind, 6u);
    EXPECT_NE(kind, linuxhost::DriveNoRootDir);
}

TEST(DebugOutput, OffByDefaultAndWritesToFileWhenAsked) {
    TempFolder dir{"halvik-platform"};
    {
        ScopedEnv off("HALVIK_DEBUG_OUTPUT", nullptr);
        // The switch is not looked up again when the environment changes, so every change has to
        // be followed by a reload.
        linuxhost::ReloadDebugOutputSetting();
        EXPECT_FALSE(linuxhost::DebugOutputEnabled());
        linuxhost::DebugOutput("nowhere\n");
    }
    {
        ScopedEnv on("HALVIK_DEBUG_OUTPUT", (dir / "debug.txt").c_str());
        linuxhost::ReloadDebugOutputSetting();
        EXPECT_TRUE(linuxhost::DebugOutputEnabled());
        linuxhost::DebugOutput("first line\n");
        linuxhost::DebugOutputW(L"zweite Zeile \u00e4\n");
    }
    // The guard has restored the variable by now, and reloading keeps later tests from writing to
    // a file in this folder.
    linuxhost::ReloadDebugOutputSetting();
    std::ifstream in(dir / "debug.txt");
    std::stringstream s;
    s << in.rdbuf();
    // The wide text arrives as UTF-8, where U+00E4 is the two bytes C3 A4. Both lines are there in
    // order, and the text sent while output was off is not.
    EXPECT_EQ(s.str(), "first line\nzweite Zeile \xc3\xa4\n");
}
