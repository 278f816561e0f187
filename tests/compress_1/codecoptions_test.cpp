/*
 * Builds small planar pictures with known sample values, has PackPlanes squeeze them in place, and
 * compares the resulting bytes with a tight luma, Cb, Cr layout. The remaining tests let a
 * PictureDumper write pictures to disk and check the file names, sizes and contents. Those run
 * inside a temporary folder, because the dumper's output is looked up by relative names and the
 * fixture switches the working directory around each test.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "compress_1/src/packplanes.h"
#include "compress_1/src/picturedumper.h"
#include "temp_registry.h"

namespace {

TEST(PackPlanes, ReducedPictureBecomesContiguousPlanes) {
    // 960 x 540 written with the layout of 1920 x 1080 (pitch 1920), 4:2:0.
    const uint32_t pitch = 1920, full = 1080, w = 960, h = 540;
    // Three halves of the full 1920 x 1080 layout: 2073600 luma bytes plus 1036800 for both chroma
    // planes.
    std::vector<uint8_t> buffer(pitch * full * 3 / 2, 0);
    // Luma stays below 0x80 and chroma has its top bit set, so a sample taken from the wrong kind
    // of plane can't match by chance.
    auto lumaValue = [](uint32_t row, uint32_t x) { return static_cast<uint8_t>((row * 7 + x) & 0x7F); };
    auto chromaValue = [](int plane, uint32_t row, uint32_t x) { return static_cast<uint8_t>(0x80 | ((plane * 31 + row * 3 + x) & 0x7F)); };
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) buffer[r * pitch + x] = lumaValue(r, x);
    // Plane offsets follow the full height, not the 540 rows in use: Cb starts at 2073600 and Cr
    // at 2592000. Chroma rows are 960 apart but hold just 480 samples.
    const size_t planeStarts[2] = {pitch * full, pitch * full * 5 / 4};
    for (int p = 0; p < 2; ++p)
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t x = 0; x < w / 2; ++x) buffer[planeStarts[p] + r * (pitch / 2) + x] = chromaValue(p, r, x);

    codec::PackPlanes(buffer.data(), pitch, full, w, h, codec::ChromaMode::Chroma420);

    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; x += 37) ASSERT_EQ(buffer[r * w + x], lumaValue(r, x)) << r << "," << x;
    for (int p = 0; p < 2; ++p) {
        // After packing, the offsets follow the reduced size: Cb at 518400, Cr 129600 bytes later
        // at 648000.
        const size_t start = w * h + static_cast<size_t>(p) * (w / 2) * (h / 2);
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t x = 0; x < w / 2; x += 13)
                ASSERT_EQ(buffer[start + r * (w / 2) + x], chromaValue(p, r, x)) << p << ":" << r << "," << x;
    }
}

TEST(PackPlanes, LumaOnlyAnd422) {
    // 4 x 2 luma-only picture in a pitch of 8: rows packed, nothing else touched.
    std::vector<uint8_t> gray = {1, 2, 3, 4, 9, 9, 9, 9, 5, 6, 7, 8, 9, 9, 9, 9};
    // The second row has to move from offset 8 to offset 4.
    codec::PackPlanes(gray.data(), 8, 2, 4, 2, codec::ChromaMode::LumaOnly);
    EXPECT_EQ(std::vector<uint8_t>(gray.begin(), gray.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // 4 x 2 in 4:2:2 with pitch 8 and full height 2: Cb at 16 (pitch 4), Cr at 24.
    std::vector<uint8_t> buffer(32, 0);
    const uint8_t luma[] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8};
    std::copy(std::begin(luma), std::end(luma), buffer.begin());
    buffer[16] = 10; buffer[17] = 11; buffer[20] = 12; buffer[21] = 13;  // Cb rows
    buffer[24] = 20; buffer[25] = 21; buffer[28] = 22; buffer[29] = 23;  // Cr rows
    // 4:2:2 halves chroma across but not down, so each chroma plane keeps two rows of two samples:
    // 8 + 4 + 4 = 16 bytes.
    codec::PackPlanes(buffer.data(), 8, 2, 4, 2, codec::ChromaMode::Chroma422);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 16),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 20, 21, 22, 23}));
}

TEST(PackPlanes, Small420ByteForByte) {
    // 4 x 2 written with pitch 8 and full height 4: luma rows at 0 and 8, Cb at 32, Cr at 40
    // (8 x 4 x 5/4); everything else is filler that must not move in.
    std::vector<uint8_t> buffer(48, 0xEE);
    const uint8_t luma[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    std::copy(std::begin(luma[0]), std::end(luma[0]), buffer.begin());
    std::copy(std::begin(luma[1]), std::end(luma[1]), buffer.begin() + 8);
    buffer[32] = 10;
    buffer[33] = 11;
    buffer[40] = 20;
    buffer[41] = 21;
    codec::PackPlanes(buffer.data(), 8, 4, 4, 2, codec::ChromaMode::Chroma420);
    // One chroma row of two samples per plane gives 8 + 2 + 2 = 12 bytes; a stray 0xEE here would
    // mean filler was copied.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21}));
}

class PictureDumperTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_registry.Folder());
    }
    // Runs before the members are destroyed, so the process has already left the folder when
    // m_registry goes away.
    void TearDown() override { std::filesystem::current_path(m_previous); }
    TempRegistry m_registry;  // a private folder that is removed afterwards
    std::filesystem::path m_previous;
};

TEST_F(PictureDumperTest, NamesSizesAndNewFileOnChange) {
    EXPECT_EQ(codec::PictureDumper::FileName(1920, 1080, 2, 2, 0), "1920x1080_22_chunk-0.yuv");
    std::vector<uint8_t> picture(64 * 2, 0x41);
    {
        // The inner block destroys the dumper before the files are measured, so the sizes don't
        // depend on when it flushes.
        codec::PictureDumper dumper;
        dumper.Write(picture.data(), 8, 8, 2, 1);  // 8*8 + 2*64/2 = 128 bytes
        // A picture of the same shape is appended to the open file: 2 x 128 = 256 bytes.
        dumper.Write(picture.data(), 8, 8, 2, 1);
        dumper.Write(picture.data(), 4, 4, 0, 0);  // grey: 16 bytes, next file
    }
    EXPECT_EQ(std::filesystem::file_size("8x8_21_chunk-0.yuv"), 256u);
    EXPECT_EQ(std::filesystem::file_size("4x4_00_chunk-1.yuv"), 16u);
}

TEST_F(PictureDumperTest, FileNames) {
    struct Row {
        int32_t width, height;
        int8_t x, y;
        int counter;
        const char* name;
    };
    const Row rows[] = {
        {1920, 1080, 2, 2, 0, "1920x1080_22_chunk-0.yuv"},
        {720, 576, 2, 1, 1, "720x576_21_chunk-1.yuv"},
        {352, 288, 0, 0, 12, "352x288_00_chunk-12.yuv"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(codec::PictureDumper::FileName(row.width, row.height, row.x, row.y, row.counter), row.name);
}

TEST_F(PictureDumperTest, FilesHoldThePictureBytes) {
    std::vector<uint8_t> picture(64);
    // Values 1 to 64 are all different, so a shifted or repeated byte shows up.
    std::iota(picture.begin(), picture.end(), uint8_t{1});
    {
        codec::PictureDumper dumper;
        dumper.Write(picture.data(), 4, 4, 2, 2);  // 16 + 2 x 16 / 4 = 24 bytes
        // The size is unchanged; the different chroma layout alone is enough to start file 1.
        dumper.Write(picture.data(), 4, 4, 2, 1);  // 16 + 2 x 16 / 2 = 32 bytes, next file
    }
    // A file that can't be opened reads as an empty vector, so the comparison fails instead of
    // throwing.
    auto read = [](const char* name) {
        std::ifstream in(name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read("4x4_22_chunk-0.yuv"), std::vector<uint8_t>(picture.begin(), picture.begin() + 24));
    EXPECT_EQ(read("4x4_21_chunk-1.yuv"), std::vector<uint8_t>(picture.begin(), picture.begin() + 32));
}

}  // namespace
