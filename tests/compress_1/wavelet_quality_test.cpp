// The quality that each 3.5 encode hands the library, read from a recording stand-in of the
// library (built into a folder of its own). Expected values are worked out by hand from the
// quality rules: 5 x level + 11 from a height of 320, else 7 x level + 9 from a width of 640,
// else 10 x level + 15; with "lowresolution" on, a picture starting 0xAA, r (r <= 2) takes
// the rate table's row r at the level instead.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compress_1/src/compressor/compressor.h"
#include "compress_1/src/wavelet/wavelet3.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "wavelet_test_helpers.h"

namespace {

constexpr const char* kFakeFolder = "fake_kelplib35";
constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";
constexpr uint32_t kFakeFrameBytes = 32;  // what the stand-in writes per encode

class WaveletQualityTest : public codectest::CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        const std::string folder = codectest::BinDir() + "/" + kFakeFolder;
        ASSERT_TRUE(std::filesystem::exists(folder + "/" + wavelet::Wavelet3::kLibraryFile)) << folder;
        wavelet::SetLibraryFolder(folder);
        m_fake = std::make_unique<wavelettest::FakeLibrary>(std::string(kFakeFolder) + "/" +
                                                            wavelet::Wavelet3::kLibraryFile);
        ASSERT_TRUE(m_fake->Loaded());
        m_fake->Set("reset", 0);
    }
    void TearDown() override {
        wavelet::SetLibraryFolder("");
        m_fake.reset();
        CodecTest::TearDown();
    }

    // Room for a 4:2:2 picture; luma row 1 starts with 0x31, 0x32 so that a replaced marker
    // is recognisable.
    static std::vector<uint8_t> Picture(int width, int height, uint8_t first = 0x10, uint8_t second = 0x11) {
        std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 2, 0x80);
        picture[0] = first;
        picture[1] = second;
        picture[static_cast<size_t>(width)] = 0x31;
        picture[static_cast<size_t>(width) + 1] = 0x32;
        return picture;
    }

    // Encodes one 4:2:0 colour key frame at the level and returns the quality the library got.
    int QualityOf(int width, int height, int level, std::vector<uint8_t>& picture) {
        auto codec = wavelet::Wavelet3::Create(width, height, -3, 10);
        if (!codec || !codec->HasHandle()) return -100;
        std::vector<uint8_t> output(256, 0);
        const int length = codec->Encode(picture.data(), output.data(), level, 1, 1, 7);
        EXPECT_EQ(length, static_cast<int>(kFakeFrameBytes + 4)) << width << "x" << height << " level " << level;
        EXPECT_EQ(std::vector<uint8_t>(output.begin() + kFakeFrameBytes, output.begin() + kFakeFrameBytes + 4),
                  (std::vector<uint8_t>{0x49, 0x2B, 0x76, 0x9E}));
        EXPECT_EQ(m_fake->Query("last_threshold"), 7);
        return m_fake->Query("last_quality");
    }

    std::unique_ptr<wavelettest::FakeLibrary> m_fake;
};

TEST_F(WaveletQualityTest, SizeFormulasByLevel) {
    struct Row {
        int width, height, level, quality;
    };
    const Row rows[] = {
        // height >= 320: 5 x level + 11
        {1920, 1080, 0, 11},
        {1920, 1080, 1, 16},
        {1920, 1080, 2, 21},
        {1920, 1080, 3, 26},
        {1920, 1080, 4, 31},
        {1920, 1080, 5, 36},
        {720, 576, 1, 16},
        {320, 320, 2, 21},  // narrow, but exactly 320 high
        // below 320 high, at least 640 wide: 7 x level + 9
        {640, 316, 0, 9},
        {640, 316, 1, 16},
        {640, 316, 2, 23},
        {640, 316, 3, 30},
        {640, 300, 4, 37},
        {1280, 240, 5, 44},
        // smaller: 10 x level + 15
        {636, 316, 0, 15},
        {636, 316, 1, 25},
        {636, 316, 2, 35},
        {352, 288, 3, 45},
        {176, 144, 4, 55},
        {352, 288, 5, 65},
    };
    for (const auto& row : rows) {
        auto picture = Picture(row.width, row.height);
        EXPECT_EQ(QualityOf(row.width, row.height, row.level, picture), row.quality)
            << row.width << "x" << row.height << " level " << row.level;
    }
}

TEST_F(WaveletQualityTest, InBandMarkerTakesTheRateTableAndIsWipedOut) {
    codectest::SetText(kVideoKey, "lowresolution", "1");
    struct Row {
        uint8_t row;  // second luma byte
        int level, quality;
    };
    // 640 x 300 would give 7 x level + 9 (16, 23, 30, 37, 44); the table's defaults are
    // Standard 25 35 45 55 65, High 16 26 36 46 56, Full 16 21 26 31 36.
    const Row rows[] = {
        {0, 1, 25}, {0, 5, 65}, {1, 3, 36}, {1, 5, 56}, {2, 2, 21}, {2, 4, 31},
    };
    for (const auto& row : rows) {
        auto picture = Picture(640, 300, 0xAA, row.row);
        EXPECT_EQ(QualityOf(640, 300, row.level, picture), row.quality) << int(row.row) << " level " << row.level;
        // The marker is replaced by the two bytes below it, in the picture and in what the
        // library read.
        EXPECT_EQ(picture[0], 0x31);
        EXPECT_EQ(picture[1], 0x32);
        EXPECT_EQ(m_fake->Query("last_luma0"), 0x31);
        EXPECT_EQ(m_fake->Query("last_luma1"), 0x32);
    }
}

