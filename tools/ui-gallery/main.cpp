// ui-gallery: pictures of the player's widgets with fixed content, or one of them in a window.
//   ui-gallery --out DIR           writes DIR/<widget>-<locale>.png for the locales C, en_US,
//                                  de_DE and ko_KR (one run of this program per locale)
//   ui-gallery --show WIDGET       shows one widget in a window at (100, 100); prints
//                                  "shown WIDGET at X Y W H" (the widget's screen rectangle) and
//                                  whatever the widget reports, one line each
//   ui-gallery --list              names the widgets
// Exit status: 0 done, 1 a picture could not be written, 2 a mistake on the command line.
// Times are local ones; the pictures are made in UTC.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include "tools/ui-gallery/gallery.h"

namespace {

const char* const kLocales[] = {"C", "en_US", "de_DE", "ko_KR"};

GalleryTable Table() {
    GalleryTable table;
    RegisterPickers(table);
    return table;
}

void Print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

constexpr const char* kHelp =
    "usage: ui-gallery --out DIR | --show WIDGET | --list\n"
    "  --out DIR      write DIR/<widget>-<locale>.png for the locales C, en_US, de_DE and ko_KR\n"
    "  --show WIDGET  show one widget in a window at (100, 100); prints \"shown WIDGET at X Y W H\"\n"
    "                 once it is on the screen, then what the widget reports, one line each\n"
    "  --list         name the widgets\n"
    "exit status: 0 done, 1 a picture could not be written, 2 a mistake on the command line\n";

int Usage(const QString& mistake) {
    std::fprintf(stderr, "ui-gallery: %s\n%s", mistake.toUtf8().constData(), kHelp);
    return 2;
}

// One locale's pictures, in this process.
int WritePictures(const QString& dir, const QString& locale) {
    GalleryContext context;
    int failures = 0;
    const GalleryTable table = Table();
    for (const GalleryEntry& entry : table.Entries()) {
        std::unique_ptr<QWidget> widget = entry.make(context);
        widget->ensurePolished();
        const QString path = QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(entry.name, locale));
        if (!widget->grab().save(path)) {
            std::fprintf(stderr, "ui-gallery: cannot write %s\n", path.toUtf8().constData());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Every locale in a process of its own: Qt reads the system locale once.
int WriteAllLocales(const QString& program, const QString& dir) {
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "ui-gallery: cannot make %s\n", dir.toUtf8().constData());
        return 1;
    }
    for (const char* locale : kLocales) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString name = QString::fromLatin1(locale);
        environment.insert(QStringLiteral("LC_ALL"), name == QLatin1String("C") ? name : name + QStringLiteral(".UTF-8"));
        environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(program, {QStringLiteral("--out-locale"), dir, name});
        if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "ui-gallery: the pictures of %s failed\n", locale);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.size() == 1 && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::printf("%s", kHelp);
        return 0;
    }
    if (args.size() == 1 && args[0] == QLatin1String("--list")) {
        const GalleryTable table = Table();
        for (const GalleryEntry& entry : table.Entries()) Print(entry.name + QStringLiteral("  ") + entry.description);
        return 0;
    }
    if (args.size() == 2 && args[0] == QLatin1String("--out")) {
        // The parent only starts the children; it needs no display.
        QCoreApplication app(argc, argv);
        return WriteAllLocales(QCoreApplication::applicationFilePath(), args[1]);
    }
    if (args.size() == 3 && args[0] == QLatin1String("--out-locale")) {
        // Kept to the end of the process, as the widget tests keep theirs: the offscreen platform
        // frees its screen only with the process.
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        return WritePictures(args[1], args[2]);
    }
    if (args.isEmpty()) return Usage(QStringLiteral("nothing to do"));
    if (args[0] != QLatin1String("--show") && args[0] != QLatin1String("--out") && args[0] != QLatin1String("--list"))
        return Usage(QStringLiteral("unknown option \"%1\"").arg(args[0]));
    if (args[0] == QLatin1String("--list")) return Usage(QStringLiteral("--list takes no argument"));
    if (args.size() != 2) return Usage(QStringLiteral("%1 takes one argument").arg(args[0]));

    QApplication app(argc, argv);
    const GalleryTable table = Table();
    const GalleryEntry* entry = table.Find(args[1]);
    if (!entry) {
        std::fprintf(stderr, "ui-gallery: no widget \"%s\" (--list names them)\n", args[1].toUtf8().constData());
        return 2;
    }
    GalleryContext context{Print};
    std::unique_ptr<QWidget> widget = entry->make(context);
    widget->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    widget->setWindowTitle(QStringLiteral("ui-gallery: ") + entry->name);
    widget->move(100, 100);
    widget->show();
    // Reported once the window is on the screen, so that a script can click into it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!widget->windowHandle() || !widget->windowHandle()->isExposed()) return;
        poll.stop();
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        Print(QStringLiteral("shown %1 at %2 %3 %4 %5").arg(entry->name).arg(at.x()).arg(at.y()).arg(widget->width()).arg(widget->height()));
    });
    poll.start(50);
    return app.exec();
}
