// ui-gallery: renders every registered widget in each of its states to a PNG offscreen, or shows
// one widget in a window for a person or a test to click.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include "tools/common/tool_cli.h"
#include "tools/ui-gallery/gallery.h"

namespace {

constexpr const char* kProgram = "ui-gallery";

const char* kHelp =
    "Usage: ui-gallery --out DIR\n"
    "       ui-gallery --show WIDGET [--state STATE] [WIDGET OPTIONS]\n"
    "Renders every widget in each of its states to DIR/<widget>-<state>.png offscreen (the date, time\n"
    "and camera pickers once per locale, C, en_US, de_DE and ko_KR, as DIR/<widget>-<locale>.png), or shows one\n"
    "widget in a window at (100, 100) and prints \"window X Y W H\" once it is up.\n"
    "  --out DIR      the folder of the pictures, made when missing\n"
    "  --show WIDGET  one of the widgets listed by --list\n"
    "  --state STATE  the state to show, the first one unless given\n"
    "  --list         prints each widget and state\n"
    "The time line (--show timeline) also takes --intervals START+LENGTH,... (milliseconds since\n"
    "1970 UTC), --zoom Z, --position T and --width W, and prints \"selected T\" and \"changing T\" as it\n"
    "reports positions. The calendar prints \"DateSelected YYYY-MM-DD\" and the camera selector\n"
    "\"CameraSelected NAME\" when one is picked.\n";

// For widgets that follow the locale, the locale takes the place of the state:
// "calendar-de_DE.png", but "playpanel-paused.png". Such a widget can therefore have only one
// state, or its pictures would overwrite each other.
QString PictureName(const gallery::Entry& e, const std::string& locale) {
    return QString::fromStdString(e.widget + "-" + (e.eachLocale ? locale : e.state) + ".png");
}

// The pictures of the entries that follow the locale (eachLocale) or of the others, in this process.
int RenderEntries(const QString& folder, bool eachLocale, const std::string& locale, int& written) {
    for (const gallery::Entry& e : gallery::Entries()) {
        if (e.eachLocale != eachLocale) continue;
        // Made without options, so each entry shows its built-in state. The widget is destroyed at
        // the end of the pass, before the next one is made.
        std::unique_ptr<QWidget> widget = e.make({});
        widget->show();  // lays out the children
        // Showing only queues part of the work; the posted layout and paint events have to run
        // before the size is read and the picture taken.
        QCoreApplication::processEvents();
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and what the widget does not paint is left as it
        // is, so the image is cleared first.
        image.fill(Qt::transparent);
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString path = QDir(folder).filePath(PictureName(e, locale));
        // The first picture that cannot be written ends the run; written then holds the number
        // saved before it.
        if (!image.save(path)) return ToolCli::Failure(kProgram, "cannot write " + path.toStdString());
        ++written;
    }
    return ToolCli::kExitOk;
}

// Each locale in a process of its own: Qt reads the system locale once.
int RenderEachLocale(const QString& folder, int& written) {
    bool any = false;
    for (const gallery::Entry& e : gallery::Entries()) any = any || e.eachLocale;
    // Starts no child processes when nothing registered depends on the locale.
    if (!any) return ToolCli::kExitOk;
    for (const std::string& locale : gallery::Locales()) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // "de_DE" becomes "de_DE.UTF-8", while "C" is passed as it is.
        environment.insert("LC_ALL", QString::fromStdString(locale == "C" ? locale : locale + ".UTF-8"));
        // A fixed zone makes the local times in the pickers the same on every machine.
        environment.insert("TZ", "UTC");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(environment);
        // The child's errors go straight to this process's error output, while its standard output
        // is kept back to be read as the picture count.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--out-locale", folder, QString::fromStdString(locale)});
        // Covers a child that did not start, took over two minutes, crashed or reported a failure;
        // any of them stops the remaining locales.
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return ToolCli::Failure(kProgram, "the pictures of " + locale + " failed");
        // The child prints its count as a bare number, so anything else on its standard output
        // would make toInt return 0.
        written += child.readAllStandardOutput().trimmed().toInt();
    }
    return ToolCli::kExitOk;
}

