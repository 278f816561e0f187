// The mapped view of a file's first bytes, the private folder check and the peer's user id.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/files/folders.h"
#include "platform/files/mapped_file.h"
#include "platform/files/unique_fd.h"
#include "platform/process/peer_credentials.h"

namespace {

// The process id keeps test programs running side by side apart, and remove_all clears what an
// earlier process with the same id left. The caller removes the folder at its end, so a failed
// ASSERT leaves it behind.
std::filesystem::path Scratch(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(MappedPrefix, ShowsTheFirstBytesOnly) {
    const auto folder = Scratch("mapped");
    const std::string path = (folder / "f").string();
    // The unnamed stream closes at the end of this statement, so all ten bytes are in the file
    // before it is opened for mapping.
    std::ofstream(path) << "0123456789";
    linuxhost::UniqueFd fd = linuxhost::OpenFile(path, O_RDONLY);
    int error = 0;
    {
        const linuxhost::MappedPrefix view = linuxhost::MappedPrefix::Map(fd.Get(), 4, error);
        ASSERT_TRUE(view.IsValid()) << error;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Data()), view.Size()), "0123");
        linuxhost::MappedPrefix moved = linuxhost::MappedPrefix::Map(fd.Get(), 10, error);
        // Assigns over a live view: the ten-byte mapping gives way to the two-byte one, and the
        // size must come from the new view.
        moved = linuxhost::MappedPrefix::Map(fd.Get(), 2, error);
        EXPECT_EQ(moved.Size(), 2u);
    }
    // An empty length is refused with an error code, just as a bad descriptor is below; neither
    // yields a valid view.
    EXPECT_FALSE(linuxhost::MappedPrefix::Map(fd.Get(), 0, error).IsValid());
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(linuxhost::MappedPrefix::Map(-1, 4, error).IsValid());
    EXPECT_EQ(error, EBADF);
    std::filesystem::remove_all(folder);
}

TEST(PrivateFolder, IsMadeForThisUserAloneAndCheckedWhenThere) {
    const auto folder = Scratch("private");
    std::string problem;
    const std::string made = (folder / "mine").string();
    ASSERT_TRUE(linuxhost::MakePrivateFolder(made, problem)) << problem;
    // The mask covers all permission bits, including set-id and sticky, so the mode must be
    // exactly 0700.
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_all);
    // A folder that is already there with the right owner and mode counts as success, so callers
    // may ask for it again.
    EXPECT_TRUE(linuxhost::MakePrivateFolder(made, problem)) << problem;
    ::chmod(made.c_str(), 0755);
    EXPECT_FALSE(linuxhost::MakePrivateFolder(made, problem));
    EXPECT_NE(problem.find("open to other users"), std::string::npos) << problem;
    const std::string link = (folder / "link").string();
    std::filesystem::create_directory_symlink(folder, link);
    EXPECT_FALSE(linuxhost::MakePrivateFolder(link, problem));
    const std::string file = (folder / "file").string();
    std::ofstream(file) << "x";
    EXPECT_FALSE(linuxhost::MakePrivateFolder(file, problem));
    // Parents are not created: with "no" missing, the call fails.
    EXPECT_FALSE(linuxhost::MakePrivateFolder((folder / "no" / "such").string(), problem));
    // Giving a folder to another user normally takes root, so this case is left out for other
    // users. The mode is 0700, which leaves the owner as the ground for refusal, and the message
    // must name that owner's id.
    if (::getuid() == 0) {
        const std::string theirs = (folder / "theirs").string();
        ::mkdir(theirs.c_str(), 0700);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(linuxhost::MakePrivateFolder(theirs, problem));
        EXPECT_NE(problem.find("65534"), std::string::npos) << problem;
    }
    std::filesystem::remove_all(folder);
}

TEST(PeerCredentials, TellTheUserAtTheOtherEnd) {
    // Both ends of the pair are made by this process, so the peer's id has to equal its own. The
    // odd starting value of uid shows up in the comparison if the call leaves its output
    // untouched.
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    linuxhost::UniqueFd a(pair[0]), b(pair[1]);
    uint32_t uid = 12345;
    int error = 0;
    ASSERT_TRUE(linuxhost::PeerUserId(a.Get(), uid, error)) << error;
    EXPECT_EQ(uid, static_cast<uint32_t>(::getuid()));
    EXPECT_EQ(linuxhost::CurrentUserId(), static_cast<uint32_t>(::getuid()));
    EXPECT_FALSE(linuxhost::PeerUserId(-1, uid, error));
    EXPECT_EQ(error, EBADF);
}

}  // namespace
