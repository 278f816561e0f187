// Shows what the dewarper makes of a round fisheye picture: draws the PTZ or perimeter view of a
// PNG on the software Direct3D 9 device, without a display, and writes the read-back as a PNG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QImage>

#include "tools/common/tool_cli.h"
#include "tools/dewarp-demo/dewarp_scene.h"

#if defined(HALVIK_SANITIZED)
// Qt's offscreen platform plugin leaves its screen objects behind when the application ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\nleak:libfontconfig\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace {

// Prefix of the error messages, shared by every exit through ToolCli.
constexpr const char* kProgram = "dewarp-demo";

int PrintHelp() {
    const std::string text =
        "Usage: dewarp-demo IN.png --lens CODE --view ptz|perimeter [--pan DEG] [--tilt DEG] [--zoom Z]\n"
        "                   [--pos 0|1|2] [--circle X,Y,W,H] [--size WxH] --out OUT.png\n"
        "Draws the dewarped view of a round fisheye or panomorph picture on the software Direct3D 9\n"
        "device (no display needed) and writes what the device reads back.\n"
        "  --lens CODE        1 fisheye, 2 fisheye calibrated automatically, 3..9 the panomorph lenses\n"
        "  --view ptz|perimeter\n"
        "  --pan DEG          PTZ view: turn right by DEG degrees (default 0)\n"
        "  --tilt DEG         PTZ view: turn up by DEG degrees (default 0)\n"
        "  --zoom Z           the view's zoom; 1 is the widest view, the field of view is 180/max(1.5, Z)\n"
        "                     degrees along the longer side (default 2)\n"
        "  --pos 0|1|2        the mount: 0 ceiling, 1 wall, 2 floor (default 1)\n"
        "  --circle X,Y,W,H   the lens circle in fractions of the picture (default: found in it)\n"
        "  --size WxH         the output size (default 1280x720)\n"
        "  --out OUT.png      where the view goes\n"
        "  -h, --help         this text\n";
    return ToolCli::PrintHelp(text, false);
}

// Accepts the text only if strtod used all of it and at least one character: "30" passes, "30deg"
// and "" do not. The limits are inclusive, and NaN fails because its comparisons are false. value
// is overwritten even on failure, so callers pass a scratch variable.
bool ParseNumber(const std::string& text, double lo, double hi, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && !*end && value >= lo && value <= hi;
}

bool ParseSize(const std::string& text, QSize& size) {
    int w = 0, h = 0;
    char x = 0, tail = 0;
    // A fourth conversion means trailing text, so "1280x720" gives 3 and passes while "1280x720p"
    // gives 4 and is refused.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &tail) != 3 || x != 'x') return false;
    if (w < 16 || h < 16 || w > 8192 || h > 8192) return false;
    size = QSize(w, h);
    return true;
}

