// New output files are invisible until whole, and never take the place of an existing file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/noreplace_rename.h"
#include "platform/files/output_landing.h"

namespace fs = std::filesystem;
using linuxhost::LandingFile;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ASSERT leaves only this helper: after a short write the failure is recorded, but the calling
// test runs on.
void WriteAll(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory entries come in no fixed order, so they are sorted to make comparisons with a
    // literal list stable.
    std::sort(out.begin(), out.end());
    return out;
}

class OutputLanding : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "halvik-landing-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why it is given the string's
        // own writable buffer; pattern then holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        // Done for every test, so those that select a method do not pass it on to the next one.
        linuxhost::SetNoReplaceMethodForTest(linuxhost::NoReplaceMethod::Auto);
        // With an error code, remove_all reports a failed cleanup here instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    fs::path m_folder;
};

TEST_F(OutputLanding, WritesUnderAHiddenNameUntilPublished) {
    const fs::path target = m_folder / "clip.mp4";
    int err = 0;
    auto f = LandingFile::Create(target, err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(f->TempPath().parent_path(), m_folder);
    // rfind with position 0 can match only at the start, so this is a prefix check: a leading dot,
    // the target's name, then a further dot.
    EXPECT_EQ(f->TempPath().filename().string().rfind(".clip.mp4.", 0), 0u);
    EXPECT_EQ(f->TempPath().extension(), ".part");
    WriteAll(f->Fd(), "whole content");
    EXPECT_FALSE(fs::exists(target));

    fs::path written;
    ASSERT_TRUE(f->Publish(written, err, false)) << err;
    EXPECT_EQ(written, target);
    EXPECT_EQ(ReadAll(target), "whole content");
    // Publishing also has to make the temporary name disappear, leaving the target as the only
    // entry.
    EXPECT_EQ(Names(m_folder), std::vector<std::string>{"clip.mp4"});
}

TEST_F(OutputLanding, DroppedUnpublishedLeavesNothing) {
    int err = 0;
    {
        auto f = LandingFile::Create(m_folder / "clip.mp4", err);
        ASSERT_TRUE(f);
        WriteAll(f->Fd(), "partial");
        // The temporary file passes to the new owner and must survive the move itself. Both
        // objects end with this scope, after which neither the .part file nor the target may
        // remain.
        LandingFile moved = std::move(*f);
        EXPECT_TRUE(fs::exists(moved.TempPath()));
    }
    EXPECT_TRUE(Names(m_folder).empty());
}

struct TakenRow {
    const char* label;
    linuxhost::NoReplaceMethod method;
};

// Joins the folder fixture with a parameter, so each TEST_P below runs in a fresh folder once for
// every method in the table.
class TakenName : public OutputLanding, public testing::WithParamInterface<TakenRow> {};

TEST_P(TakenName, IsNeverReplaced) {
    linuxhost::SetNoReplaceMethodForTest(GetParam().method);
    const fs::path target = m_folder / "clip.mp4";
    std::ofstream(target) << "earlier export";
    int err = 0;
    auto f = LandingFile::Create(target, err);
    ASSERT_TRUE(f);
    WriteAll(f->Fd(), "new");
    fs::path written;
    // With false as the last argument no other name is tried, so a taken target makes publishing
    // fail with EEXIST. Compare the next test, which passes true.
    EXPECT_FALSE(f->Publish(written, err, false));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(ReadAll(target), "earlier export");
}

TEST_P(TakenName, NextFreeNameIsTaken) {
    linuxhost::SetNoReplaceMethodForTest(GetParam().method);
    const fs::path target = m_folder / "Exported 1 2025-12-16.mp4";
    std::ofstream(target) << "first";
    std::ofstream(m_folder / "Exported 1 2025-12-16 1.mp4") << "second";
    int err = 0;
    auto f = LandingFile::Create(target, err);
    ASSERT_TRUE(f);
    WriteAll(f->Fd(), "third");
    fs::path written;
    // The target and its " 1" variant are both taken, so the search goes on to " 2" and reports
    // that path through written.
    ASSERT_TRUE(f->Publish(written, err, true)) << err;
    EXPECT_EQ(written, m_folder / "Exported 1 2025-12-16 2.mp4");
    EXPECT_EQ(ReadAll(written), "third");
    EXPECT_EQ(ReadAll(target), "first");
    EXPECT_EQ(ReadAll(m_folder / "Exported 1 2025-12-16 1.mp4"), "second");
    // Two earlier files and the new one; a leftover temporary file would make it four.
    EXPECT_EQ(Names(m_folder).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Methods, TakenName,
                         testing::Values(TakenRow{"Auto", linuxhost::NoReplaceMethod::Auto},
                                         TakenRow{"LinkUnlink", linuxhost::NoReplaceMethod::LinkUnlink}),
                         [](const testing::TestParamInfo<TakenRow>& info) { return std::string(info.param.label); });

TEST_F(OutputLanding, NumberedNameKeepsTheExtension) {
    // The number goes before the extension after a space, and with no extension it goes at the
    // very end.
    EXPECT_EQ(LandingFile::NumberedName("/d/a b.mkv", 3), fs::path("/d/a b 3.mkv"));
    EXPECT_EQ(LandingFile::NumberedName("/d/noext", 1), fs::path("/d/noext 1"));
}

TEST_F(OutputLanding, ReopeningWritersPublishAfterClosing) {
    const fs::path target = m_folder / "clip.mkv";
    int err = 0;
    auto f = LandingFile::Create(target, err);
    ASSERT_TRUE(f);
    // Closing the descriptor keeps the temporary file, so a writer that wants a path rather than a
    // descriptor can open it again. Publish then has to work without an open descriptor.
    f->CloseFd();
    std::ofstream(f->TempPath(), std::ios::binary) << "by another writer";
    fs::path written;
    ASSERT_TRUE(f->Publish(written, err, true)) << err;
    EXPECT_EQ(ReadAll(target), "by another writer");
}

TEST_F(OutputLanding, LongestNameStillLands) {
    // 251 + 4 = 255 bytes, the longest name the usual Linux file systems accept. The temporary
    // name therefore cannot be the whole target name with a dot and suffix added; it has to be
    // shortened, while the published name stays complete.
    const fs::path target = m_folder / (std::string(251, 'n') + ".mp4");
    int err = 0;
    auto f = LandingFile::Create(target, err);
    ASSERT_TRUE(f) << err;
    WriteAll(f->Fd(), "x");
    fs::path written;
    ASSERT_TRUE(f->Publish(written, err, false)) << err;
    EXPECT_EQ(written, target);
}

TEST_F(OutputLanding, MissingFolderFailsWithItsError) {
    int err = 0;
    // The missing folder is not created; the caller gets an empty result and the system's error.
    EXPECT_FALSE(LandingFile::Create(m_folder / "absent" / "clip.mp4", err));
    EXPECT_EQ(err, ENOENT);
}

TEST_F(OutputLanding, ConcurrentWritersToOneNameAllLandWhole) {
    const fs::path target = m_folder / "clip.mp4";
    constexpr int kWriters = 8;
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the elements never move and each thread fills only its
    // own. A writer that gives up early leaves its path empty, which the content check below
    // reports.
    std::vector<fs::path> written(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            int err = 0;
            auto f = LandingFile::Create(target, err);
            if (!f) return;
            // Every writer has its own letter, writer 0 'a' and writer 7 'h', so bytes from
            // another writer in a file would show. The 65536 bytes go out in 16 writes of 4096,
            // giving the writers room to interleave.
            const std::string body(64 * 1024, static_cast<char>('a' + i));
            for (size_t off = 0; off < body.size(); off += 4096) {
                if (::write(f->Fd(), body.data() + off, 4096) != 4096) return;
            }
            f->Publish(written[i], err, true);
        });
    }
    for (auto& t : threads) t.join();
    // Equal paths collapse in a set, so eight distinct entries mean that no two writers were told
    // the same name.
    std::set<fs::path> distinct(written.begin(), written.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kWriters));
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(ReadAll(written[i]), std::string(64 * 1024, static_cast<char>('a' + i)));
    }
    EXPECT_EQ(Names(m_folder).size(), static_cast<size_t>(kWriters));
}

