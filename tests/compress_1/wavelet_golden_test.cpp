// Fixed values of the wavelet bindings, written from the layout tables.
#include "compress_1/src/wavelet/compressionrates.h"
#include "compress_1/src/wavelet/decompresswavelet35.h"
#include "compress_1/src/wavelet/wavelet3.h"
#include "compress_1/src/wavelet/wavelet71.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "compress_1/src/wavelet/wxwl3.h"
#include "wavelet_test_helpers.h"

namespace {

using codectest::CodecTest;

// Pins exact numbers for the wavelet codecs: stream headers and flags, compression rate tables,
// level choice and the frame checksum. The rate tests put text settings in place, create a codec
// or load a table, then compare both the values in memory and the settings read back afterwards.
// Settings and the library folder have to be in place before the object that reads them is built.
// Refusals are checked through the return value and, where one is expected, a count of matching
// log lines, so log wording is part of what is fixed here.
class WaveletGoldenTest : public CodecTest {};

TEST_F(WaveletGoldenTest, StreamHeaderRows35) {
    struct Row {
        int width, height, format, mode;
        std::vector<uint8_t> first12;
    };
    // Fields are little-endian: the magic, a 16-bit flag word, then 16-bit pitch, width and
    // height. In the first row 0x16, 0x01 is 0x0116 = 0x100 + 0x10 + 6 levels, and 0x38, 0x04 is
    // 1080. In the second, 0x0C is 4 levels plus 0x08 for the extra level.
    const Row rows[] = {
        // magic 0x20CAEC0D; flags: levels 6, 4:2:0 (0x10), 0x100; pitch, width, height
        {1920, 1080, -3, 10, {0x0D, 0xEC, 0xCA, 0x20, 0x16, 0x01, 0x80, 0x07, 0x80, 0x07, 0x38, 0x04}},
        // levels 4 (height below 320), extra level (288 <= 360), 4:2:2
        {720, 288, 0, 10, {0x0D, 0xEC, 0xCA, 0x20, 0x0C, 0x01, 0xD0, 0x02, 0xD0, 0x02, 0x20, 0x01}},
        {352, 288, -3, 10, {0x0D, 0xEC, 0xCA, 0x20, 0x14, 0x01, 0x60, 0x01, 0x60, 0x01, 0x20, 0x01}},
        // levels 4 (height below 320), extra level (300 <= 320), mode 11: no 4:2:0 bit
        {640, 300, -3, 11, {0x0D, 0xEC, 0xCA, 0x20, 0x0C, 0x01, 0x80, 0x02, 0x80, 0x02, 0x2C, 0x01}},
        // another mode: version byte 0
        {640, 480, 0, 5, {0x0D, 0xEC, 0xCA, 0x00, 0x05, 0x01, 0x80, 0x02, 0x80, 0x02, 0xE0, 0x01}},
    };
    for (const auto& row : rows) {
        const auto header = wavelet::MakeWavelet3StreamHeader(row.width, row.height, row.format, row.mode);
        EXPECT_EQ(std::vector<uint8_t>(header.bytes, header.bytes + 12), row.first12) << row.width << "x" << row.height;
        // The other 52 of the 64 bytes must be zero, so a field added past the height would fail
        // here.
        EXPECT_EQ(std::vector<uint8_t>(header.bytes + 12, header.bytes + 64), std::vector<uint8_t>(52, 0));
    }
}

TEST_F(WaveletGoldenTest, UnalignedSizeIsRefusedWithItsLine) {
    // 642 leaves a remainder of 2 when divided by 4. A refused size yields no object at all,
    // unlike a refusal by the library.
    EXPECT_EQ(wavelet::Wavelet3::Create(642, 480, -3, 10), nullptr);
    EXPECT_EQ(CountLines("[WAVELET][3.5] Error: Resolution is not supported 642x480"), 1);
}

TEST_F(WaveletGoldenTest, LevelsOfTheRealLibrary) {
    auto codec = wavelet::Wavelet3::Create(1920, 1080, -3, 10);
    ASSERT_TRUE(codec);
    EXPECT_TRUE(codec->HasHandle());
    EXPECT_EQ(codec->GetLevels(), 6);
    // Creation still returns an object when the library refuses the header, so a caller has to
    // test HasHandle as well as the pointer.
    auto refused = wavelet::Wavelet3::Create(640, 480, 0, 5);  // version byte 0: the library refuses it
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->HasHandle());
}

