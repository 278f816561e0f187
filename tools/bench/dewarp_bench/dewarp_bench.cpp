// Times the PTZ view of a 1920x1920 fisheye picture drawn at 1280x720 on the software Direct3D 9
// device (headless), with and without a new picture each frame, with trilinear and with nearest
// sampling, beside ffmpeg -threads 1 making the same view with v360 (bilinear) from the same
// picture in the same run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QImage>

#include "tools/bench/common/bench_timing.h"
#include "tools/dewarp-demo/dewarp_scene.h"

namespace {

constexpr int kSide = 1920;
constexpr int kOutW = 1280, kOutH = 720;
// Shared by both sides so that they draw the same view; angles are in degrees.
constexpr double kZoom = 2, kPan = 20, kTilt = 10;

int Run(const std::string& command) { return std::system(command.c_str()); }

// Returns the wall time of one whole ffmpeg run, process start included, or -1 if it fails. The
// caller subtracts two runs to remove the fixed part.
double FfmpegSeconds(const std::string& raw, int frames) {
    const double hFov = 180 / kZoom;
    // A flat view scales with the tangent of the half angle, not with the angle. Zoom 2 gives 90
    // degrees across, so tan(45) * 720 / 1280 = 0.5625, and twice its arctangent is about 58.7
    // degrees high.
    const double vFov = 2 * std::atan(std::tan(hFov / 2 * M_PI / 180) * kOutH / kOutW) * 180 / M_PI;
    char graph[256];
    std::snprintf(graph, sizeof graph,
                  "v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=%.6f:v_fov=%.6f:w=%d:h=%d:yaw=%g:"
                  "pitch=%g:interp=linear",
                  hFov, vFov, kOutW, kOutH, kPan, kTilt);
    // The raw file holds a single picture, so it is looped without end and -frames:v stops the
    // run. The null output keeps encoding and writing out of the time.
    const std::string command = "ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgra -s " +
                                std::to_string(kSide) + "x" + std::to_string(kSide) + " -stream_loop -1 -i '" + raw +
                                "' -vf '" + graph + "' -frames:v " + std::to_string(frames) + " -f null -";
    const auto start = bench::Clock::now();
    if (Run(command) != 0) return -1;
    return bench::Seconds(bench::Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--frames" && i + 1 < argc) {
            // At least 5 frames are measured; text that is not a number becomes 0 and so also ends
            // up as 5.
            frames = std::max(5, std::atoi(argv[++i]));
        } else {
            std::printf("usage: dewarp_bench [--frames N]\n");
            return option == "--help" || option == "-h" ? 0 : 2;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp ? tmp : "/tmp") + "/dewarp-bench-XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so the file paths below can only be built
    // after it.
    if (!mkdtemp(folder.data())) return 1;
    const std::string png = folder + "/fisheye.png", raw = folder + "/fisheye.bgra";
    // A 2:1 panorama whose ramps stay within a byte: X/16 and Y/8 both end just under 240, and
    // blue swings between 28 and 228.
    const std::string pattern = "color=c=black:s=3840x1920,format=rgb24,geq=r='X/16':g='Y/8':b='128+100*sin(X/32)*sin(Y/32)'";
    // The panorama is turned into a fisheye PNG for the scene, then that PNG into raw BGRA for
    // ffmpeg, so both start from the same pixels. The second command runs only if the first
    // succeeded.
    if (Run("ffmpeg -v error -y -f lavfi -i \"" + pattern + "\" -frames:v 1 -vf v360=input=e:output=fisheye:w=" +
            std::to_string(kSide) + ":h=" + std::to_string(kSide) + " '" + png + "'") != 0 ||
        Run("ffmpeg -v error -y -i '" + png + "' -f rawvideo -pix_fmt bgra '" + raw + "'") != 0) {
        std::fprintf(stderr, "dewarp_bench: ffmpeg could not make the fisheye picture\n");
        return 1;
    }

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to this count, so it must live as long as the application.
    // Only the program name is passed on, which keeps the bench's options away from Qt.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    const QImage picture(QString::fromStdString(png));
    dewarpscene::View view;
    view.zoom = kZoom;
    view.panDeg = kPan;
    view.tiltDeg = kTilt;
    // Median milliseconds per frame: drawMs redraws an unchanged picture, deliverMs hands the
    // picture over again before each draw.
    struct Figures {
        double drawMs, deliverMs;
    };
    Figures figures[2];
    for (bool filtered : {true, false}) {
        // Each sampling mode gets its own scene, and the first draw below is left out of the
        // medians.
        dewarpscene::DewarpScene scene(QSize(kOutW, kOutH), filtered);
        scene.SetPicture(picture);
        scene.SetLens(1, 1, render::LensCircle{0, 0, 1, 1});
        scene.Draw(view);  // builds the meshes and uploads the picture once
        Figures& f = figures[filtered ? 0 : 1];
        f.drawMs = bench::MedianMs(frames, [&] { scene.Draw(view); });
        f.deliverMs = bench::MedianMs(frames, [&] {
            scene.SetPicture(picture);
            scene.Draw(view);
        });
    }
    // Start-up cancels out between a short and a long run.
    const double one = FfmpegSeconds(raw, 2), many = FfmpegSeconds(raw, frames + 2);
    std::printf("PTZ view of a %dx%d fisheye at %dx%d (zoom %g, pan %g, tilt %g), median of %d frames\n", kSide, kSide,
                kOutW, kOutH, kZoom, kPan, kTilt, frames);
    for (int i = 0; i < 2; ++i) {
        const char* sampling = i == 0 ? "trilinear" : "nearest  ";
        std::printf("d3d9sw   %s draw only               %8.2f ms per frame\n", sampling, figures[i].drawMs);
        std::printf("d3d9sw   %s new picture + draw      %8.2f ms per frame\n", sampling, figures[i].deliverMs);
    }
    // A failed ffmpeg run loses only the comparison; the figures above are already printed and the
    // exit code stays 0.
    if (one < 0 || many < 0) {
        std::printf("ffmpeg   (failed)\n");
    } else {
        // The runs differ by exactly the requested number of frames: 0.3 s for 2 and 1.3 s for 102
        // give 10 ms per frame.
        const double ffMs = (many - one) * 1000 / frames;
        std::printf("ffmpeg   v360 -threads 1                      %8.2f ms per frame (bgra in, bilinear)\n", ffMs);
        std::printf("ratio    trilinear, new picture + draw / ffmpeg %.2f, draw only %.2f (goal <= 1.5)\n",
                    figures[0].deliverMs / ffMs, figures[0].drawMs / ffMs);
    }
    Run("rm -rf '" + folder + "'");
    return 0;
}