TEST_F(OutputLanding, KilledWriterLeavesNoFinalName) {
    const fs::path target = m_folder / "clip.mp4";
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child either exits through _exit or is killed, so it never returns into the test
    // framework and runs no cleanup of the parent's objects.
    if (child == 0) {
        int err = 0;
        auto f = LandingFile::Create(target, err);
        if (!f) ::_exit(1);
        const std::string chunk(4096, 'x');
        (void)::write(f->Fd(), chunk.data(), chunk.size());
        (void)::write(pipefd[1], "w", 1);
        // Keeps writing without ever publishing, so the kill arrives while the file is unfinished.
        for (;;) {
            (void)::write(f->Fd(), chunk.data(), chunk.size());
            ::usleep(1000);
        }
    }
    ::close(pipefd[1]);
    char c = 0;
    // Blocks until the child has created its file and written a first chunk. The parent has closed
    // its own write end, so if the child dies early the read returns 0 and the test fails instead
    // of hanging.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::close(pipefd[0]);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before the folder is examined. SIGKILL runs no
    // destructors, so the hidden file may well still be there.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(fs::exists(target));
    for (const auto& name : Names(m_folder)) {
        EXPECT_EQ(name[0], '.') << name;  // only a hidden leftover, never the final name
    }
}

}  // namespace
