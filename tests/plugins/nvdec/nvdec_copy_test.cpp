// The chroma split on the CPU reference and the system-memory copies, checked against ffmpeg's
// own conversions of the same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compress_1/src/contract/planehelpers.h"
#include "plugin_harness.h"
#include "plugins/nvdec/nvencdecoder.h"
#include "plugins/nvdec/semiplanar_to_planar.h"
#include "temp_folder.h"

namespace {

// Checks, without a GPU, how decoded chroma reaches planar YUV420: through the CPU reference of
// the kernel and through the system-memory copy. The kernel tests fill a source with computed
// bytes and compare the result with planehelpers or with an index formula. The ffmpeg tests make
// one 1920x1080 picture, convert it once with ffmpeg and once with NvencDecoder::CopyToPlanar, and
// compare the packed planes. Raw files pass between the two through the fixture's temporary
// folder.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes through the shell and is true only for exit status 0. The arguments are pasted in as they
// are, so a path with spaces would be split.
bool Ffmpeg(const std::string& arguments) {
    return std::system(("ffmpeg -nostdin -v error -y " + arguments).c_str()) == 0;
}

TEST(NvdecKernelTest, ChromaOf1080pLaunchesThirtyByOneThirtyFiveAndSplitsUAndV) {
    // The width counts bytes, 960 U and V pairs, and 540 is the chroma height of 1080p. 1920 = 30
    // * 64 and 540 = 135 * 4, so no block is partial here.
    const auto shape = nvdec::SemiplanarLaunchShape(1920, 540);
    EXPECT_EQ(shape.gridX, 30u);
    EXPECT_EQ(shape.gridY, 135u);
    EXPECT_EQ(shape.blockX, 64u);
    EXPECT_EQ(shape.blockY, 4u);
    // Wider than the 1920 bytes in use, so each row ends in 128 bytes that must not reach the
    // output.
    const int pitch = 2048;
    std::vector<uint8_t> source(static_cast<size_t>(pitch) * 540);
    // i * 7 alone repeats every 256 bytes and would make all rows equal at this pitch. i >> 11 is
    // the row number, so a read from a wrong row shows.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    std::vector<uint8_t> out(1920 * 540 + 1, 0x5A);  // one guard byte past the V plane
    nvdec::ConvertSemiplanarToPlanarCpu(source.data(), pitch, out.data(), 1920, 1920, 540);
    std::vector<uint8_t> u(960 * 540), v(960 * 540);
    planehelpers::SplitNv12Chroma(u.data(), v.data(), 960, source.data(), pitch, 960, 540);
    EXPECT_TRUE(std::equal(u.begin(), u.end(), out.begin()));
    EXPECT_TRUE(std::equal(v.begin(), v.end(), out.begin() + 960 * 540));
    EXPECT_EQ(out.back(), 0x5A);
}

TEST(NvdecKernelTest, PartialBlocksAndEmptySizes) {
    // 70 x 5 leaves the last block across and down partly outside; its threads must do nothing.
    const int w = 70, h = 5;
    std::vector<uint8_t> source(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(w * h + 8, 0xEE);
    nvdec::ConvertSemiplanarToPlanarCpu(source.data(), w, out.data(), w, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Even columns are U and fill the first 35 * 5 = 175 bytes; odd ones are V and follow.
            // For x = 3, y = 1 the source index is 73, so the byte lands at 175 + 36 = 211.
            const size_t at = (x % 2 ? (w / 2) * h : 0) + (y * w + x) / 2;
            EXPECT_EQ(out[at], source[y * w + x]) << x << "," << y;
        }
    for (int i = w * h; i < w * h + 8; ++i) EXPECT_EQ(out[i], 0xEE);
    // A width of 0 and a height of 0 are both accepted and write nothing.
    std::vector<uint8_t> untouched(16, 0x11);
    nvdec::ConvertSemiplanarToPlanarCpu(source.data(), w, untouched.data(), 0, 0, 4);
    nvdec::ConvertSemiplanarToPlanarCpu(source.data(), w, untouched.data(), w, w, 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0x11));
}

class NvdecFfmpegTest : public ::testing::Test {
protected:
    // The picture's planes, packed, as ffmpeg writes yuv420p.
    static std::vector<uint8_t> Planes(plugintest::FakePlanarBuffer& p, int w, int h) {
        auto all = p.Rows(0, w, h);
        for (int plane = 1; plane < 3; ++plane) {
            auto c = p.Rows(plane, w / 2, h / 2);
            all.insert(all.end(), c.begin(), c.end());
        }
        return all;
    }
    static plugintest::FakePlanarBuffer* Picture(int w, int h, int* live) {
        const uint32_t sizes[3] = {uint32_t(w * h), uint32_t(w * h / 4), uint32_t(w * h / 4)};
        const uint32_t pitches[3] = {uint32_t(w), uint32_t(w / 2), uint32_t(w / 2)};
        return new plugintest::FakePlanarBuffer("YUV420", sizes, pitches, 0, w, h, live);
    }
    TempFolder m_dir;
};

TEST_F(NvdecFfmpegTest, Nv12CopyIsByteEqualToFfmpeg) {
    const std::string nv12 = m_dir / "f.nv12", ref = m_dir / "ref.yuv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=1920x1080 -frames:v 1 -f rawvideo -pix_fmt nv12 " + nv12));
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt nv12 -s 1920x1080 -i " + nv12 + " -f rawvideo -pix_fmt yuv420p " + ref));
    const auto frame = ReadAll(nv12);
    // 1920 * 1080 * 3 / 2. ReadAll gives an empty vector for a file it can't open, so this also
    // stops the test before CopyToPlanar reads through the bare pointer.
    ASSERT_EQ(frame.size(), 3110400u);
    int live = 0;
    auto* picture = Picture(1920, 1080, &live);
    nvdec::FrameShape shape;
    shape.width = shape.evenWidth = 1920;
    shape.lumaHeight = 1080;
    shape.chromaHeight = 540;
    // One chroma plane stands for interleaved U and V: 540 rows of 1920 bytes right after the
    // luma, as in the nv12 file.
    shape.chromaPlanes = 1;
    nvdec::NvencDecoder::CopyToPlanar(*picture, frame.data(), shape);
    EXPECT_TRUE(Planes(*picture, 1920, 1080) == ReadAll(ref));
    picture->Release();
}

