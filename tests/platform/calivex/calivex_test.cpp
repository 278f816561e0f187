// The lens-circle finder on pictures whose truth is known: a noisy disc made by ffmpeg, drawn
// circles, and pictures with no circle at all.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/calivex/calivex.h"
#include "program_run.h"
#include "temp_folder.h"

namespace {

// The rows lie one after another without padding, so the width is also the distance from one row
// to the next and bytes holds width * height values.
struct Grey {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// The starting values of -1 lie outside what a found circle in these tests can give, so an output
// the finder never wrote can be told from one it did.
struct Result {
    double cx = -1, cy = -1, r = -1;
    int status = -1;
};

// The width goes in twice, the second time as the row stride, because the rows are packed. On
// success cx and cy come back as fractions of the width and height, while r is in pixels.
Result Calibrate(const Grey& g) {
    Result res;
    DoCalivex(g.width, g.height, g.width, 0, g.bytes.data(), &res.cx, &res.cy, &res.r, &res.status);
    return res;
}

// One factor is widened before the multiplication, so the size is worked out in size_t and not in
// int.
Grey Fill(int w, int h, uint8_t value) { return Grey{w, h, std::vector<uint8_t>(std::size_t(w) * h, value)}; }

// A filled disc drawn by the pixel-centre rule.
Grey Disc(int w, int h, double cx, double cy, double r) {
    Grey g = Fill(w, h, 10);
    // A pixel belongs to the disc when its centre does. With cx = 960 and r = 540, column 420 has
    // its centre 539.5 away and is bright, column 419 is 540.5 away and stays dark, so the edge
    // falls on the true radius.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) g.bytes[std::size_t(y) * w + x] = 220;
    return g;
}

// A grey picture rendered by ffmpeg from a lavfi graph.
Grey FromFfmpeg(const TempFolder& folder, const std::string& graph, int w, int h) {
    const std::string out = folder / "grey.raw";
    const std::string command = "ffmpeg -v error -y -f lavfi -i " + program_run::Quote(graph) +
                                " -frames:v 1 -f rawvideo -pix_fmt gray " + program_run::Quote(out);
    // These are EXPECT checks because a function that returns a value cannot use ASSERT. The test
    // goes on after a failure here, already marked as failed.
    EXPECT_EQ(program_run::Shell(command), 0) << command;
    std::ifstream in(out, std::ios::binary);
    Grey g{w, h, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
    EXPECT_EQ(g.bytes.size(), std::size_t(w) * h);
    // After a short or missing output the buffer is still brought to full size, so the finder
    // never reads past its end.
    g.bytes.resize(std::size_t(w) * h);
    return g;
}

class CalivexTest : public ::testing::Test {
protected:
    // The switch is not part of the fixture and would outlast the test that turns it off, so it is
    // turned back on after each test, also when an assertion ended the test early.
    void TearDown() override { calivex::testing::SetAvailable(true); }
};

TEST_F(CalivexTest, FindsANoisyDiscMadeByFfmpeg) {
    if (program_run::QuietShell("ffmpeg -version") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder folder;
    // A bright disc at (330, 236), r = 200, on a dark ground, both under strong temporal noise.
    const Grey g = FromFfmpeg(folder,
                              "color=c=black:s=640x480,format=gray,"
                              "geq=lum='if(lte(hypot(X-330,Y-236),200),190,40)',noise=alls=40:allf=t",
                              640, 480);
    const Result res = Calibrate(g);
    ASSERT_EQ(res.status, calivex::kOk);
    // The centre is scaled back to pixels before the comparison: 330 of 640 is 0.515625 as a
    // fraction. The radius needs no scaling.
    EXPECT_NEAR(res.cx * 640, 330, 1.0);
    EXPECT_NEAR(res.cy * 480, 236, 1.0);
    EXPECT_NEAR(res.r, 200, 1.0);
}

TEST_F(CalivexTest, FindsDrawnCirclesInFractionsAndPixels) {
    struct Row {
        int w, h;
        double cx, cy, r;
    };
    // The first circle touches the top and bottom edges. The last one, r = 700, runs off all four
    // sides: the corners lie about 734 from the centre, so only short arcs near them remain to be
    // fitted.
    for (const Row& row : {Row{1920, 1080, 960, 540, 540}, Row{800, 800, 390.5, 410, 300}, Row{640, 480, 300, 250, 150},
                           Row{1280, 720, 640, 360, 700}}) {
        SCOPED_TRACE(::testing::Message() << row.w << "x" << row.h << " r " << row.r);
        const Result res = Calibrate(Disc(row.w, row.h, row.cx, row.cy, row.r));
        ASSERT_EQ(res.status, calivex::kOk);
        EXPECT_NEAR(res.cx * row.w, row.cx, 0.5);
        EXPECT_NEAR(res.cy * row.h, row.cy, 0.5);
        EXPECT_NEAR(res.r, row.r, 1.0);
    }
}

TEST_F(CalivexTest, PicturesWithoutACircleFail) {
    Grey noise = Fill(640, 480, 0);
    // The arithmetic wraps at 32 bits and the seed is fixed, so the noise is the same in every
    // run. The top byte is taken because the low bits of such a sequence repeat after a short
    // period.
    uint32_t seed = 12345;
    for (uint8_t& b : noise.bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    // The square is 280 pixels wide and centred at (320, 240), so it has clear edges all round,
    // and only the quality of the fit can rule it out.
    Grey square = Fill(640, 480, 10);
    for (int y = 100; y < 380; ++y)
        for (int x = 180; x < 460; ++x) square.bytes[std::size_t(y) * 640 + x] = 230;
    struct Row {
        const char* name;
        Grey picture;
        int status;
    };
    // Each row pins the stage that gives up: flat pictures have no edges to collect, noise and the
    // square have edges that fit no circle, and the tiny disc is a true circle whose radius of 40
    // is refused.
    const Row rows[] = {
        {"black", Fill(640, 480, 0), calivex::kTooFewPoints},
        {"white", Fill(640, 480, 255), calivex::kTooFewPoints},
        {"noise", noise, calivex::kPoorFit},
        {"square", square, calivex::kPoorFit},
        {"tiny disc", Disc(640, 480, 320, 240, 40), calivex::kRadiusOutOfRange},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result res = Calibrate(row.picture);
        EXPECT_EQ(res.status, row.status);
        // A failed call leaves the outputs alone.
        EXPECT_EQ(res.cx, -1);
        EXPECT_EQ(res.r, -1);
    }
}

TEST_F(CalivexTest, BadArgumentsAndTheSwitchedOffBuildFail) {
    // One good disc serves all the calls, so a failure can come only from the argument changed: a
    // stride of 100 below the width of 320, a fourth argument of 1, or a null picture.
    const Grey disc = Disc(320, 240, 160, 120, 100);
    double cx = 0, cy = 0, r = 0;
    int status = -1;
    DoCalivex(320, 240, 100, 0, disc.bytes.data(), &cx, &cy, &r, &status);
    EXPECT_EQ(status, calivex::kBadArguments);
    DoCalivex(320, 240, 320, 1, disc.bytes.data(), &cx, &cy, &r, &status);
    EXPECT_EQ(status, calivex::kBadArguments);
    DoCalivex(320, 240, 320, 0, nullptr, &cx, &cy, &r, &status);
    EXPECT_EQ(status, calivex::kBadArguments);
    // With every argument right the same disc is found, which shows that the failures above were
    // not due to the picture. The identical call is then repeated with the finder switched off.
    DoCalivex(320, 240, 320, 0, disc.bytes.data(), &cx, &cy, &r, &status);
    EXPECT_EQ(status, calivex::kOk);
    calivex::testing::SetAvailable(false);
    DoCalivex(320, 240, 320, 0, disc.bytes.data(), &cx, &cy, &r, &status);
    EXPECT_EQ(status, calivex::kUnavailable);
}

}  // namespace
