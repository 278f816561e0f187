// The file layer under the archive: only regular files are read or replaced, and at once; a save
// lands whole or is refused, never writes through a planted link, keeps the replaced file's mode,
// and clears what killed writers left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/atomic_file.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using linuxhost::AtomicFileWriter;
using linuxhost::ReadStatus;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Replace(const std::string& path, const std::string& text, int& error) {
    return linuxhost::ReplaceFileAtomically(path, text.data(), text.size(), error);
}

std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp.") != std::string::npos) names.push_back(name);
    }
    return names;
}

// A pid that belonged to a process that has ended.
pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Something other than a regular file at an archive file's name.
struct KindRow {
    const char* label;
    void (*make)(const std::string& path);
    int error;  // errno of the refusal
};

void MakeFifo(const std::string& path) { ::mkfifo(path.c_str(), 0600); }
void MakeLinkToDevZero(const std::string& path) { fs::create_symlink("/dev/zero", path); }
void MakeFolder(const std::string& path) { fs::create_directory(path); }

const KindRow kKinds[] = {
    {"Fifo", &MakeFifo, EINVAL},
    {"LinkToDevZero", &MakeLinkToDevZero, EINVAL},
    {"Folder", &MakeFolder, EISDIR},
};

// Runs `call` and fails when it does not return within a few seconds. A call blocked in open()
// of the FIFO at `path` is then released by opening the other end, so the test itself ends.
template <class Result>
Result AtOnce(const std::string& path, std::function<Result()> call, bool& returned) {
    auto future = std::async(std::launch::async, std::move(call));
    returned = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int other = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (other >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::close(other);
        }
    }
    return future.get();
}

class FileKinds : public ::testing::TestWithParam<KindRow> {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        path = folder.Path() + "/0001.idx";
        GetParam().make(path);
    }
    // The thing at the path is still what the row made.
    void ExpectUntouched() {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        const std::string label = GetParam().label;
        if (label == "Fifo") {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (label == "Folder") {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else if (label == "LinkToDevZero") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_TRUE(Temporaries(folder.Path()).empty());
    }

    TempFolder folder{"halvik-files"};
    std::string path;
};

TEST_P(FileKinds, OpenForReadingRefusesAtOnce) {
    bool returned = false;
    int error = 0;
    const bool opened = AtOnce<bool>(path, [&] {
        const linuxhost::UniqueFd fd = linuxhost::OpenForReading(path);
        error = errno;
        return fd.IsValid();
    }, returned);
    EXPECT_TRUE(returned) << "open waited";
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, GetParam().error);
}

TEST_P(FileKinds, WholeFileReadRefusesAtOnce) {
    bool returned = false;
    int error = 0;
    const ReadStatus status = AtOnce<ReadStatus>(path, [&] {
        std::vector<uint8_t> bytes;
        uint64_t size = 0;
        return linuxhost::ReadWholeFile(path, 1 << 20, bytes, size, error);
    }, returned);
    EXPECT_TRUE(returned) << "read waited";
    EXPECT_EQ(status, ReadStatus::Failed);
    EXPECT_EQ(error, GetParam().error);
}

TEST_P(FileKinds, ReplacementRefusesAtOnceAndLeavesItAlone) {
    bool returned = false;
    int error = 0;
    const bool saved = AtOnce<bool>(path, [&] { return Replace(path, "new index", error); }, returned);
    EXPECT_TRUE(returned) << "save waited";
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, GetParam().error);
    ExpectUntouched();
}

TEST_P(FileKinds, AppendRefusesAtOnce) {
    bool returned = false;
    int error = 0;
    const std::string line = "bookmark\n";
    const bool appended = AtOnce<bool>(path, [&] {
        return linuxhost::AppendToFile(path, {}, line.data(), line.size(), error);
    }, returned);
    EXPECT_TRUE(returned) << "append waited";
    EXPECT_FALSE(appended);
    ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Table, FileKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindRow>& info) { return std::string(info.param.label); });

class AtomicReplace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        path = folder.Path() + "/fastIndex.index";
    }
    void TearDown() override { linuxhost::SetBeforeRenameHookForTest(nullptr); }

    TempFolder folder{"halvik-files"};
    std::string path;
};

// A link planted at the name a save would use for its temporary is never written through,
// whatever name it guessed.
TEST_F(AtomicReplace, APlantedLinkAtATemporaryNameIsNotWrittenThrough) {
    const std::string victim = folder.Path() + "/victim";
    WriteText(victim, "precious");
    WriteText(path, "old");
    const std::string pid = std::to_string(::getpid());
    for (const std::string& guess : {path + ".tmp." + pid, path + ".tmp." + pid + ".0", path + ".tmp." + pid + ".1"})
        fs::create_symlink(victim, guess);
    int error = 0;
    EXPECT_TRUE(Replace(path, "new", error)) << error;
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_FALSE(fs::is_symlink(path));
}

TEST_F(AtomicReplace, TemporaryNamesCannotBeGuessed) {
    AtomicFileWriter first(path), second(path);
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    const std::string stem = path + ".tmp." + std::to_string(::getpid()) + ".";
    EXPECT_EQ(first.TempPath().rfind(stem, 0), 0u) << first.TempPath();
    EXPECT_GE(first.TempPath().size(), stem.size() + 16);
    EXPECT_NE(first.TempPath(), second.TempPath());
}

