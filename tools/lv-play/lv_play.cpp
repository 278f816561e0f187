// lv-play [--render 0|1|2] [--grid CxR] [--rate R] [--seek T]... [--seconds N] SOURCE...: plays
// every channel of the sources together, one player per channel on one clock, each in its tile
// of one window (or headless on the null device), and prints what each channel delivered.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QWindow>

#include "bare_layer.h"
#include "gui/custompaintwindow.h"
#include "misc/time/timetext.h"
#include "platform/text/text_convert.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/player/playgroup.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/settings/playeroptions.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/timeconverter.h"
#include "render/renderer.h"
#include "tools/common/tool_cli.h"

// Qt's offscreen screen, fontconfig's caches and the GL driver are left to the process's end.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its fixed name, hence the C linkage. Each newline-separated
    // "leak:" entry hides leaks whose call stack holds that text in a module, source file or
    // function name.
    return "leak:libqoffscreen.so\nleak:libfontconfig\nleak:libdbus-1.so\nleak:swrast_dri.so\n";
}

namespace {

constexpr const char* kProgram = "lv-play";

const char* kHelp =
    "usage: lv-play [--render 0|1|2] [--grid CxR] [--rate R] [--seek T]... [--seconds N] SOURCE...\n"
    "Plays every channel of SOURCE together as Lumenview does: one player per channel, all on one\n"
    "clock, each channel drawn in its tile of one window.\n"
    "  SOURCE       an archive folder (or roots joined by '|'), a folder of exported record files,\n"
    "               one record file, or plain video files and folders of them; several are joined\n"
    "  --render N   0 OpenGL, 1 Direct3D 9 (software), 2 the null device, headless (default 0;\n"
    "               without a display always 2)\n"
    "  --grid CxR   columns and rows of tiles (default: the smallest square grid that holds all)\n"
    "  --rate R     playback speed, above 0 (default 1)\n"
    "  --seek T     while stopped, show the frames at time T (repeatable, in order; each picture\n"
    "               stays 1 s on a window)\n"
    "  --seconds N  then play for N seconds from the last seek or the start (default 10; 0: do not play)\n"
    "  -h, --help   this text\n"
    "Standard output:\n"
    "  channel I NAME                              once per channel, I from 0\n"
    "  seek T position=P channel=I shown_utc_ms=U  per seek and channel (U: the picture's time)\n"
    "  seeked T took_ms=D                          per seek: how long the players took to show T\n"
    "  play started wall_ms=W                      just before playing starts (W: ms since 1970)\n"
    "  play seconds=S rate=R position=P            when playing ends\n"
    "  figures channel=I delivered=D dropped=X undecoded=U fps=F jitter_p50=A jitter_p99=B jitter_max=C\n"
    "Jitter is the delay in ms from a frame's due time on the clock to its release.\n";

// Zero columns means that no grid was given, and Run then works one out from the channel count;
// columns and rows are set together. Seeks keep their order on the command line, and zero seconds
// means no playing at all.
struct Arguments {
    int render = 0;
    int columns = 0;
    int rows = 0;
    double rate = 1.0;
    std::vector<int64_t> seeks;
    double seconds = 10;
    std::vector<std::string> sources;
};

// Splits at the first 'x' and leaves columns and rows untouched on failure. "4x3" gives 4 and 3;
// "4x3x2" fails because the right part "3x2" does not end after its number. A number too large for
// long is clamped by strtol and then fails the limit of 16.
bool ParseGrid(const std::string& text, int& columns, int& rows) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const std::string left = text.substr(0, x);
    const std::string right = text.substr(x + 1);
    char* end = nullptr;
    const long c = std::strtol(left.c_str(), &end, 10);
    // This check has to come before the second strtol, which reuses end. The test for empty text
    // is needed too, since strtol on "" leaves end at the terminating zero, just as a fully read
    // number does.
    if (left.empty() || *end != '\0') return false;
    const long r = std::strtol(right.c_str(), &end, 10);
    if (right.empty() || *end != '\0' || c < 1 || r < 1 || c > 16 || r > 16) return false;
    columns = static_cast<int>(c);
    rows = static_cast<int>(r);
    return true;
}

