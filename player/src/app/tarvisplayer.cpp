#include "app/tarvisplayer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "settings/applicationsettings.h"
#include "settings/oemsettings.h"
#include "settings/playeroptions.h"
#include "app/mainwnd.h"
#include "app/messagebox.h"
#include "app/testdump.h"
#include "controller/destination_check.h"
#include "controller/playerscontroller.h"
#include "localizer/localizerpathresolver.h"
#include "log/halviklogger.h"
#include "platform/process/command_line.h"
#include "platform/process/debug_output.h"
#include "platform/process/stop_signal.h"
#include "shell/instancechecker.h"
#include "shell/instancehandoff.h"
#include "shell/selfplaying.h"
#include "shell/shellintegration.h"
#include "video/playerutils.h"

#if defined(HALVIK_SANITIZED) && !defined(HALVIK_TSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void QtHandler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    QtMessageToDebugger(static_cast<int>(type), text.toLocal8Bit().constData());
}

// On a real display the X platform's helper libraries are unloaded with the application, and the
// blocks their globals hold would then look like leaks of an unknown module: check before that.
struct LeakCheckWhileApplicationLives {
    ~LeakCheckWhileApplicationLives() {
#if defined(HALVIK_SANITIZED) && !defined(HALVIK_TSAN)
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) __lsan_do_leak_check();
#endif
    }
};

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        line += argv[i];
    }
    return line;
}

void PrintUsage(FILE* stream) {
    std::fprintf(stream, "usage: Lumenview [options]\n%s", OptionsDescription().c_str());
}

// The full help: the options, then how times are read and what the window-less road's statuses mean.
void PrintHelp() {
    PrintUsage(stdout);
    std::fputs("Times are \"YYYY-MM-DD hh:mm:ss[.zzz]\" in the local zone (TZ), or UTC when they end in Z.\n"
               "The result of a window-less export goes to standard output, messages to standard error.\n",
               stdout);
    std::fputs(ExitStatusHelp(), stdout);
}

}  // namespace

void QtMessageToDebugger(int, const char* text) {
    linuxhost::DebugOutput(std::string(text) + "\n");
}

void TarvisPlayer::close(int errorCode) {
    HALVIK_LOG_INFO("TarvisPlayer::close. ErrorCode = %d.", errorCode);
    std::lock_guard lock(m_doneMutex);
    m_nExitCode = errorCode;
    m_bDone = true;
    m_doneCondition.notify_one();
}

int TarvisPlayer::Run(int argc, char** argv) {
    // The start-up table has run in main.
    const std::string startDirectory = std::filesystem::current_path().string();
    // Installed before the application object, so its own start-up messages take the same road.
    qInstallMessageHandler(QtHandler);
    QApplication application(argc, argv);
    const LeakCheckWhileApplicationLives leakCheck;
    QLocalizer& localizer = QLocalizer::instance();
    localizer.SetResolver(std::make_shared<QLocalizerPathResolver>());
    localizer.LoadApplicationTranslators();
    QApplicationSettings& settings = QApplicationSettings::instance();
    QOemSettings::instance().Load();
    HALVIK_LOG_INFO("Start. CommandLine: %s", JoinCommandLine(argc, argv).c_str());
    {
        std::lock_guard lock(m_doneMutex);
        m_nExitCode = 0;
        m_bDone = false;
    }
    // "-h" as the other tools take it; the options themselves know only --help.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "-h") {
            PrintHelp();
            return kExitSuccess;
        }
    PlayerOptions options;
    try {
        options = ParseCommandLine(std::vector<std::string>(argv, argv + argc), startDirectory);
    } catch (const OptionsHelp&) {
        PrintHelp();
        return kExitSuccess;
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "Lumenview: %s\n", error.what());
        PrintUsage(stderr);
        return kExitUsage;
    }
    WriteTestDumpIfAsked(options);
    // The desktop learns of the player only from starts that open its window.
    if (options.extract.empty() && options.destination.empty())
        RegisterShellIntegration(options.portable, QCoreApplication::applicationFilePath().toStdString());
    if (options.portable && !options.source.empty()) options.portable = false;
    const QString programFolder = QCoreApplication::applicationDirPath();
    QDir::setCurrent(programFolder);
    QCoreApplication::addLibraryPath(programFolder + "/plugins");
    uint64_t videoOffset = 0;
    PasswordDigest digest{};
    const bool embedded = settings.GetEmbeddedVideo(options.executable, videoOffset, digest);
    if (embedded) {
        if (!IsOpenDigest(digest)) {
            // Before every road, the extraction included. Leaving the extraction without its file is
            // a failure; closing the prompt of a window start is not.
            switch (AskEmbeddedVideoPassword(digest)) {
            case PasswordAnswer::Right:
                break;
            case PasswordAnswer::Cancelled:
                return options.extract.empty() ? kExitSuccess : kExitFailed;
            case PasswordAnswer::Wrong:
            case PasswordAnswer::NoDisplay:
                return kExitFailed;
            }
        }
        settings.CurrentProfile().SourceNativeVideo = false;
        settings.SourceBrowserButtonVisible = false;
    }
    if (!options.extract.empty()) return RunExtract(options, embedded, videoOffset);
    if (!options.destination.empty()) return RunWindowless(options);
    return RunWindow(options);
}

