#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "misc/files/cfilebuffered.h"
#include "platform/text_convert.h"

namespace {

// Records what the flush hands to the file.
class RecordingFile : public CFileBuffered {
public:
    RecordingFile(uint64_t pageSize, uint64_t preAllocate) : CFileBuffered(pageSize, pageSize, preAllocate, false) {}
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
        m_path = std::filesystem::temp_directory_path() /
                 ("netbuffered_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