// Makes the folder, renders the entries that do not follow the locale in this process, then the
// others in child processes. Both steps add to the same counter, and the total is printed only
// when both succeed.
int Render(const QString& folder) {
    if (!QDir().mkpath(folder)) return ToolCli::Failure(kProgram, "cannot make " + folder.toStdString());
    int written = 0;
    if (const int status = RenderEntries(folder, false, {}, written); status != ToolCli::kExitOk) return status;
    if (const int status = RenderEachLocale(folder, written); status != ToolCli::kExitOk) return status;
    std::printf("%d pictures in %s\n", written, folder.toStdString().c_str());
    return ToolCli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kHelp, false);
    if (argc == 4 && std::string(argv[1]) == "--out-locale") {
        // One locale's pictures for the parent's --out; prints how many it wrote.
        QApplication app(argc, argv);
        int written = 0;
        // The locale argument only names the files. The language of the widgets comes from LC_ALL,
        // which the parent set before this process started.
        const int status = RenderEntries(QString::fromLocal8Bit(argv[2]), true, argv[3], written);
        std::printf("%d\n", written);
        return status;
    }
    std::string out, show, state;
    bool list = false;
    gallery::ShowOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The only option here without a value; every other one takes the next argument, whatever
        // it looks like.
        if (a == "--list") {
            list = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) return ToolCli::UsageError(kProgram, "unexpected '" + a + "'");
        if (i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        const std::string v = argv[++i];
        if (a == "--out")
            out = v;
        else if (a == "--show")
            show = v;
        else if (a == "--state")
            state = v;
        else
            options.args.insert(options.args.end(), {a, v});
    }
    if (list) {
        for (const gallery::Entry& e : gallery::Entries()) {
            if (!e.eachLocale) {
                std::printf("%s %s\n", e.widget.c_str(), e.state.c_str());
                continue;
            }
            for (const std::string& locale : gallery::Locales()) std::printf("%s %s\n", e.widget.c_str(), locale.c_str());
        }
        return ToolCli::kExitOk;
    }
    // The checks run in this order for the sake of the message: a mistyped option given alone is
    // named as unknown instead of being answered with a request for --out or --show.
    if (out.empty() && show.empty() && !options.args.empty()) return ToolCli::UnknownOption(kProgram, options.args.front());
    // Equal when both are missing and when both are given, so exactly one of them gets past.
    if (out.empty() == show.empty()) return ToolCli::UsageError(kProgram, "give either --out DIR or --show WIDGET");
    if (!out.empty() && !options.args.empty()) return ToolCli::UnknownOption(kProgram, options.args.front());

    const gallery::Entry* chosen = nullptr;
    if (!show.empty()) {
        // Collects each widget name once and in order, for the error message. The loop does not
        // stop at a match, and the test on chosen keeps the first one.
        std::set<std::string> widgets;
        for (const gallery::Entry& e : gallery::Entries()) {
            widgets.insert(e.widget);
            if (!chosen && e.widget == show && (state.empty() || e.state == state)) chosen = &e;
        }
        if (!chosen) {
            std::string known;
            for (const std::string& w : widgets) known += (known.empty() ? "" : ", ") + w;
            return ToolCli::UsageError(kProgram, "no widget '" + show + "'" +
                                                     (state.empty() ? "" : " in state '" + state + "'") + "; known: " + known);
        }
        // The arguments are stored as name and value in turn, so a step of two visits the names.
        // The values are checked later, when the entry makes its widget.
        for (std::size_t i = 0; i < options.args.size(); i += 2) {
            const auto& taken = chosen->options;
            if (std::find(taken.begin(), taken.end(), options.args[i]) == taken.end())
                return ToolCli::UnknownOption(kProgram, options.args[i]);
        }
    }
    // Pictures need no display; a window needs the real one.
    if (!out.empty() && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Created after all command line checks, so mistakes are reported even without a display, and
    // after the variable is set, because the constructor picks the platform from it.
    QApplication app(argc, argv);
    if (!out.empty()) return Render(QString::fromStdString(out));

    // Declared after app, so the widget is destroyed first; a QWidget must not outlive the
    // QApplication.
    std::unique_ptr<QWidget> widget;
    try {
        widget = chosen->make(options);
    } catch (const std::invalid_argument& e) {
        return ToolCli::UsageError(kProgram, e.what());
    }
    widget->setWindowTitle(QString::fromStdString("ui-gallery: " + chosen->widget + " " + chosen->state));
    widget->move(100, 100);
    widget->show();
    // Reported once the window is on the screen, so that a script can click into it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // There is no window handle before the native window exists, and it counts as exposed only
        // once the window system shows it; until then the timer tries again every 20 ms.
        if (!widget->windowHandle() || !widget->windowHandle()->isExposed()) return;
        poll.stop();
        // The position is asked for again because a window manager may have put the window
        // somewhere other than (100, 100).
        const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
        std::printf("window %d %d %d %d\n", origin.x(), origin.y(), widget->width(), widget->height());
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