TEST_F(WaveletGoldenTest, RateTable35IsWrittenBackWithLowResolution) {
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video", "lowresolution", "1");
    // Value names count from 0, so "2" is the third column. The stored 40 must survive in the High
    // row while its neighbours take the defaults 26 and 46.
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\High", "2", "40");
    auto codec = wavelet::Wavelet3::Create(352, 288, -3, 10);
    ASSERT_TRUE(codec);
    const int expected[4][5] = {{25, 35, 45, 55, 65}, {16, 26, 40, 46, 56}, {16, 21, 26, 31, 36}, {16, 21, 26, 31, 36}};
    const char* rows[4] = {"Standard", "High", "Full", "HD"};
    for (int r = 0; r < 4; ++r) {
        properties::ReadOnlyConfig key(std::string("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\") + rows[r]);
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(codec->RateAt(r, j), expected[r][j]) << rows[r] << j;
            // The fallback of -1 is not a table value, so an entry that was never written back
            // shows up as a mismatch.
            EXPECT_EQ(key.GetInt(std::to_string(j), -1), expected[r][j]) << rows[r] << j;
        }
    }
}

TEST_F(WaveletGoldenTest, RateTable35StaysEmptyWithoutLowResolution) {
    auto codec = wavelet::Wavelet3::Create(352, 288, -3, 10);
    ASSERT_TRUE(codec);
    // With the setting absent the table is neither filled nor stored: the rate reads 0 and the
    // High key gets no value "2".
    EXPECT_EQ(codec->RateAt(1, 2), 0);
    EXPECT_FALSE(properties::ReadOnlyConfig("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\High").HasValue("2"));
}

TEST_F(WaveletGoldenTest, RateTable65DefaultsAreWrittenBack) {
    codectest::SetText("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\Full", "2", "17");
    wavelet::CompressionRates65 rates;
    // 2 and 25 bound the accepted rates, and the stored 17 lies between them, so it is kept in the
    // Full row.
    rates.Load("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\", 2, 25);
    const int expected[4][5] = {{2, 3, 6, 9, 12}, {2, 5, 9, 14, 18}, {2, 7, 17, 19, 25}, {2, 7, 13, 19, 25}};
    const char* rows[4] = {"Standard", "High", "Full", "HD"};
    for (int r = 0; r < 4; ++r) {
        properties::ReadOnlyConfig key(std::string("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\") + rows[r]);
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(rates.Rate(r, j), expected[r][j]) << rows[r] << j;
            EXPECT_EQ(key.GetInt(std::to_string(j), -1), expected[r][j]) << rows[r] << j;
        }
    }
    // Levels count from 1 and columns from 0, so level 3 reads column 2, the stored 17. Levels 0
    // and 6 fall outside the five columns and give 8, a number found nowhere in the table.
    EXPECT_EQ(rates.RateFor(704, 576, 3), 17);  // "Full" row, level 3
    EXPECT_EQ(rates.RateFor(704, 576, 0), 8);
    EXPECT_EQ(rates.RateFor(704, 576, 6), 8);
}

TEST_F(WaveletGoldenTest, RateTable71KeepsValuesInRangeOnly) {
    const std::string full = "SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\Dovetail7.1\\Full";
    codectest::SetText(full, "0", "60");
    codectest::SetText(full, "1", "50");
    wavelet::CompressionRates71 rates;
    // The upper bound is inclusive: with limits 2 and 50, the stored 50 stays and 60 is replaced.
    rates.Load("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\Dovetail7.1\\", 2, 50);
    EXPECT_EQ(rates.Rate(2, 0), 2);   // 60 is out of range: the default, written back
    EXPECT_EQ(rates.Rate(2, 1), 50);  // kept, not rewritten
    properties::ReadOnlyConfig key(full);
    EXPECT_EQ(key.GetInt("0", -1), 2);
    EXPECT_EQ(key.GetInt("1", -1), 50);
    EXPECT_EQ(key.GetInt("4", -1), 5);
    EXPECT_EQ(properties::ReadOnlyConfig("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\Dovetail7.1\\HD").GetInt("1", -1), 15);
    EXPECT_EQ(rates.RateFor(1280, 720, 2), 15);  // "HD"
    // Height counts as well as width: 704 x 288 takes the High row. Had it taken the Full row,
    // level 2 would have returned the stored 50.
    EXPECT_EQ(rates.RateFor(704, 288, 2), 4);    // "High"
    EXPECT_EQ(rates.RateFor(352, 288, 2), 3);    // "Standard"
    // Level 9 has no column, so a fixed 20 comes back instead of a table entry.
    EXPECT_EQ(rates.RateFor(352, 288, 9), 20);
}

TEST_F(WaveletGoldenTest, ExtractionLevels) {
    struct Row {
        int requested, width, levels, level;
    };
    // With 6 levels, half of 1920 gives 6, exactly a quarter gives 5, and the narrower 320 and 100
    // both give 4. A request of 0, or one above half the width, such as 1000 against 960 or 600
    // against 352, gives 0.
    const Row rows[] = {{960, 1920, 6, 6}, {480, 1920, 6, 5}, {320, 1920, 6, 4}, {100, 1920, 6, 4},
                        {1000, 1920, 6, 0}, {0, 1920, 6, 0},  {1920, 1920, 6, 0}, {600, 704, 5, 0},
                        {300, 704, 5, 5}};
    for (const auto& row : rows)
        EXPECT_EQ(CDecompressWavelet35::ExtractionLevel(row.requested, row.width, row.levels), row.level)
            << row.requested << " of " << row.width;
}

TEST_F(WaveletGoldenTest, ScaleLevelForWidth) {
    // The result counts halvings that still leave at least the requested width. For 700, 1920
    // halves to 960 but 480 would be too narrow, so the answer is 1; for 100, 704 goes to 176 and
    // stops before 88. A request of 0 or one wider than the picture gives 0.
    const int rows[][3] = {{1920, 480, 2}, {1920, 700, 1}, {1920, 1920, 0}, {1920, 0, 0}, {704, 100, 2}, {1920, 2000, 0}};
    for (const auto& row : rows) EXPECT_EQ(wavelet::ScaleLevelForWidth(row[0], row[1]), row[2]) << row[0] << "/" << row[1];
}

TEST_F(WaveletGoldenTest, HeaderFlags65And71) {
    // The low digit holds the levels: 0x815 is 0x800 + 0x10 for format -3 + 5 levels. At width
    // 352, going from 240 to 200 high drops the levels from 4 to 3.
    EXPECT_EQ(wavelet::WxWl3::StreamFlags(640, 480, -3), 0x815u);
    EXPECT_EQ(wavelet::WxWl3::StreamFlags(320, 240, 0), 0x804u);
    EXPECT_EQ(wavelet::WxWl3::StreamFlags(352, 240, 0), 0x804u);
    EXPECT_EQ(wavelet::WxWl3::StreamFlags(352, 200, 0), 0x803u);
    // With format -3 the first argument selects between 0x20 and 0x10; the third adds 0x100.
    EXPECT_EQ(wavelet::Wavelet71::StreamFlags(0, -3, 0), 0x824u);
    EXPECT_EQ(wavelet::Wavelet71::StreamFlags(1, -3, 0), 0x814u);
    EXPECT_EQ(wavelet::Wavelet71::StreamFlags(1, 0, 0), 0x804u);
    EXPECT_EQ(wavelet::Wavelet71::StreamFlags(1, 0, 1), 0x904u);

    wavelet::SetLibraryFolder(wavelettest::FakeKelplibFolder());
    wavelet::WxWl3 codec(640, 480, -3);
    // The folder is reset before the assertion, because a failing ASSERT_TRUE leaves the test at
    // once and would skip a later reset.
    wavelet::SetLibraryFolder("");
    ASSERT_TRUE(codec.HasHeader());
    // The flags 0x00000815 sit at byte 24 in little-endian order, followed by 16-bit width 0x0280
    // = 640 and height 0x01E0 = 480.
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0,
                                           0,    0,    0,    0,    0,    0,    0x15, 0x08, 0x00, 0x00, 0x80, 0x02, 0xE0, 0x01,
                                           0,    0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(codec.StreamHeader(), codec.StreamHeader() + 36), expected);
    EXPECT_EQ(codec.GetLevels(), 5);
    EXPECT_EQ(CountLines("[WXWL] stream header flags (0x00000815)"), 1);
}

// Frames of words: guard, length in bytes, checksum, then data words from word 6 on.
std::vector<uint8_t> FrameOfWords(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    // The words are copied in the machine's own byte order, so the rows can be written as plain
    // numbers.
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST_F(WaveletGoldenTest, CheckCrcRows) {
    struct Row {
        std::vector<uint32_t> words;
        int result;
        const char* line;
    };
    // The length word is in bytes while the log counts words: 28 is 7 words, the shortest accepted
    // here, since 24 leaves no data word after the six header words. The row with 64 claims 16
    // words but supplies 7.
    const Row rows[] = {
        // 7 words, one data word 0x01000001: the sum 0x01000001
        {{0xFFFFFFFF, 28, 0x01000001, 0, 0, 0, 0x01000001}, 1, nullptr},
        {{0xFFFFFFFE, 28, 0x01000001, 0, 0, 0, 0x01000001}, 0, "CheckCRC: GUARD(0xFFFFFFFE) section missed."},
        {{0xFFFFFFFF, 24, 0, 0, 0, 0}, 0, "CheckCRC: frameSize(6) < HeadOffset(6)"},
        {{0xFFFFFFFF, 28, 0x01000002, 0, 0, 0, 0x01000001}, 0, "CheckCRC: bad crc"},
        // the sum wraps and loses bit 31: 0x80000000 + 0x80000001 -> 1
        {{0xFFFFFFFF, 32, 0x00000001, 0, 0, 0, 0x80000000, 0x80000001}, 1, nullptr},
        // a checksum word with bit 31 set never matches
        {{0xFFFFFFFF, 32, 0x80000001, 0, 0, 0, 0x80000000, 0x80000001}, 0, "CheckCRC: bad crc"},
        // the length word claims more than the bytes given
        {{0xFFFFFFFF, 64, 0, 0, 0, 0, 0}, 0, "beyond the payload"},
        {{0xFFFFFFFF, (300001u << 2), 0, 0, 0, 0, 0}, 0, "CheckCRC: frameSize(300001) > 300000"},
    };
    for (const auto& row : rows) {
        // Two rows expect the same "bad crc" line, so without clearing the log the second would
        // count 2.
        ClearLog();
        const auto frame = FrameOfWords(row.words);
        EXPECT_EQ(wavelet::CheckCRC(frame.data(), static_cast<uint32_t>(frame.size())), row.result);
        // Accepted frames carry no expected line; for them only the result is compared.
        if (row.line) {
            EXPECT_EQ(CountLines(row.line), 1) << row.line;
        }
    }
}

}  // namespace
