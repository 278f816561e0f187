// dewarp-demo against ffmpeg: a fisheye picture made by v360 from an equirectangular pattern, the
// PTZ view drawn by the demo on the software Direct3D 9 device, and the same view made by v360 from
// the same fisheye, compared with ffmpeg's psnr filter. The expectation never comes from our code.
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "program_run.h"
#include "temp_folder.h"

namespace {

using program_run::Quote;

constexpr int kWidth = 1280, kHeight = 720;

class DewarpDemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program_run::HavePrograms({"dewarp-demo"})) GTEST_SKIP() << "dewarp-demo is not built";
        if (program_run::QuietShell("ffmpeg -version") != 0) GTEST_SKIP() << "ffmpeg is not installed";
        // Red grows eastwards, green southwards, and a blob pattern gives every region detail.
        const std::string pattern =
            "color=c=black:s=2048x1024,format=rgb24,"
            "geq=r='X/8':g='Y/4':b='128+100*sin(X/16)*sin(Y/16)'";
        m_fisheye = m_folder / "fisheye.png";
        ASSERT_EQ(program_run::QuietShell("ffmpeg -v error -y -f lavfi -i " + Quote(pattern) +
                                          " -frames:v 1 -vf v360=input=e:output=fisheye:w=1024:h=1024 " +
                                          Quote(m_fisheye)),
                  0);
    }

    std::string Demo(const std::string& args, const std::string& out, int* status) {
        return program_run::Output(Quote(program_run::BinDir() + "/dewarp-demo") + " " + Quote(m_fisheye) + " " + args +
                                       " --out " + Quote(out) + " 2>/dev/null",
                                   status);
    }

    // ffmpeg's PSNR (average over the three planes) of two pictures.
    double Psnr(const std::string& a, const std::string& b) {
        const std::string text = program_run::Output("ffmpeg -v info -i " + Quote(a) + " -i " + Quote(b) +
                                                     " -lavfi psnr -f null - 2>&1");
        std::smatch match;
        if (!std::regex_search(text, match, std::regex("average:([0-9.]+|inf)"))) {
            ADD_FAILURE() << text;
            return 0;
        }
        return match[1] == "inf" ? 1000 : std::stod(match[1]);
    }

    TempFolder m_folder{"dewarp-demo"};
    std::string m_fisheye;
};

TEST_F(DewarpDemoTest, PtzViewsMatchFfmpegsFlatProjection) {
    struct Row {
        double zoom, pan, tilt;
    };
    // Views inside the half sphere: beyond its rim the lens shows nothing, while v360 reads the
    // corners of the square picture.
    for (const Row& row : {Row{2, 0, 0}, Row{3, 30, 20}, Row{2, -25, -15}}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << row.zoom << " pan " << row.pan << " tilt " << row.tilt);
        const double hFov = 180 / std::max(1.5, row.zoom);
        const double vFov = 2 * std::atan(std::tan(hFov / 2 * M_PI / 180) * kHeight / kWidth) * 180 / M_PI;
        const std::string ours = m_folder / "ours.png", golden = m_folder / "golden.png";
        char args[160];
        std::snprintf(args, sizeof args, "--lens 1 --view ptz --zoom %g --pan %g --tilt %g --size %dx%d", row.zoom,
                      row.pan, row.tilt, kWidth, kHeight);
        int status = -1;
        const std::string said = Demo(args, ours, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        // The lens circle came from the brightness scan: the square picture's circle fills it.
        EXPECT_NE(said.find("lens circle: centre 0.5000,0.5000 radius 0.5000,0.5000"), std::string::npos) << said;
        char filter[256];
        std::snprintf(filter, sizeof filter,
                      "v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=%.6f:v_fov=%.6f:w=%d:h=%d:"
                      "yaw=%g:pitch=%g",
                      hFov, vFov, kWidth, kHeight, row.pan, row.tilt);
        ASSERT_EQ(program_run::QuietShell("ffmpeg -v error -y -i " + Quote(m_fisheye) + " -vf " + Quote(filter) + " " +
                                          Quote(golden)),
                  0);
        EXPECT_GE(Psnr(ours, golden), 25.0);
    }
}

TEST_F(DewarpDemoTest, PerimeterViewsFillTheirPanorama) {
    // A wall panorama is 8:3 in the middle of the frame, black above and below; a ceiling one
    // repeats sideways over the whole width.
    for (const char* pos : {"1", "0"}) {
        SCOPED_TRACE(pos);
        const std::string ours = m_folder / "perimeter.png";
        int status = -1;
        Demo(std::string("--lens 1 --view perimeter --zoom 1 --pos ") + pos + " --size 1280x720", ours, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Mean brightness of a row in the middle and one at the top, read by ffmpeg.
        auto rowMean = [&](int y) {
            const std::string text = program_run::Output(
                "ffmpeg -v error -i " + Quote(ours) + " -vf crop=1280:1:0:" + std::to_string(y) +
                ",scale=1:1:flags=area -f rawvideo -pix_fmt gray -");
            return text.empty() ? -1 : int(static_cast<unsigned char>(text[0]));
        };
        EXPECT_GT(rowMean(360), 30);
        if (std::string(pos) == "1") {
            EXPECT_EQ(rowMean(10), 0);  // 1280x480 panorama: black from 0 to 119
        }
    }
}

TEST_F(DewarpDemoTest, PanomorphLensRunsWithTheLibrary) {
    const std::string ours = m_folder / "panomorph.png";
    int status = -1;
    const std::string said = Demo("--lens 3 --view ptz --zoom 2", ours, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The library's circle fills the shorter side: for a square picture, the same as the scan.
    const std::string fisheye = m_folder / "fisheye-view.png";
    Demo("--lens 1 --view ptz --zoom 2", fisheye, &status);
    EXPECT_GE(Psnr(ours, fisheye), 40.0);
}

}  // namespace