double Percentile(std::vector<int32_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(std::ceil(p * values.size())) - (p > 0 ? 1 : 0));
    return values[i];
}

// Runs the window's events for `ms` of wall time (a window needs them; headless this only waits).
void RunFor(QApplication& app, int64_t ms) {
    // The steady clock keeps the wait at its length when the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // processEvents returns at once when nothing is pending, so the sleep after it keeps this
        // loop from spinning on a core. The wait can end a few milliseconds late.
        app.processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Opens the sources, starts the renderer, loads the players, then does the seeks and the timed
// play, and returns the process's exit code. The locals go in reverse order: the group first, then
// the window, and last the renderer that both were given.
int Run(const Arguments& args, QApplication& app, bool windowed) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    PlayerOptions options;
    for (const std::string& source : args.sources) options.source += (options.source.empty() ? "" : "|") + source;
    settings.ApplyOptions(options);
    SourceConfiguration configuration(options);
    std::vector<std::shared_ptr<filters::IVideoSource>> sources = configuration.GetSources();
    // Channel numbers index what is left here, so a null source takes up no number and no tile.
    sources.erase(std::remove(sources.begin(), sources.end(), nullptr), sources.end());
    if (sources.empty()) {
        const std::string why = configuration.OpenError().empty() ? "no channel with video" : configuration.OpenError();
        return ToolCli::Failure(kProgram, "cannot play '" + options.source + "': " + why);
    }
    const int count = static_cast<int>(sources.size());
    int columns = args.columns;
    int rows = args.rows;
    if (columns == 0) {
        // Columns are the square root rounded up, and rows only as many as needed: 5 channels give
        // 3 columns and (5 + 2) / 3 = 2 rows.
        columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
        rows = (count + columns - 1) / columns;
    }
    // A grid that is too small is only a warning, on stderr to keep it out of the figures on
    // standard output. The channels without a tile are still loaded and reported.
    if (columns * rows < count)
        std::fprintf(stderr, "%s: the %dx%d grid shows %d of %d channels\n", kProgram, columns, rows, columns * rows, count);

    render::RendererSettings rendererSettings;
    // Without a window the null device is used whatever --render says, for example when DISPLAY is
    // unset.
    rendererSettings.render = windowed ? args.render : 2;
    render::Renderer renderer(rendererSettings, &BareLayer::Make);
    const QRect area(0, 0, 1920, 1080);
    std::unique_ptr<QCustomPaintWindow> window;
    if (windowed) {
        window = std::make_unique<QCustomPaintWindow>(&renderer.GuiLayer());
        window->setAttribute(Qt::WA_NativeWindow);
        window->setWindowFlags(Qt::FramelessWindowHint);
        window->setGeometry(area);
        window->show();
        // Asking for the id makes Qt create the native window now, so that windowHandle() below is
        // not null.
        window->winId();
        // Handles events until the window system has exposed the window. It gives up after 500
        // passes of at most about 10 ms each, so roughly 5 s at the longest, and then goes on
        // regardless.
        for (int i = 0; i < 500 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i)
            app.processEvents(QEventLoop::AllEvents, 10);
    }
    // Headless, the window pointer is null and the renderer gets only the area.
    renderer.Start(window.get(), area);
    if (!renderer.IsDeviceReady())
        return ToolCli::Failure(kProgram, "the render device is not ready: " + renderer.DeviceError());

    PlayGroup group(renderer);
    group.Load(sources);
    // The same number i stands for a channel in sources, in the renderer's tiles and pins and in
    // the group's players, so all of these must keep one order.
    for (int i = 0; i < count; ++i) {
        std::printf("channel %d %s\n", i, linuxhost::WideToUtf8(sources[i]->GetName()).c_str());
        const int column = i % columns;
        const int row = i / columns;
        if (row >= rows) {
            // A channel past the last row gets an empty rectangle; in a 2x2 grid that starts with
            // channel 4, whose row is 2.
            renderer.SetTileRect(i, QRect());
            continue;
        }
        // Each edge is computed from the whole width or height, not by adding up a rounded tile
        // size, so neighbours share an edge and the last tile ends exactly at the border. With 7
        // columns, column 2 spans 548 to 822 and column 3 spans 822 to 1097, one pixel wider.
        const int x0 = area.width() * column / columns;
        const int y0 = area.height() * row / rows;
        const int x1 = area.width() * (column + 1) / columns;
        const int y1 = area.height() * (row + 1) / rows;
        renderer.SetTileRect(i, QRect(x0, y0, x1 - x0, y1 - y0));
    }
    group.SetRate(args.rate);
    group.Seek(true, 0);
    for (const int64_t t : args.seeks) {
        const auto asked = std::chrono::steady_clock::now();
        group.SetTimelinePosition(t);
        // Covers the SetTimelinePosition call alone, not the printing or the second the picture is
        // held.
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        for (int i = 0; i < count; ++i) {
            // The cast gives null for a pin of another type; such a pin, or one without a sample,
            // prints a time of 0.
            auto* pin = dynamic_cast<render::MediaSamplePin*>(renderer.GetPin(i).get());
            std::printf("seek %s position=%lld channel=%d shown_utc_ms=%lld\n", CalendarTime::ListingTimeText(t).c_str(),
                        static_cast<long long>(group.GetPosition()), i,
                        static_cast<long long>(pin && pin->HasSample() ? pin->Sample().GetTime() : 0));
        }
        std::printf("seeked %s took_ms=%.1f\n", CalendarTime::ListingTimeText(t).c_str(), took);
        // Output to a pipe is buffered in full, so without this flush a reading program would get
        // the lines long after the picture was up.
        std::fflush(stdout);
        if (windowed) RunFor(app, 1000);
    }
    const auto started = std::chrono::steady_clock::now();
    if (args.seconds > 0) {
        // The wall clock's time, so that screenshots taken by another program can be matched to frames.
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::printf("play started wall_ms=%lld\n", static_cast<long long>(wall.count()));
        // Flushed before Play, so that a waiting program sees the start time while the frames are
        // running.
        std::fflush(stdout);
        group.Play();
        // Playing ends at the time limit or when the position reaches the duration, whichever is
        // first. Both are tested about every 50 ms, so it can run over by about that much.
        const int64_t duration = group.GetDuration();
        // Converting to milliseconds keeps fractions of a second: 2.5 becomes 2500.
        const auto end = started + std::chrono::milliseconds(static_cast<int64_t>(args.seconds * 1000));
        while (std::chrono::steady_clock::now() < end && group.GetPosition() < duration) RunFor(app, 50);
        group.Stop();
    }
    // The time really spent, including the Stop call. The frame rate divides by this and not by
    // the requested seconds, because a short recording ends early.
    const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("play seconds=%.3f rate=%g position=%lld\n", args.seconds > 0 ? played : 0.0, group.GetRate(),
                static_cast<long long>(group.GetPosition()));
    for (int i = 0; i < count; ++i) {
        const filters::SentaraSourcePin::Figures figures = group.Players()[i]->Pin().GetFigures();
        // Counts the lateness entries, one source for both the rate and the jitter: 250 entries in
        // 10 s give 25.00. Without playing the rate is 0, which also avoids dividing by a time
        // near zero.
        const double fps = played > 0 && args.seconds > 0 ? static_cast<double>(figures.lateness.size()) / played : 0.0;
        std::printf("figures channel=%d delivered=%llu dropped=%llu undecoded=%llu fps=%.2f jitter_p50=%.0f "
                    "jitter_p99=%.0f jitter_max=%.0f\n",
                    i, static_cast<unsigned long long>(figures.delivered),
                    static_cast<unsigned long long>(figures.dropped), static_cast<unsigned long long>(figures.undecoded),
                    fps, Percentile(figures.lateness, 0.5), Percentile(figures.lateness, 0.99),
                    Percentile(figures.lateness, 1.0));
    }
    std::fflush(stdout);
    return ToolCli::kExitOk;
}

}  // namespace

