#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "misc/files/cfilebuffered.h"
#include "platform/text/text_convert.h"

namespace {

// Records what the flush hands to the file.
class RecordingFile : public CFileBuffered {
public:
    RecordingFile(uint64_t pageSize, uint64_t preAllocate, bool flushFileBuffers = false)
        : CFileBuffered(pageSize, pageSize, preAllocate, flushFileBuffers) {}
    void WriteToFile(const void* bytes, uint32_t length) override {
        m_writes.push_back(length);
        CFileBuffered::WriteToFile(bytes, length);
    }
    using CFileBuffered::BufferBytes;
    std::vector<uint32_t> m_writes;
};

class BufferedFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows of a table are named "Test/Row": the slash would make a folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        m_path = std::filesystem::temp_directory_path() / ("netbuffered_" + std::to_string(::getpid()) + "_" + name);
    }
    void TearDown() override { std::filesystem::remove(m_path); }
    std::wstring Path() const { return linuxhost::Utf8ToWide(m_path.string()); }

    std::filesystem::path m_path;
};

TEST_F(BufferedFile, CloseWithoutFileReturnsCodeZero) {
    CFileBuffered file(1048576, 1048576, 0, false);
    const auto result = file.Close();
    EXPECT_EQ(result.code().value(), 0);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(BufferedFile, FlushWritesPagesInOrder) {
    RecordingFile file(4, 0);
    file.Open(Path(), Platform::IO::File::ModeWriteCreateAlways);
    file.BufferBytes("0123456789", 10);
    EXPECT_EQ(file.BufferedBytes(), 10u);
    file.Flush();
    EXPECT_EQ(file.m_writes, (std::vector<uint32_t>{4, 4, 2}));
    EXPECT_EQ(file.BufferedBytes(), 0u);
    file.Close();
    std::ifstream in(m_path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "0123456789");
}

TEST_F(BufferedFile, FlushOfAReadOnlyFileDoesNothing) {
    std::ofstream(m_path) << "data";
    RecordingFile file(4, 0);
    file.Open(Path(), Platform::IO::File::ModeReadExisting);
    file.BufferBytes("ab", 2);
    file.Flush();
    EXPECT_TRUE(file.m_writes.empty());
}

TEST_F(BufferedFile, CloseFlushesAndKeepsPreAllocationZeroWhenUnused) {
    RecordingFile file(8, 0);
    file.Open(Path(), Platform::IO::File::ModeWriteCreateAlways);
    file.BufferBytes("abc", 3);
    const auto result = file.Close();
    EXPECT_EQ(result.code().value(), 0);
    EXPECT_EQ(file.m_writes, (std::vector<uint32_t>{3}));
    EXPECT_EQ(file.PreAllocateFileSize(), 0u);
    EXPECT_EQ(std::filesystem::file_size(m_path), 3u);
}

TEST_F(BufferedFile, CloseGrowsThePreAllocationToThePositionReached) {
    RecordingFile file(8, 4);
    file.Open(Path(), Platform::IO::File::ModeWriteCreateAlways);
    file.BufferBytes("0123456789", 10);
    file.Close();
    EXPECT_EQ(file.PreAllocateFileSize(), 10u);
    EXPECT_EQ(std::filesystem::file_size(m_path), 10u);
}

TEST_F(BufferedFile, OpeningAMissingFileThrows) {
    CFileBuffered file(1048576, 1048576, 0, false);
    EXPECT_THROW(file.Open(Path(), Platform::IO::File::ModeReadExisting), boost::filesystem::filesystem_error);
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace

// ---- A failed flush of the system buffers is an error, not a success ----

namespace {

struct SyncRefusal {
    const char* name;
    // Makes the file in the test's folder and returns its path; an empty path skips the row.
    std::filesystem::path (*make)(const std::filesystem::path& folder);
};

void PrintTo(const SyncRefusal& row, std::ostream* os) { *os << row.name; }

// Character devices and FIFOs take no fsync: it fails with EINVAL (Windows 87).
const SyncRefusal kSyncRefusals[] = {
    {"CharacterDevice",
     [](const std::filesystem::path&) { return std::filesystem::exists("/dev/null") ? std::filesystem::path("/dev/null") : std::filesystem::path(); }},
    {"Fifo",
     [](const std::filesystem::path& folder) {
         const auto path = folder / "fifo";
         return ::mkfifo(path.c_str(), 0600) == 0 ? path : std::filesystem::path();
     }},
};

class FlushOfSpecialFile : public ::testing::TestWithParam<SyncRefusal> {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-sync-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::filesystem::path m_folder;
};

TEST_P(FlushOfSpecialFile, ThrowsTheSystemsRefusal) {
    const auto path = GetParam().make(m_folder);
    if (path.empty()) GTEST_SKIP() << "cannot make the special file";
    // Read and write so a FIFO opens without waiting for a reader; shared, so no lock is taken.
    const Platform::IO::File::Mode mode{Platform::IO::kGenericRead | Platform::IO::kGenericWrite,
                                        Platform::IO::kFileShareRead | Platform::IO::kFileShareWrite,
                                        Platform::IO::kOpenExisting};
    RecordingFile file(4, 0, true);
    file.Open(linuxhost::Utf8ToWide(path.string()), mode);
    try {
        file.Flush();
        FAIL() << "a refused fsync was reported as success";
    } catch (const boost::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code().value(), 87) << error.what();
    }
    // Close reports the same refusal instead of throwing it.
    EXPECT_EQ(file.Close().code().value(), 87);
}

INSTANTIATE_TEST_SUITE_P(Table, FlushOfSpecialFile, ::testing::ValuesIn(kSyncRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- A flush that fails part-way resumes at the first byte not yet in the file ----

// How the first flush is stopped.
enum class Stop {
    BeforeSecondPage,     // the second page write is refused whole
    InsideSecondPage,     // the second page write puts 2 of its 4 bytes in, then fails
    FileSizeLimit,        // RLIMIT_FSIZE of 6 bytes: the kernel cuts the second page short
};

struct PartialFlush {
    const char* name;
    Stop stop;
};

void PrintTo(const PartialFlush& row, std::ostream* os) { *os << row.name; }

const PartialFlush kPartialFlushes[] = {
    {"WholePageRefused", Stop::BeforeSecondPage},
    {"ShortWriteInsidePage", Stop::InsideSecondPage},
    {"FileSizeLimit", Stop::FileSizeLimit},
};

// A file whose second page write fails once, after putting `m_putBeforeFailure` bytes in.
class FailingOnce : public CFileBuffered {
public:
    FailingOnce(uint32_t putBeforeFailure, bool fail)
        : CFileBuffered(4, 4, 0, false), m_putBeforeFailure(putBeforeFailure), m_fail(fail) {}
    void WriteToFile(const void* bytes, uint32_t length) override {
        if (m_fail && ++m_calls == 2) {
            m_fail = false;
            CFileBuffered::WriteToFile(bytes, std::min(length, m_putBeforeFailure));
            throw boost::filesystem::filesystem_error(
                "refused", boost::system::error_code(112, boost::system::system_category()));
        }
        CFileBuffered::WriteToFile(bytes, length);
    }
    using CFileBuffered::BufferBytes;

private:
    uint32_t m_putBeforeFailure;
    bool m_fail;
    int m_calls = 0;
};

// Exit codes of the child that runs one row.
constexpr int kFirstFlushDidNotFail = 10;
constexpr int kRetryFailed = 11;
constexpr int kSetUpFailed = 12;

int RunPartialFlush(Stop stop, const std::wstring& path) {
    FailingOnce file(stop == Stop::InsideSecondPage ? 2 : 0, stop != Stop::FileSizeLimit);
    rlimit original{};
    if (stop == Stop::FileSizeLimit) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing us.
        if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::getrlimit(RLIMIT_FSIZE, &original) != 0) return kSetUpFailed;
        rlimit small = original;
        small.rlim_cur = 6;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return kSetUpFailed;
    }
    try {
        file.Open(path, Platform::IO::File::ModeWriteCreateAlways);
        file.BufferBytes("ABCDEFGHIJ", 10);
    } catch (...) {
        return kSetUpFailed;
    }
    try {
        file.Flush();
        return kFirstFlushDidNotFail;
    } catch (const boost::filesystem::filesystem_error&) {
    }
    if (stop == Stop::FileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &original) != 0) return kSetUpFailed;
    try {
        file.Flush();
    } catch (...) {
        return kRetryFailed;
    }
    return file.Close().code().value() == 0 ? 0 : kRetryFailed;
}

class FlushRetry : public BufferedFile, public ::testing::WithParamInterface<PartialFlush> {};

TEST_P(FlushRetry, WritesEveryPageOnceInOrder) {
    // The file-size limit is the process's: the row runs in a child of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(RunPartialFlush(GetParam().stop, Path()));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(m_path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "ABCDEFGHIJ");
}

INSTANTIATE_TEST_SUITE_P(Table, FlushRetry, ::testing::ValuesIn(kPartialFlushes),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