int TarvisPlayer::RunWindow(const PlayerOptions& options) {
    QInstanceChecker checker;
    QString problem;
    const QString socketPath =
        InstanceSocketPath(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), problem);
    if (socketPath.isEmpty()) {
        HALVIK_LOG_WARNING("[SHELL] no single instance: %s", problem.toLocal8Bit().constData());
    } else {
        // Portable starts and starts with the single instance off hand nothing over; they listen
        // only where no running player does.
        std::optional<QString> command;
        if (!options.portable && QApplicationSettings::instance().CurrentProfile().SingleAppInstance)
            command = QString::fromStdString(linuxhost::JoinCommandLine(
                HandOverArguments(options, QCoreApplication::applicationFilePath().toStdString())));
        switch (ConnectOrListen(checker, socketPath, command)) {
        case InstanceRole::HandedOver:
            HALVIK_LOG_INFO("Command line handed over to the running player");
            return kExitSuccess;
        case InstanceRole::Listening:
            break;
        case InstanceRole::Alone:
            HALVIK_LOG_INFO("Another player listens; this one runs without a server");
            break;
        }
    }
    // Without a display nobody could see or close the window: only a hand-off works from here.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "Lumenview: no display to open the player window on; give --destination for a "
                             "window-less export\n");
        return kExitUsage;
    }
    // The window holds the only reference: its close releases the controller before the native
    // window goes.
    QMainWnd window(std::make_shared<PlayersController>(), options);
    QObject::connect(&checker, SIGNAL(OnCommand(QString)), &window, SLOT(OnCommand(QString)));
    window.show();
    if (!window.closing) QCoreApplication::exec();
    return window.DeviceFailed() ? kExitFailed : kExitSuccess;
}

int TarvisPlayer::RunExtract(const PlayerOptions& options, bool embedded, uint64_t videoOffset) {
    const std::string carrier =
        ResolveExecutablePath(options.executable.empty() ? utils::GetParentProcessPath() : std::string(),
                              options.executable);
    if (!embedded) {
        std::fprintf(stderr, "Lumenview: File '%s' does not contain video\n", carrier.c_str());
        return kExitFailed;
    }
    HALVIK_LOG_INFO("Extract video from '%s' to '%s'.", carrier.c_str(), options.extract.c_str());
    // Past the file-size limit the write fails and the copy is cleaned away, instead of the
    // process ending with its temporary file left behind.
    linuxhost::IgnoreFileSizeSignal();
    std::string problem;
    if (!ExtractEmbeddedVideo(carrier, videoOffset, options.extract, problem)) {
        std::fprintf(stderr, "Lumenview: %s\n", problem.c_str());
        return kExitFailed;
    }
    return kExitSuccess;
}

int TarvisPlayer::RunWindowless(const PlayerOptions& options) {
    QApplicationSettings::instance().Render = 2;
    PlayersController controller;
    HALVIK_LOG_INFO("Windowless mode");
    boost::signals2::scoped_connection connection = controller.m_sigResult.connect([this](int code) { close(code); });
    // The first stop signal cancels the export; a second ends the process at once.
    linuxhost::InstallStopSignalHandler();
    QWidget target;
    controller.Start(options, &target, QRect(0, 0, -1, -1));
    {
        std::unique_lock lock(m_doneMutex);
        // No time limit; the short wake-ups only look for a stop signal.
        while (!m_doneCondition.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_bDone; })) {
            if (linuxhost::StopRequested()) {
                lock.unlock();
                controller.CancelExport();
                lock.lock();
            }
        }
    }
    controller.WaitForExport();
    connection.disconnect();
    const Storage::ExportError result = controller.LastResult();
    // A frame capture ends with its own result: 0 when every channel's picture was saved, else 22.
    if (!options.time.is_special() && controller.LastResultStarted()) return result.value;
    // The result is the run's output; a failure is a message.
    const bool succeeded = result.kind == 0 && result.value == 0;
    std::fprintf(succeeded ? stdout : stderr, "Lumenview: export kind=%d value=%d text=%s\n", result.kind,
                 result.value, result.text.c_str());
    if (succeeded) std::printf("Lumenview: exported into %s\n", options.destination.c_str());
    std::fflush(stdout);
    const int status = ExitStatusOf(result, controller.LastResultStarted());
    if (status == kExitFailed) {
        for (const std::string& problem : {DestinationProblem(options.source, options.destination),
                                           NothingRecordedProblem(result, options.from, options.to)})
            if (!problem.empty()) std::fprintf(stderr, "Lumenview: %s\n", problem.c_str());
    }
    return status;
}