// Two threads saving a file that does not exist yet: each save lands whole or is refused, and
// what is on disk is what a save that reported success wrote.
TEST_F(AtomicReplace, TwoThreadsSavingANewFileNeverTearIt) {
    const std::string a = "A" + std::string(1000, 'a');
    const std::string b = "B" + std::string(3000, 'b');
    int torn = 0, unreal = 0;
    for (int round = 0; round < 300; ++round) {
        fs::remove(path);
        std::barrier start(2);
        bool okA = false, okB = false;
        auto save = [&](const std::string& text, bool& ok) {
            int error = 0;
            start.arrive_and_wait();
            ok = Replace(path, text, error);
        };
        std::thread ta(save, std::cref(a), std::ref(okA));
        std::thread tb(save, std::cref(b), std::ref(okB));
        ta.join();
        tb.join();
        const std::string got = ReadText(path);
        if (got != a && got != b) ++torn;
        else if ((got == a && !okA) || (got == b && !okB)) ++unreal;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(unreal, 0);
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
}

// The same from two processes, each also checking what it reads back.
TEST_F(AtomicReplace, TwoProcessesSavingANewFileNeverTearIt) {
    const std::string a = "A" + std::string(1000, 'a');
    const std::string b = "B" + std::string(3000, 'b');
    auto loop = [&](const std::string& mine) {
        int bad = 0;
        for (int round = 0; round < 300; ++round) {
            ::unlink(path.c_str());
            int error = 0;
            Replace(path, mine, error);
            const std::string got = ReadText(path);
            if (!got.empty() && got != a && got != b) ++bad;
        }
        return bad;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(loop(b) == 0 ? 0 : 1);
    EXPECT_EQ(loop(a), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string last = ReadText(path);
    EXPECT_TRUE(last.empty() || last == a || last == b);
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
}

struct ModeRow {
    const char* label;
    mode_t mode;
};

class ReplacementMode : public AtomicReplace, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(ReplacementMode, KeepsTheModeOfTheReplacedFile) {
    WriteText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), GetParam().mode), 0);
    int error = 0;
    ASSERT_TRUE(Replace(path, "new", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, GetParam().mode);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(ReadText(path), "new");
}

INSTANTIATE_TEST_SUITE_P(Table, ReplacementMode,
                         ::testing::Values(ModeRow{"Private", 0600}, ModeRow{"ReadOnly", 0444},
                                           ModeRow{"GroupWritable", 0664}, ModeRow{"GroupReadable", 0640}),
                         [](const ::testing::TestParamInfo<ModeRow>& info) { return std::string(info.param.label); });

TEST_F(AtomicReplace, ANewFileGetsTheModeAskedFor) {
    AtomicFileWriter writer(path);
    writer.SetNewFileMode(0600);
    ASSERT_TRUE(writer.Open() && writer.Write("x", 1) && writer.Commit());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Temporaries of writers that are gone go with the next save of their file, in the old name
// form as in the new; those of live writers and of other files stay.
TEST_F(AtomicReplace, TheNextSaveRemovesTemporariesOfDeadWriters) {
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getppid());
    const std::vector<std::string> gone{path + ".tmp." + dead, path + ".tmp." + dead + ".00ab12cd34ef5678",
                                        path + ".tmp." + dead + ".3"};
    const std::vector<std::string> kept{path + ".tmp." + live, path + ".tmp." + live + ".00ab12cd34ef5678",
                                        path + ".tmp.x" + dead, path + ".tmp." + dead + ".a-b",
                                        folder.Path() + "/other.idx.tmp." + dead};
    for (const auto& name : gone) WriteText(name, "half");
    for (const auto& name : kept) WriteText(name, "half");
    int error = 0;
    ASSERT_TRUE(Replace(path, "new", error)) << error;
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(name)) << name;
}

// Writers killed at any point of their saves leave the old or the new file, never a torn one,
// and the next save leaves no temporary behind.
TEST_F(AtomicReplace, KilledWritersLeaveNoTornFileAndNoTemporaryAfterTheNextSave) {
    const std::string a = "A" + std::string(20000, 'a');
    const std::string b = "B" + std::string(50000, 'b');
    WriteText(path, a);
    std::mt19937 random(29);
    int torn = 0;
    for (int round = 0; round < 300; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                int error = 0;
                Replace(path, i % 2 ? a : b, error);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string got = ReadText(path);
        if (got != a && got != b) ++torn;
    }
    EXPECT_EQ(torn, 0);
    int error = 0;
    ASSERT_TRUE(Replace(path, a, error)) << error;
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
}

// A save stopped before its rename (as by a crash) leaves the old file, and the writer takes its
// temporary back.
TEST_F(AtomicReplace, AStoppedSaveLeavesTheOldFile) {
    WriteText(path, "old");
    std::string seen;
    linuxhost::SetBeforeRenameHookForTest([&](const std::string& temp, const std::string&) {
        seen = temp;
        return false;
    });
    int error = 0;
    EXPECT_FALSE(Replace(path, "new", error));
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_FALSE(seen.empty());
    EXPECT_FALSE(fs::exists(seen));
}

}  // namespace
