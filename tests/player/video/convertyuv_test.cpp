/*
 * Checks the conversion of YUV 4:2:0 planes to 32-bit BGRA rows against ffmpeg, against a table of
 * known colours, on odd and tiny sizes, and on bad arguments. Pictures are flat vectors with luma
 * first, then Cb, then Cr, which Convert cuts into plane pointers and strides. The ffmpeg
 * comparison tolerates small rounding differences; the colour table ties results to fixed numbers
 * and runs without ffmpeg. The last two tests call the converter directly, because they need
 * planes or pitches that Convert would not produce.
 */
#include "player/src/video/convertyuv.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "temp_folder.h"

namespace {

// A 4:2:0 picture with gradients, noise and the extremes of every plane.
std::vector<uint8_t> TestPicture(int w, int h) {
    // Exact for even sizes: 64 x 48 gives 3072 luma + 768 Cb + 768 Cr = 4608 bytes.
    std::vector<uint8_t> yuv(static_cast<std::size_t>(w) * h * 3 / 2);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bit 16 up.
        return static_cast<uint8_t>(seed >> 16);
    };
    uint8_t* y = yuv.data();
    uint8_t* cb = y + w * h;
    uint8_t* cr = cb + (w / 2) * (h / 2);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Luma bands run across the picture and chroma bands down it, so each luma pattern
            // meets each chroma pattern. Dividing by w - 1 ends the ramp at exactly 255 and needs
            // w above 1.
            const int band = (r * 4) / h;
            y[r * w + c] = band == 0 ? static_cast<uint8_t>(c * 255 / (w - 1)) : band == 1 ? next() : band == 2 ? 0 : 255;
        }
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            const int band = (c * 4) / (w / 2);
            // Cb and Cr take opposite extremes and ramps, which pushes the colour sums past both
            // ends of a byte. The divisor needs h of at least 4; for h = 48 it is 23, and the last
            // row gets Cb 255 and Cr 0.
            cb[r * (w / 2) + c] = band == 0 ? next() : band == 1 ? 0 : band == 2 ? 255 : static_cast<uint8_t>(r * 255 / (h / 2 - 1));
            cr[r * (w / 2) + c] = band == 0 ? next() : band == 1 ? 255 : band == 2 ? 0 : static_cast<uint8_t>(255 - r * 255 / (h / 2 - 1));
        }
    return yuv;
}

std::vector<uint8_t> Convert(const std::vector<uint8_t>& yuv, int w, int h) {
    const uint8_t* planes[3] = {yuv.data(), yuv.data() + w * h, yuv.data() + w * h + (w / 2) * (h / 2)};
    const int strides[3] = {w, w / 2, w / 2};
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 4);
    filters::ConvertYuv(planes, strides, w, h, rgb.data(), w * 4);
    return rgb;
}

class ConvertYuvAgainstFfmpeg : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ConvertYuvAgainstFfmpeg, WithinThreeAndOneOnAverage) {
    if (program_run::QuietShell("command -v ffmpeg") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const auto [w, h] = GetParam();
    TempFolder folder("convertyuv");
    const std::vector<uint8_t> yuv = TestPicture(w, h);
    std::ofstream(folder / "in.yuv", std::ios::binary).write(reinterpret_cast<const char*>(yuv.data()), yuv.size());
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string command = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -i " +
                                program_run::Quote(folder / "in.yuv") + " -f rawvideo -pix_fmt bgra -";
    int status = 0;
    const std::string expected = program_run::Output(command, &status);
    ASSERT_EQ(status, 0) << command;
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(w) * h * 4);
    const std::vector<uint8_t> got = Convert(yuv, w, h);
    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(got[i], 255) << "alpha at pixel " << i / 4;
            continue;
        }
        // Plain char may be signed: without the cast an expected 255 could read as -1.
        const int d = std::abs(static_cast<int>(got[i]) - static_cast<uint8_t>(expected[i]));
        worst = std::max(worst, d);
        sum += d;
    }
    // Alpha is not in the sum, so three of four bytes count: 9216 of 12288 at 64 x 48.
    const double mean = sum / (static_cast<double>(got.size()) * 3 / 4);
    EXPECT_LE(worst, 3);
    EXPECT_LE(mean, 1.0);
    std::printf("%dx%d: max %d, mean %.3f\n", w, h, worst, mean);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertYuvAgainstFfmpeg,
                         ::testing::Values(std::make_pair(64, 48), std::make_pair(1920, 1080)),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// Hand-computed BT.601 video-range values.