// Needs exactly four numbers separated by commas; tail catches anything after them. The fields are
// filled as they are read, so a refused text can leave circle half changed, and the caller must
// give up on failure.
bool ParseCircle(const std::string& text, render::LensCircle& circle) {
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf%c", &circle.x, &circle.y, &circle.w, &circle.h, &tail) != 4)
        return false;
    return circle.w > 0 && circle.h > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, out;
    // -1 lies outside the accepted 1..9 and so marks a missing --lens after the loop.
    int lens = -1, pos = 1;
    dewarpscene::View view;
    view.zoom = 2;
    // Kept apart from view.mode, because 0 is a valid mode and cannot also mean that --view was
    // missing.
    bool viewGiven = false;
    render::LensCircle circle;
    QSize size(1280, 720);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") return PrintHelp();
        // Anything not starting with two dashes is the input picture. Negative values such as
        // "--pan -30" never reach this test, because the option takes its value from the list
        // below.
        if (option.rfind("--", 0) != 0) {
            if (!in.empty()) return ToolCli::UsageError(kProgram, "one input picture only, not also '" + option + "'");
            in = option;
            continue;
        }
        // The name is checked before the value, so an unknown option at the end of the line is
        // reported as unknown and not as lacking a value.
        if (option != "--lens" && option != "--view" && option != "--pan" && option != "--tilt" && option != "--zoom" &&
            option != "--pos" && option != "--circle" && option != "--size" && option != "--out")
            return ToolCli::UnknownOption(kProgram, option);
        if (i + 1 >= argc) return ToolCli::MissingValue(kProgram, option);
        const std::string value = argv[++i];
        double number = 0;
        if (option == "--lens") {
            // The range test runs first, so the conversion to int cannot overflow; comparing with
            // the truncated value then refuses fractions such as 2.5.
            if (!ParseNumber(value, 1, 9, number) || number != int(number))
                return ToolCli::UsageError(kProgram, "--lens takes 1..9, not '" + value + "'");
            lens = int(number);
        } else if (option == "--view") {
            if (value != "ptz" && value != "perimeter")
                return ToolCli::UsageError(kProgram, "--view takes ptz or perimeter, not '" + value + "'");
            view.mode = value == "ptz" ? 0 : 1;
            viewGiven = true;
        } else if (option == "--pan" || option == "--tilt") {
            if (!ParseNumber(value, -180, 180, number))
                return ToolCli::UsageError(kProgram, option + " takes degrees (-180..180), not '" + value + "'");
            (option == "--pan" ? view.panDeg : view.tiltDeg) = number;
        } else if (option == "--zoom") {
            if (!ParseNumber(value, 0.1, 100, number))
                return ToolCli::UsageError(kProgram, "--zoom takes 0.1..100, not '" + value + "'");
            view.zoom = number;
        } else if (option == "--pos") {
            if (value != "0" && value != "1" && value != "2")
                return ToolCli::UsageError(kProgram, "--pos takes 0, 1 or 2, not '" + value + "'");
            // The value is known to be one of the three single digits here, so subtracting '0'
            // gives 0, 1 or 2.
            pos = value[0] - '0';
        } else if (option == "--circle") {
            if (!ParseCircle(value, circle))
                return ToolCli::UsageError(kProgram, "--circle takes X,Y,W,H with W and H above 0, not '" + value + "'");
        } else if (option == "--size") {
            if (!ParseSize(value, size)) return ToolCli::UsageError(kProgram, "--size takes WxH (16..8192), not '" + value + "'");
        } else {
            // Only --out is left, since the list above refused every other name.
            out = value;
        }
    }
    // Required arguments are checked after the loop because they may come in any order. An empty
    // --out value counts as missing too.
    if (in.empty()) return ToolCli::UsageError(kProgram, "no input picture");
    if (lens < 0) return ToolCli::UsageError(kProgram, "--lens is required");
    if (!viewGiven) return ToolCli::UsageError(kProgram, "--view is required");
    if (out.empty()) return ToolCli::UsageError(kProgram, "--out is required");

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin while QApplication is constructed, so the environment has to be
    // set before that. Both variables are declared ahead of app because it refers to them for its
    // whole life.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // Read before the scene is built, so an unreadable input ends the run without a device being
    // made.
    const QImage picture(QString::fromStdString(in));
    if (picture.isNull()) return ToolCli::Failure(kProgram, "cannot read " + in + " as a picture");
    try {
        // The scene lives inside the try block, so it is destroyed before app on every way out,
        // and a std::exception from any step becomes a message and a failure code.
        dewarpscene::DewarpScene scene(size);
        scene.SetPicture(picture);
        // circle is passed on default-constructed when --circle was not given; the help text says
        // the circle is then found in the picture, so the picture is set first.
        scene.SetLens(lens, pos, circle);
        scene.Draw(view);
        // RGB888 has no alpha channel, so whatever alpha the read-back carries cannot make the PNG
        // translucent.
        const QImage result = scene.ReadBack().convertToFormat(QImage::Format_RGB888);
        if (!result.save(QString::fromStdString(out), "PNG")) return ToolCli::Failure(kProgram, "cannot write " + out);
        const QPointF centre = scene.Dewarper().Centre(), radius = scene.Dewarper().Radius();
        // Printed only after the save succeeded, so this line on stdout also tells a script that
        // the PNG was written. The numbers come from the scene's dewarper, not from the command
        // line.
        std::printf("lens circle: centre %.4f,%.4f radius %.4f,%.4f\n", centre.x(), centre.y(), radius.x(), radius.y());
    } catch (const std::exception& e) {
        return ToolCli::Failure(kProgram, e.what());
    }
    return ToolCli::kExitOk;
}
