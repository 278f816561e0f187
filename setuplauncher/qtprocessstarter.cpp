/*
 * Turns an install step into a child process and blocks the calling thread until it ends, giving
 * back its exit code; a second helper asks dpkg about a package in the same blocking way. The
 * program is resolved first, then arguments, language and output are set, because they must be in
 * place before the start.
 */
#include "setuplauncher/qtprocessstarter.h"

#include <cstdio>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

namespace setuplauncher {
namespace {

QString AbsoluteProgram(const std::string& program) {
    const QString name = QString::fromStdString(program);
    if (QFileInfo(name).isAbsolute()) return name;
    // Searches PATH and gives an empty string when nothing executable is found, which Run reports
    // as not started.
    return QStandardPaths::findExecutable(name);
}

}  // namespace

int QtProcessStarter::Run(const InstallStep& step) {
    if (step.argv.empty()) return kNotStarted;
    const QString program = AbsoluteProgram(step.argv.front());
    if (program.isEmpty()) {
        std::fprintf(stderr, "Vantrix1SetupLauncher: %s: program not found\n", step.argv.front().c_str());
        return kNotStarted;
    }
    QStringList arguments;
    for (std::size_t i = 1; i < step.argv.size(); ++i) arguments << QString::fromStdString(step.argv[i]);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!step.language.empty()) {
        // Starts from the launcher's own environment, since the one set here replaces the
        // inherited one as a whole.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LANGUAGE", QString::fromStdString(step.language));
        process.setProcessEnvironment(environment);
    }
    if (!step.logPath.empty()) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QString::fromStdString(step.logPath));
    } else {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        std::fprintf(stderr, "Vantrix1SetupLauncher: %s could not be started: %s\n", program.toLocal8Bit().constData(),
                     process.errorString().toLocal8Bit().constData());
        return kNotStarted;
    }
    process.waitForFinished(-1);
    // A crashed child has no meaningful exit code, so 1 stands in for it.
    if (process.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "Vantrix1SetupLauncher: %s ended abnormally\n", program.toLocal8Bit().constData());
        return 1;
    }
    return process.exitCode();
}

bool IsPackageInstalled(const std::string& package) {
    QProcess query;
    query.start("/usr/bin/dpkg-query", {"-W", "-f=${db:Status-Abbrev}", QString::fromStdString(package)});
    if (!query.waitForStarted(-1)) return false;
    query.waitForFinished(-1);
    // A removed package whose settings are left behind also exits 0 but shows "rc", so the text
    // decides.
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0 &&
           query.readAllStandardOutput().startsWith("ii");
}

}  // namespace setuplauncher
