/*
 * Takes the launcher from command line to exit status. Run creates the Qt application that the
 * display allows, RunWithApplication parses the options, takes the instance lock, loads the
 * settings file beside the program and builds the plan, and RunInstall carries it out. The
 * prerequisites run on a worker thread while the main thread serves window events; the main
 * install then runs on the main thread. Help is answered before the lock is taken, and the
 * settings file is read only after it.
 */
#include "setuplauncher/setuplauncherapp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <thread>

#include <QApplication>
#if defined(HALVIK_SANITIZED) && !defined(HALVIK_TSAN)
#include <sanitizer/lsan_interface.h>
#endif
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <QVBoxLayout>

#include "platform/files/unique_fd.h"
#include "platform/settings/settings_store.h"
#include "platform/threads/thread_start.h"
#include "setuplauncher/inifile.h"
#include "setuplauncher/installplan.h"
#include "setuplauncher/planrunner.h"
#include "setuplauncher/qtprocessstarter.h"

namespace setuplauncher {
namespace {

constexpr const char* kInstanceLock = "SETUP_EXE_MUTEX_{17E02B85-64C0-45b8-AD0F-D3250C926CEA}.lock";
constexpr const char* kCaption = "Setup.exe";
constexpr std::size_t kMaxInstalledLanguage = 9;

QString HelpText() {
    return QCoreApplication::translate(
        "CSetupLauncherApp",
        "Command line params:\n/lang=ru - installer language (base product installer language for default)\n"
        "/cmd=' ' - command line to pass to msiexec.exe\n/? - help window.");
}

QString WaitText() {
    return QCoreApplication::translate("CSetupLauncherApp", "Please wait while prerequisites will be installed");
}

// The offscreen and minimal Qt platforms show nothing, so they count as no display even when
// DISPLAY is set; a help box there would wait for a click that cannot come.
bool HasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal") return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// The lock that makes a second launcher end at once; held until the process ends.
class InstanceLock {
public:
    InstanceLock() {
        // XDG_RUNTIME_DIR comes first, then TMPDIR, then /tmp; launchers exclude each other only
        // when they arrive at the same folder.
        const std::string folder = EnvOr("XDG_RUNTIME_DIR", EnvOr("TMPDIR", "/tmp"));
        m_fd = linuxhost::OpenFile(folder + "/" + kInstanceLock, O_RDWR | O_CREAT, 0600, linuxhost::ShareMode::Exclusive);
        // errno is saved at once, before a later call can change it.
        m_error = m_fd ? 0 : errno;
    }
    // Only this error means that another launcher holds the lock; RunWithApplication treats the
    // rest as a warning and goes on.
    bool HeldByAnother() const { return m_error == EWOULDBLOCK; }
    int Error() const { return m_error; }

private:
    linuxhost::UniqueFd m_fd;
    int m_error = 0;
};

class WaitDialog : public QDialog {
public:
    WaitDialog() {
        setWindowTitle(kCaption);
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(WaitText(), this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
};

}  // namespace

std::string InstalledProductLanguage() {
    using namespace linuxhost::settings;
    Value value;
    if (QueryValue(Root::LocalMachine, View::View64, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sentara",
                   "LANGUAGE", value) != kOk)
        return {};
    if (value.type != ValueType::String && value.type != ValueType::ExpandString) return {};
    std::string text(value.data.begin(), value.data.end());
    // Stored text may carry its closing NUL: the three bytes "ru\0" become "ru". Without a NUL,
    // find gives npos and the whole text stays.
    text = text.substr(0, text.find('\0'));
    // Text over nine characters is taken as no language at all rather than cut.
    return text.size() <= kMaxInstalledLanguage ? text : std::string();
}

std::string UserLanguage() {
    const QString name = QLocale::system().name();
    // "ru_RU" gives "ru"; a name without an underscore stays whole.
    const QString language = name.section('_', 0, 0);
    if (language.isEmpty() || language == "C" || language == "POSIX") return "en";
    return language.toStdString();
}

std::string CSetupLauncherApp::GetLanguage() const {
    return ChooseLanguage(m_options.GetLang(), InstalledProductLanguage(), UserLanguage());
}

void CSetupLauncherApp::ShowHelp() const {
    const QString text = HelpText() + "\n--dry-run - print the plan, run nothing.";
    if (m_hasDisplay) {
        QMessageBox box(QMessageBox::NoIcon, kCaption, text, QMessageBox::Ok);
        box.exec();
        return;
    }
    std::printf("usage: %s [/lang=XX] [/cmd=ARGUMENTS] [/quiet] [/?] [--dry-run]\n%s\n"
                "Exit status: 0 installed (or help, or another launcher is running), 1 the settings file or a\n"
                "program could not be used, 2 a mistake on the command line, otherwise the first failing\n"
                "installer's own status.\n",
                m_programName.c_str(), text.toUtf8().constData());
}

int CSetupLauncherApp::RunInstall(const InstallPlan& plan) {
    QtProcessStarter starter;
    // The worker holds references to plan and starter, so both must outlive it. get() waits for
    // its end, and if an exception leaves this function earlier, the future's destructor waits
    // too, before the starter declared ahead of it is destroyed.
    auto worker = std::async(std::launch::async, linuxhost::WithSignalStack([&] { return RunPrerequisites(plan, starter); }));
    std::unique_ptr<WaitDialog> dialog;
    if (m_hasDisplay && !m_options.IsQuiet()) {
        dialog = std::make_unique<WaitDialog>();
        dialog->show();
    }
    // The window stays alive while the installers run: events are served between short waits.
    while (worker.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        QCoreApplication::processEvents();
    const int prerequisites = worker.get();
    if (dialog) dialog->hide();
    // By now the worker has ended and the window is hidden; this call blocks the thread, so no
    // events are served during the main install.
    return RunMainInstall(plan, starter, prerequisites);
}

int CSetupLauncherApp::Run(int argc, char** argv) {
    m_hasDisplay = HasDisplay();
    std::unique_ptr<QCoreApplication> application;
    // Widgets need a QApplication, which cannot start without a display, so the console case gets
    // the core class.
    if (m_hasDisplay)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    const int status = RunWithApplication(argc, argv);
#if defined(HALVIK_SANITIZED) && !defined(HALVIK_TSAN)
    // Checked while the application lives: the X platform's helper libraries are unloaded with it, and the
    // blocks their globals hold would then look like leaks of an unknown module.
    __lsan_do_leak_check();
#endif
    return status;
}

int CSetupLauncherApp::RunWithApplication(int argc, char** argv) {
    const QFileInfo self(QCoreApplication::applicationFilePath());
    m_folder = self.absolutePath().toStdString();
    m_programName = self.completeBaseName().toStdString();
    QTranslator translator;
    // Loaded before the options are parsed, so the help text after a mistake is translated too. A
    // missing translation leaves the built-in English.
    if (translator.load(QLocale::system(), QString::fromStdString(m_programName), "_", self.absolutePath()))
        QCoreApplication::installTranslator(&translator);

    try {
        m_options.ParseAll(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const OptionsError& error) {
        std::fprintf(stderr, "%s: %s\n%s\n", m_programName.c_str(), error.what(), HelpText().toUtf8().constData());
        return 2;
    }
    // Help installs nothing, so it needs no turn of its own.
    if (m_options.IsHelp()) {
        ShowHelp();
        return 0;
    }
    const InstanceLock lock;
    if (lock.HeldByAnother()) return 0;
    if (lock.Error() != 0)
        std::fprintf(stderr, "%s: warning: no single-instance lock (%s)\n", m_programName.c_str(), std::strerror(lock.Error()));
    const std::string iniPath = m_folder + "/" + m_programName + ".ini";
    IniFile ini;
    try {
        ini = IniFile::Load(iniPath);
    } catch (const IniError& error) {
        std::fprintf(stderr, "%s: %s\n", m_programName.c_str(), error.what());
        return 1;
    }
    PlanContext context;
    context.folder = m_folder;
    // A missing key counts as "0", so a language is chosen unless the file says otherwise.
    if (ini.Find("Startup", "NoLocalize").value_or("0") == "0")
        context.language = LanguageWithTranslation(m_folder, GetLanguage());
    context.tempFolder = EnvOr("TMPDIR", "/tmp");
    context.isInstalled = IsPackageInstalled;
    const InstallPlan plan = MakePlan(ini, m_options, context);
    // The plan is complete here, so the dry run prints the same plan that RunInstall would be
    // given.
    if (m_options.IsDryRun()) {
        for (const std::string& line : DescribePlan(plan)) std::printf("%s\n", line.c_str());
        return 0;
    }
    return RunInstall(plan);
}

}  // namespace setuplauncher