// Checks the whole command line before Qt starts, so a usage error needs no display. Options and
// sources may be mixed in any order; a repeated option replaces the earlier value, except --seek,
// which adds one more.
int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kHelp, true);
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--render" || a == "--grid" || a == "--rate" || a == "--seek" || a == "--seconds";
        // Checked once here so that each branch below can take argv[++i] without a test of its
        // own.
        if (takesValue && i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        if (a == "--render") {
            const std::string v = argv[++i];
            if (v != "0" && v != "1" && v != "2") return ToolCli::UsageError(kProgram, "--render takes 0, 1 or 2, not '" + v + "'");
            // The text is exactly one of three digits by now, so subtracting '0' gives its number.
            args.render = v[0] - '0';
        } else if (a == "--grid") {
            const std::string v = argv[++i];
            if (!ParseGrid(v, args.columns, args.rows))
                return ToolCli::UsageError(kProgram, "--grid takes CxR with 1 to 16 each, not '" + v + "'");
        } else if (a == "--rate") {
            const std::string v = argv[++i];
            char* end = nullptr;
            args.rate = std::strtod(v.c_str(), &end);
            // strtod also accepts "nan", and !(rate > 0) refuses it where rate <= 0 would not. The
            // upper limit refuses "inf".
            if (v.empty() || *end != '\0' || !(args.rate > 0) || args.rate > 64)
                return ToolCli::UsageError(kProgram, "--rate takes a number above 0 up to 64, not '" + v + "'");
        } else if (a == "--seek") {
            int64_t t = 0;
            std::string error;
            if (!CalendarTime::ParseTimeText(argv[++i], t, error)) return ToolCli::UsageError(kProgram, "--seek: " + error);
            args.seeks.push_back(t);
        } else if (a == "--seconds") {
            const std::string v = argv[++i];
            char* end = nullptr;
            args.seconds = std::strtod(v.c_str(), &end);
            // Written as !(seconds >= 0) to refuse "nan" as well. The limit of a day keeps the
            // conversion in Run small, at most 86400000 ms.
            if (v.empty() || *end != '\0' || !(args.seconds >= 0) || args.seconds > 86400)
                return ToolCli::UsageError(kProgram, "--seconds takes a number from 0 to 86400, not '" + v + "'");
        } else if (!a.empty() && a[0] == '-') {
            return ToolCli::UnknownOption(kProgram, a);
        } else {
            args.sources.push_back(a);
        }
    }
    if (args.sources.empty()) return ToolCli::UsageError(kProgram, "no SOURCE given");
    const char* display = std::getenv("DISPLAY");
    const bool windowed = args.render != 2 && display && *display;
    // Has to be set before QApplication is constructed, since that is when Qt chooses its platform
    // plugin. The final 1 replaces a value already in the environment.
    if (!windowed) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char platformOption[] = "-platform";
    static char platformName[] = "xcb";
    // With a window Qt sees all three arguments and "-platform xcb" decides the platform; headless
    // the count of 1 hides the last two. QApplication keeps references to the count and the array,
    // so both are declared before it and outlive it.
    int qtArgc = windowed ? 3 : 1;
    char* qtArgv[] = {argv[0], platformOption, platformName, nullptr};
    QApplication app(qtArgc, qtArgv);
    return Run(args, app, windowed);
}