TEST(ConvertYuv, KnownColours) {
    // For Y 81 and Cr 240, red is 65 * 255 / 219 + 112 * 1.596, about 254.4. The last two rows
    // have luma outside 16 to 235 and must clamp to 0 and 255.
    const struct {
        uint8_t y, cb, cr;
        uint8_t b, g, r;
    } rows[] = {
        {16, 128, 128, 0, 0, 0},      {235, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 0, 0, 254},     {145, 54, 34, 1, 255, 0},       {41, 240, 110, 255, 0, 0},
        {0, 128, 128, 0, 0, 0},       {255, 128, 128, 255, 255, 255},
    };
    for (const auto& row : rows) {
        // 18 x 2: the SIMD lanes and the scalar tail both.
        std::vector<uint8_t> yuv(18 * 2 + 2 * 9, 0);
        std::fill(yuv.begin(), yuv.begin() + 36, row.y);
        std::fill(yuv.begin() + 36, yuv.begin() + 45, row.cb);
        std::fill(yuv.begin() + 45, yuv.end(), row.cr);
        const std::vector<uint8_t> rgb = Convert(yuv, 18, 2);
        // Pixels 15 and 16 straddle column 16, 17 and 18 the change of row, and 35 is the last
        // one.
        for (int p : {0, 15, 16, 17, 18, 35}) {
            EXPECT_NEAR(rgb[p * 4 + 0], row.b, 1) << int(row.y) << "," << int(row.cb) << "," << int(row.cr) << " pixel " << p;
            EXPECT_NEAR(rgb[p * 4 + 1], row.g, 1) << int(row.y) << " pixel " << p;
            EXPECT_NEAR(rgb[p * 4 + 2], row.r, 1) << int(row.y) << " pixel " << p;
            EXPECT_EQ(rgb[p * 4 + 3], 255);
            EXPECT_EQ(rgb[p * 4 + 0], rgb[0]);  // the lanes and the tail agree
            EXPECT_EQ(rgb[p * 4 + 1], rgb[1]);
            EXPECT_EQ(rgb[p * 4 + 2], rgb[2]);
        }
    }
}

// Odd sizes read no chroma beyond (w/2) x (h/2); one-pixel pictures have none and come out grey.
TEST(ConvertYuv, OddAndTinySizesStayInsideTheirPlanes) {
    const struct {
        int w, h;
    } rows[] = {{1, 1}, {1, 7}, {7, 1}, {17, 5}, {33, 3}, {2, 2}};
    for (const auto& row : rows) {
        // Both halves round down: 17 x 5 has 8 x 2 chroma bytes, 7 x 1 has none. The vectors below
        // still get one byte, since data() of an empty vector may be null and a null plane is an
        // error.
        const int cw = row.w / 2, ch = row.h / 2;
        std::vector<uint8_t> y(row.w * row.h, 126);
        // Exact-size chroma planes: ASan reports any read past them.
        std::vector<uint8_t> cb(std::max(1, cw * ch) , 128), cr(std::max(1, cw * ch), 128);
        const uint8_t* planes[3] = {y.data(), cb.data(), cr.data()};
        const int strides[3] = {row.w, cw, cw};
        std::vector<uint8_t> rgb(row.w * row.h * 4);
        filters::ConvertYuv(planes, strides, row.w, row.h, rgb.data(), row.w * 4);
        for (int i = 0; i < row.w * row.h; ++i) EXPECT_EQ(rgb[i * 4], 128) << row.w << "x" << row.h;
    }
}

TEST(ConvertYuv, MissingPlaneOrBufferThrows) {
    uint8_t bytes[64] = {};
    const uint8_t* noChroma[3] = {bytes, nullptr, bytes};
    const int strides[3] = {4, 2, 2};
    uint8_t out[64];
    EXPECT_THROW(filters::ConvertYuv(noChroma, strides, 4, 4, out, 16), std::runtime_error);
    const uint8_t* planes[3] = {bytes, bytes, bytes};
    EXPECT_THROW(filters::ConvertYuv(planes, strides, 4, 4, nullptr, 16), std::runtime_error);
    EXPECT_THROW(filters::ConvertYuv(planes, strides, 0, 4, out, 16), std::runtime_error);
    try {
        // A pitch of 8 cannot hold a row of 4 pixels, which takes 16 bytes. The try block is there
        // because EXPECT_THROW checks the type but not the text.
        filters::ConvertYuv(planes, strides, 4, 4, out, 8);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error converting YUV to RGB");
    }
}

}  // namespace