TEST_F(NvdecFfmpegTest, FourFourFourToFourTwoZeroIsAtLeastFortyDecibels) {
    const std::string yuv444 = m_dir / "f.yuv444", ref = m_dir / "ref.yuv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=s=1920x1080 -frames:v 1 -f rawvideo -pix_fmt yuv444p " + yuv444));
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt yuv444p -s 1920x1080 -i " + yuv444 + " -f rawvideo -pix_fmt yuv420p " + ref));
    const auto frame = ReadAll(yuv444);
    ASSERT_EQ(frame.size(), 1920u * 1080u * 3u);
    int live = 0;
    auto* picture = Picture(1920, 1080, &live);
    nvdec::FrameShape shape;
    shape.width = shape.evenWidth = 1920;
    // Here U and V are separate planes at full height, and the copy has to bring each 2x2 group
    // down to one sample.
    shape.lumaHeight = shape.chromaHeight = 1080;
    shape.chromaPlanes = 2;
    shape.outputFormat = 2;
    nvdec::NvencDecoder::CopyToPlanar(*picture, frame.data(), shape);
    const auto ours = Planes(*picture, 1920, 1080);
    const auto theirs = ReadAll(ref);
    ASSERT_EQ(ours.size(), theirs.size());
    double squared = 0;
    for (size_t i = 0; i < ours.size(); ++i) squared += double(ours[i] - theirs[i]) * double(ours[i] - theirs[i]);
    // Signal-to-noise ratio over all three planes together. 40 dB allows a mean squared error of
    // about 6.5 (65025 / 10000), because ffmpeg's scaler need not weight or round chroma in the
    // same way. Equal pictures get 99, which avoids a division by zero.
    const double psnr = squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * ours.size() / squared);
    EXPECT_GE(psnr, 40.0);
    picture->Release();
}

}  // namespace