TEST_F(WaveletQualityTest, WhatIsNotAMarkerKeepsTheSizeFormulaAndItsBytes) {
    codectest::SetText(kVideoKey, "lowresolution", "1");
    struct Row {
        uint8_t first, second;
        int level, quality;
    };
    const Row rows[] = {
        {0xAA, 0x03, 3, 30},  // row 3 ("HD") is never chosen in band
        {0xAA, 0xFF, 2, 23},
        {0xAB, 0x01, 3, 30},
        {0xA9, 0x00, 1, 16},
    };
    for (const auto& row : rows) {
        auto picture = Picture(640, 300, row.first, row.second);
        EXPECT_EQ(QualityOf(640, 300, row.level, picture), row.quality) << std::hex << int(row.first) << int(row.second);
        EXPECT_EQ(picture[0], row.first);
        EXPECT_EQ(picture[1], row.second);
        EXPECT_EQ(m_fake->Query("last_luma0"), row.first);
        EXPECT_EQ(m_fake->Query("last_luma1"), row.second);
    }
}

TEST_F(WaveletQualityTest, MarkerOutsideLevelsOneToFiveReadsNoTableEntry) {
    // The table has columns for levels 1 to 5 only: other levels keep the size formula.
    codectest::SetText(kVideoKey, "lowresolution", "1");
    const struct {
        int level, quality;
    } rows[] = {{0, 9}, {6, 51}, {-1, 2}};
    for (const auto& row : rows) {
        auto picture = Picture(640, 300, 0xAA, 0x01);
        EXPECT_EQ(QualityOf(640, 300, row.level, picture), row.quality) << row.level;
    }
}

TEST_F(WaveletQualityTest, MarkerIsIgnoredWithoutLowResolution) {
    auto picture = Picture(640, 300, 0xAA, 0x01);
    EXPECT_EQ(QualityOf(640, 300, 3, picture), 30);
    EXPECT_EQ(picture[0], 0xAA);
    EXPECT_EQ(picture[1], 0x01);
}

TEST_F(WaveletQualityTest, MarkerReadsTheStoredRate) {
    codectest::SetText(kVideoKey, "lowresolution", "1");
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\High", "2", "40");
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\Standard", "0", "3");
    auto high = Picture(640, 300, 0xAA, 0x01);
    EXPECT_EQ(QualityOf(640, 300, 3, high), 40);
    auto standard = Picture(640, 300, 0xAA, 0x00);
    EXPECT_EQ(QualityOf(640, 300, 1, standard), 3);
}

TEST_F(WaveletQualityTest, CompressorHandsItsLevelAndThresholdThrough) {
    struct Row {
        int width, height, colour, layout, level, extra;
        uint32_t magic;
        int modeWord, flags, quality;
        uint8_t version;
    };
    const Row rows[] = {
        // 4:2:0 colour: mode 10, 4 levels, 4:2:0 chroma, 0x100; key frame, three planes
        {352, 288, 1, 1, 2, 5, 0x20CAEC0D, 0x0114, 0x0001, 35, 0x9E},
        // grey: mode 11, 6 levels; key frame, one plane
        {1920, 1080, 0, 0, 4, 9, 0x20CAEC0D, 0x0106, 0x0005, 31, 0x9F},
        // 4:2:2 colour: mode 11, 4 levels (below 320 high), extra level (300 <= 320)
        {640, 300, 1, 2, 1, 0, 0x20CAEC0D, 0x010C, 0x0001, 16, 0x9F},
    };
    for (const auto& row : rows) {
        m_fake->Set("reset", 0);
        CCompressor compressor(110);
        auto picture = Picture(row.width, row.height);
        const int length = compressor.DoCompress(picture.data(), row.level, row.width, row.height, row.colour,
                                                 row.extra, 0, row.layout, 0);
        ASSERT_EQ(length, static_cast<int>(kFakeFrameBytes + 4)) << row.width;
        const uint8_t* out = compressor.GetOutputBuffer();
        EXPECT_EQ(std::vector<uint8_t>(out + kFakeFrameBytes, out + kFakeFrameBytes + 4),
                  (std::vector<uint8_t>{0x49, 0x2B, 0x76, row.version}));
        EXPECT_EQ(static_cast<uint32_t>(m_fake->Query("last_magic")), row.magic);
        EXPECT_EQ(m_fake->Query("last_mode_word"), row.modeWord) << row.width;
        EXPECT_EQ(m_fake->Query("last_flags"), row.flags) << row.width;
        EXPECT_EQ(m_fake->Query("last_quality"), row.quality) << row.width;
        EXPECT_EQ(m_fake->Query("last_threshold"), row.extra) << row.width;
    }
}

TEST_F(WaveletQualityTest, CompressorMarkerUsesTheTable) {
    codectest::SetText(kVideoKey, "lowresolution", "1");
    CCompressor compressor(110);
    auto picture = Picture(640, 300, 0xAA, 0x02);
    ASSERT_GT(compressor.DoCompress(picture.data(), 2, 640, 300, 1, 5, 1, 1, 0), 0);
    EXPECT_EQ(m_fake->Query("last_quality"), 21);  // "Full", level 2
    EXPECT_EQ(picture[0], 0x31);
    EXPECT_EQ(picture[1], 0x32);
}

}  // namespace
