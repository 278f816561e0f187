/*
 * Shows the start-up's message box and password prompt, or writes to standard error when Qt runs
 * on its offscreen platform. The prompt asks once and tells a wrong password through the message
 * box, so asking again is up to the caller.
 */
#include "app/messagebox.h"

#include <cstdio>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QString>

#include "settings/applicationsettings.h"
#include "shell/selfplaying.h"

namespace {

bool OnOffscreenPlatform() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

}  // namespace

QString StartupAppTitle() {
    const std::string& title = QApplicationSettings::instance().AppTitle;
    // Read on each call, so a title set later shows in the next dialog.
    if (!title.empty()) return QString::fromStdString(title);
    return QCoreApplication::translate("QLocalizer", "Lumenview");
}

void ShowMessageBox(MessageIcon icon, const QString& text) {
    if (OnOffscreenPlatform()) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    // The cast relies on MessageIcon having the same numbers as QMessageBox::Icon, for example 3
    // for Critical.
    QMessageBox box(static_cast<QMessageBox::Icon>(static_cast<int>(icon)), StartupAppTitle(), text,
                    QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

PasswordAnswer AskEmbeddedVideoPassword(const std::array<uint8_t, 16>& digest) {
    // Tested before the dialog opens, because its modal loop would wait for an answer nobody can
    // give.
    if (OnOffscreenPlatform()) {
        std::fputs("Lumenview: password required\n", stderr);
        return PasswordAnswer::NoDisplay;
    }
    bool accepted = false;
    const QString text =
        QInputDialog::getText(nullptr, StartupAppTitle(), QCoreApplication::translate("QLocalizer", "Enter password:"),
                              QLineEdit::Password, QString(), &accepted, Qt::WindowCloseButtonHint);
    // Confirming an empty field counts as cancelling, so an empty text is never compared with the
    // digest.
    if (!accepted || text.isEmpty()) return PasswordAnswer::Cancelled;
    if (PasswordMatches(text, digest)) return PasswordAnswer::Right;
    ShowMessageBox(MessageIcon::Critical, QCoreApplication::translate("QLocalizer", "Invalid password!"));
    return PasswordAnswer::Wrong;
}
