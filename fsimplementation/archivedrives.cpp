/*
 * Finds the mounted volumes that hold an archive. Each ready volume must pass the drive type check
 * and then have the video folder at its root; the roots are returned with a trailing slash.
 */
#include <QDebug>
#include <QStorageInfo>

#include <filesystem>

#include "fsimplementation/pathnames.h"
#include "fsimplementation/sentarafilesystem.h"
#include "platform/files/file_times.h"
#include "filesystem/catalogue/archivelayout.h"

namespace Storage {

bool IsFloppyDrive(const std::string&) {
    // No floppy drive is offered here.
    return false;
}

// Works from an explicit list of types, so a type not named here is refused. The outcome is logged
// either way, which shows why a drive is absent from the list.
bool IsDriveAllowed(const std::string& root) {
    const uint32_t type = linuxhost::GetDriveType(root);
    const bool typeAllowed = type == linuxhost::DriveFixed || type == linuxhost::DriveRemovable ||
                             type == linuxhost::DriveRemote || type == linuxhost::DriveCdRom;
    const bool floppy = IsFloppyDrive(root);
    qDebug().noquote() << QString::fromLocal8Bit("Drive: '%1', GetDriveType: %2, IsFloppy: %3, allowed: %4.")
                              .arg(QString::fromLocal8Bit(root.c_str()))
                              .arg(type)
                              .arg(floppy ? "yes" : "no")
                              .arg(typeAllowed ? "yes" : "no");
    return typeAllowed && !floppy;
}

std::vector<std::string> ListArchiveDrives() {
    std::vector<std::string> roots;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        if (!storage.isValid() || !storage.isReady()) continue;
        const std::string root = WithTrailingSlash(storage.rootPath().toLocal8Bit().toStdString());
        if (!IsDriveAllowed(root)) continue;
        const std::string video = FindEntry(root, archivelayout::kVideoFolder);
        std::error_code error;
        // The error_code form keeps an unreadable entry from throwing, so one bad volume is passed
        // over and the others are still listed.
        if (!video.empty() && std::filesystem::is_directory(video, error)) roots.push_back(root);
    }
    return roots;
}

}  // namespace Storage
