// lv-view: the channels of one or more sources in the channel grid, in a window, played by the
// players of lv-play. The wheel zooms a tile, a drag pans it or moves it to another cell, and a
// double click maximises it.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "tools/common/tool_cli.h"
#include "tools/lv-view/viewwindow.h"

namespace {

constexpr const char* kProgram = "lv-view";

const char* kHelp =
    "Usage: lv-view [--render 0|1] [--size WxH] [--paused] [--seconds N] SOURCE...\n"
    "Shows the channels of the sources in the channel grid of a window and plays them.\n"
    "  --render 0|1  0 OpenGL (the default), 1 Direct3D 9\n"
    "  --size WxH    window size, 1920x1080 unless given\n"
    "  --paused      show the first frames and do not play\n"
    "  --seconds N   close the window after N seconds\n"
    "SOURCE is an archive folder or a video file, as lv-play takes it; several sources open\n"
    "together as one load.\n";

// Accepts text that is a number to its very end and within low and high; "12.5" and "" fail. The
// value is written even on failure, so callers may use it only after true. Numbers too large for
// long are clamped by strtol and fail the range.
bool WholeNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// Reads the options, opens the sources, builds the view and runs Qt's event loop until the window
// closes. The arguments are copied into strings before QApplication sees argv, because Qt removes
// the options it knows from it.
int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kHelp, false);
    LvView::Options options;
    // Zero stands for no time limit; it cannot be typed, since --seconds starts at 1.
    long seconds = 0;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--render" || a == "--size" || a == "--seconds";
        if (takesValue && i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        long value = 0;
        if (a == "--render") {
            const std::string v = argv[++i];
            if (!WholeNumber(v, 0, 1, value)) return ToolCli::UsageError(kProgram, "--render takes 0 or 1, not '" + v + "'");
            options.render = static_cast<int>(value);
        } else if (a == "--size") {
            const std::string v = argv[++i];
            // "1280x720" splits into 1280 and 720. The test for a missing 'x' must stay first in
            // the condition: x + 1 would wrap to 0 and the whole text would be read as the height.
            const auto x = v.find('x');
            long w = 0, h = 0;
            if (x == std::string::npos || !WholeNumber(v.substr(0, x), 64, 8192, w) ||
                !WholeNumber(v.substr(x + 1), 64, 8192, h))
                return ToolCli::UsageError(kProgram, "--size takes WxH from 64x64 to 8192x8192, not '" + v + "'");
            options.size = QSize(static_cast<int>(w), static_cast<int>(h));
        } else if (a == "--seconds") {
            const std::string v = argv[++i];
            if (!WholeNumber(v, 1, 86400, seconds))
                return ToolCli::UsageError(kProgram, "--seconds takes a whole number from 1, not '" + v + "'");
        } else if (a == "--paused") {
            options.paused = true;
        } else if (!a.empty() && a[0] == '-') {
            return ToolCli::UnknownOption(kProgram, a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) return ToolCli::UsageError(kProgram, "SOURCE is missing");

    // Declared before the view so that it is destroyed after it; Qt widgets need a living
    // application object.
    QApplication app(argc, argv);
    std::string list;
    for (const std::string& source : positional) list += (list.empty() ? "" : "|") + source;
    std::string why;
    const std::vector<std::shared_ptr<filters::IVideoSource>> sources = OpenSources(list, why);
    if (sources.empty()) return ToolCli::Failure(kProgram, "cannot open '" + list + "': " + why);
    LvView view(options, sources);
    view.Window().show();
    // The window is the timer's context, so the call is dropped if the window goes first. Closing
    // it raises lastWindowClosed, which ends exec below. The largest value, 86400 s, is 86400000
    // ms and fits an int.
    if (seconds > 0) QTimer::singleShot(static_cast<int>(seconds * 1000), &view.Window(), [&view] { view.Window().close(); });
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    // A nonzero result of the event loop becomes exit code 1.
    return app.exec() == 0 ? ToolCli::kExitOk : 1;
}
