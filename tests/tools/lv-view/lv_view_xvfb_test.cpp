// lv-view on a real X server with OpenGL, driven by QTest: nine barcode channels in the grid, a
// tile maximised over its neighbours during and after its move, and a tile zoomed x2 on a paused
// frame against ffmpeg's own crop and scale of that frame. Screenshots come from x11grab, frame
// numbers from tools/read_barcode.py; the shots are kept in the build's test output folder.
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>
#include <QTest>

#include "gui/channelsgrid.h"
#include "gui/videotile.h"
#include "player/src/player/playgroup.h"
#include "tools/lv-view/viewwindow.h"

namespace fs = std::filesystem;

// Mesa and the X libraries keep their caches to the end of the process, and Qt keeps the OpenGL
// context group of the render thread, which Qt did not start, to the end too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:swrast_dri.so\nleak:libfontconfig\nleak:libGLX_mesa\nleak:libX11\nleak:QOpenGLContextPrivate::setCurrentContext\nleak:QOpenGLContext::makeCurrent\nleak:QOpenGLContext::create\n";
}

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs a program; its standard output, empty on failure.
std::string RunProgram(const QString& program, const QStringList& args, int* status = nullptr) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished(5000);
    if (status) *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput().trimmed().toStdString();
}

class LvViewXvfb : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = fs::temp_directory_path() / ("lv-view-xvfb-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        shots = fs::path(Env("HALVIK_SHOT_DIR").empty() ? folder.string() : Env("HALVIK_SHOT_DIR"));
        fs::create_directories(shots);
        std::string script = "set -e; for i in 1 2 3 4 5 6 7 8 9; do sh '" + Env("HALVIK_SOURCE_DIR") +
                             "/tests/support/make_barcode_clip.sh' '" + folder.string() +
                             "'/cam$i.mp4 --size 640x360 --frames 500 >/dev/null 2>&1 & done; wait";
        ASSERT_EQ(std::system(script.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    std::string Grab(const std::string& name) {
        std::printf("grabbing %s\n", name.c_str());
        std::fflush(stdout);
        const std::string path = (shots / name).string();
        int status = 0;
        RunProgram("ffmpeg", {"-y", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "1920x1080", "-i",
                       QString::fromStdString(Env("DISPLAY")), "-frames:v", "1", QString::fromStdString(path)},
            &status);
        EXPECT_EQ(status, 0) << "x11grab of " << name;
        return path;
    }
    std::string Read(const std::string& png, const QStringList& layout) {
        QStringList args{QString::fromStdString(Env("HALVIK_SOURCE_DIR") + "/tools/read_barcode.py")};
        args << layout << "--picture" << "640x360" << QString::fromStdString(png);
        return RunProgram("python3", args);
    }
    // Lets the GUI thread flush and the render thread draw what was flushed.
    void Settle(LvView& view, int passes = 3) {
        view.Window().Tick();
        view.Renderer().WaitForPasses(view.Renderer().Passes() + passes, std::chrono::seconds(5));
    }

    static fs::path folder;
    static fs::path shots;
};

fs::path LvViewXvfb::folder;
fs::path LvViewXvfb::shots;

std::string Sources(const fs::path& folder) {
    std::string list;
    for (int i = 1; i <= 9; ++i) list += (i > 1 ? "|" : "") + (folder / ("cam" + std::to_string(i) + ".mp4")).string();
    return list;
}

std::string Area(const QRectF& r) {
    return std::to_string(int(r.x())) + "," + std::to_string(int(r.y())) + "," + std::to_string(int(r.width())) + "," +
           std::to_string(int(r.height()));
}

TEST_F(LvViewXvfb, NineTitledTilesMaximiseOverTheirNeighboursAndZoomOnAPausedFrame) {
    std::string error;
    auto sources = OpenSources(Sources(folder), error);
    ASSERT_EQ(sources.size(), 9u) << error;
    LvView::Options options;
    options.render = 0;
    LvView view(options, sources);
    ViewWindow& window = view.Window();
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(view.Renderer().IsDeviceReady()) << view.Renderer().DeviceError();
    QTest::qWait(1500);
    Settle(view);

    // All nine, in 9.202's 4 x 3 layout.
    const std::string grid = Read(Grab("lv_view_grid.png"), {"--channels", "9"});
    EXPECT_EQ(grid.find('-'), std::string::npos) << grid;
    EXPECT_EQ(std::count(grid.begin(), grid.end(), ' '), 8) << grid;

    // Double click on channel 5 (cell 5: second row, second column).
    QChannelsGrid& cells = view.Grid();
    QVideoItem& tile = *cells.GetItem(5);
    const QPoint centre = tile.sceneBoundingRect().center().toPoint();
    QTest::mouseDClick(&window, Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(tile.IsMaximized());
    // Held half way, so that a loaded machine cannot let the move end before the screenshot.
    ASSERT_EQ(tile.MoveAnimation().state(), QAbstractAnimation::Running);
    tile.MoveAnimation().pause();
    tile.MoveAnimation().setCurrentTime(250);
    Settle(view);
    const QRectF moving = tile.sceneBoundingRect().adjusted(4, 4, -4, -4);
    EXPECT_LT(moving.width(), 1900);
    const std::string during = Read(Grab("lv_view_maximising.png"), {"--grid", "1x1", "--area", QString::fromStdString(Area(moving))});
    EXPECT_EQ(during.find('-'), std::string::npos) << during << " in " << Area(moving);
    tile.MoveAnimation().resume();

    // The rest of the move, however slowly a loaded machine runs it.
    for (int i = 0; i < 400 && tile.MoveAnimation().state() != QAbstractAnimation::Stopped; ++i) QTest::qWait(50);
    Settle(view);
    ASSERT_EQ(tile.sceneBoundingRect(), QRectF(0, 0, 1920, 1080));
    const std::string after = Read(Grab("lv_view_maximised.png"), {"--grid", "1x1", "--area", "4,4,1912,1072"});
    EXPECT_EQ(after.find('-'), std::string::npos) << after;

    // Paused: the frame shown is read from its band, then the tile zooms x2 about its centre.
    std::printf("pausing\n");
    std::fflush(stdout);
    view.Group().Stop();
    QTest::qWait(300);
    Settle(view);
    const std::string paused = Read(Grab("lv_view_paused.png"), {"--grid", "1x1", "--area", "4,4,1912,1072"});
    ASSERT_EQ(paused.find('-'), std::string::npos) << paused;
    const int frame = std::stoi(paused);
    // The picture's place in the window, and the same frame cropped and scaled by ffmpeg.
    const QRectF picture = view.Renderer().GetPictureRect(5).translated(4, 4);
    const QPointF middle(956, 536);
    tile.SetZoom(tile.Zoom(middle, middle, QSizeF(2, 2)));
    QTest::qWait(100);
    Settle(view);
    const std::string zoomed = Grab("lv_view_zoomed.png");

    const int w = int(picture.width()) & ~1, h = int(picture.height()) & ~1;
    // The band of titles at the bottom is left out of the comparison.
    const int compared = h - 60;
    const std::string crop = std::to_string(w) + ":" + std::to_string(compared) + ":" +
                             std::to_string(int(std::ceil(picture.x()))) + ":" + std::to_string(int(std::ceil(picture.y())));
    const std::string shotCrop = (shots / "lv_view_zoomed_crop.png").string();
    int status = 0;
    RunProgram("ffmpeg", {"-y", "-v", "error", "-i", QString::fromStdString(zoomed), "-vf", QString::fromStdString("crop=" + crop),
                   QString::fromStdString(shotCrop)},
        &status);
    ASSERT_EQ(status, 0) << "crop=" << crop;
    const std::string expected = (shots / "lv_view_zoomed_expected.png").string();
    const std::string filter = "select=eq(n\\," + std::to_string(frame) + "),crop=320:180:160:90,scale=" +
                               std::to_string(w) + ":" + std::to_string(h) + ":flags=bilinear,crop=" + std::to_string(w) +
                               ":" + std::to_string(compared) + ":0:0";
    RunProgram("ffmpeg", {"-y", "-v", "error", "-i", QString::fromStdString((folder / "cam6.mp4").string()), "-vf",
                   QString::fromStdString(filter), "-frames:v", "1", QString::fromStdString(expected)},
        &status);
    ASSERT_EQ(status, 0);
    QProcess psnr;
    psnr.start("ffmpeg", {"-v", "info", "-i", QString::fromStdString(shotCrop), "-i", QString::fromStdString(expected),
                          "-lavfi", "psnr", "-f", "null", "-"});
    psnr.waitForFinished(60000);
    const QString log = psnr.readAllStandardError();
    const int at = log.indexOf("average:");
    ASSERT_GE(at, 0) << log.toStdString();
    const double db = log.mid(at + 8).section(' ', 0, 0).toDouble();
    std::printf("zoomed tile against ffmpeg: %.2f dB (frame %d)\n", db, frame);
    EXPECT_GE(db, 30.0);
    window.close();
    std::printf("closing\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("TZ", "UTC", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
