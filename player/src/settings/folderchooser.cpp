/*
 * Lets the user pick a folder and returns its path in one settled form, or empty text on cancel.
 */
#include "settings/folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QString>

std::string ToCanonicalFolderPath(QWidget* parent, const QString& caption, const std::string& startFolder) {
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, caption, QString::fromStdString(startFolder),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return std::string();
    QString path = QDir(chosen).canonicalPath();
    // canonicalPath resolves links but is empty for a folder that no longer exists, hence the
    // fallback.
    if (path.isEmpty()) path = QDir(chosen).absolutePath();
    if (!QDir(path).isRoot()) path += '/';
    return QDir::toNativeSeparators(path).toStdString();
}
