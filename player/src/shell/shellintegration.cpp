/*
 * Registers the player with the desktop for a copy that is not portable and tells the user when
 * that fails. The title from AppTitle goes into the texts, DesktopRegistration does the work and
 * reports its lines through a callback into the main log, and a failure ends in a log line and
 * ShowWarning, with no result to the caller.
 */
#include "shell/shellintegration.h"

#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include "log/halviklogger.h"
#include "settings/applicationsettings.h"
#include "shell/desktopregistration.h"

namespace {

QString AppTitle() {
    const std::string& title = QApplicationSettings::instance().AppTitle;
    if (!title.empty()) return QString::fromStdString(title);
    return QCoreApplication::translate("QLocalizer", "Lumenview");
}

// Nobody could close a box without a display (or before the widgets exist): the text goes to
// standard error then.
void ShowWarning(const QString& text) {
    // The cast gives null both with no application object and with one that is not a QApplication;
    // a message box needs a QApplication.
    const bool canShow = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
                         QGuiApplication::platformName() != QLatin1String("offscreen");
    if (!canShow) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::Warning, AppTitle(), text, QMessageBox::NoButton, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

}  // namespace

void RegisterShellIntegration(bool portable, const std::string& program) {
    // A portable copy runs from a stick or a share: it leaves nothing behind on the machine.
    if (portable) return;

    const QString title = AppTitle();
    DesktopTexts texts;
    texts.title = title.toStdString();
    // The title is filled in after translation, so a translator can place it freely: "Lumenview"
    // gives "Lumenview video file" in English.
    texts.fileTypeText = QCoreApplication::translate("QLocalizer", "%1 video file").arg(title).toStdString();
    texts.menuText = QCoreApplication::translate("QLocalizer", "Play with %1").arg(title).toStdString();

    DesktopRegistration registration(DesktopFoldersFromEnvironment(), texts, program);
    registration.SetLog([](bool warning, const std::string& line) {
        if (warning) {
            HALVIK_LOG_WARNING("%s", line.c_str());
        } else {
            HALVIK_LOG_INFO("%s", line.c_str());
        }
    });
    if (registration.Run()) return;
    HALVIK_LOG_WARNING("[SHELL] desktop registration failed: %s", registration.Problem().c_str());
    ShowWarning(QCoreApplication::translate("QLocalizer", "Failed to integrate with Windows shell!"));
}
