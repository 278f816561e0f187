/*
 * Builds the paths of one storage root and answers how much room its drive has. Path building is
 * plain string work on the root and archive folder; drive questions go to the process-wide
 * VolumeFreeSizeChecker, whose measurements are keyed by the root string. The space thresholds and
 * the temporary writing folder are shared by the whole process behind one mutex.
 * InitTempWritingDir has to run before volumes are constructed, because the constructor copies the
 * thresholds.
 */
#include "filesystem/catalogue/volume.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/catalogue/volumefreesizechecker.h"
#include "misc/files/properties.h"
#include "platform/files/file_times.h"
#include "platform/files/atomic_file.h"
#include "platform/files/unique_fd.h"
#include "filesystem/catalogue/archivelayout.h"

using SentaraFileSystem::CatalogueLog;
using SentaraFileSystem::LogLevel;

namespace {

constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";
// Indexed by the drive type number 0 to 6, so the order of the names must not change.
constexpr const char* kDriveTypeNames[] = {"DRIVE_UNKNOWN", "DRIVE_NO_ROOT_DIR", "DRIVE_REMOVABLE", "DRIVE_FIXED",
                                           "DRIVE_REMOTE",  "DRIVE_CDROM",       "DRIVE_RAMDISK"};

struct ProcessValues {
    std::mutex mutex;
    Volume::Thresholds thresholds;
    std::string tempWritingDir;
};

// A function-local static is built on first use, under the language's own guard, so volumes may be
// created at any point of start-up and from several threads.
ProcessValues& Values() {
    static ProcessValues values;
    return values;
}

// The larger of default and value, both widened with their sign and compared unsigned: a negative
// stored value wins over any positive one.
uint64_t LargerUnsigned(int32_t value, int32_t defaultValue) {
    const uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(value));
    const uint64_t b = static_cast<uint64_t>(static_cast<int64_t>(defaultValue));
    return a > b ? a : b;
}

// Upper-case hexadecimal without padding: 26 gives "1A".
std::string Hex(int32_t fileNumber) {
    char text[16];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(static_cast<uint32_t>(fileNumber)));
    return text;
}

}  // namespace

// The limits are copied here, so a later InitTempWritingDir does not reach a volume that already
// exists.
Volume::Volume(bool archiveKind, std::string rootPath, bool rootIsArchiveFolder)
    : root(std::move(rootPath)), archiveFolder(rootIsArchiveFolder ? "" : archivelayout::kVideoFolder) {
    const Thresholds thresholds = ProcessThresholds();
    minFreeMB = archiveKind ? thresholds.archiveMB : thresholds.normalMB;
    criticalFreeMB = thresholds.criticalMB;
}

std::string Volume::MakePath() const {
    std::string path = root;
    // A root given without its trailing slash still names a folder, not a name prefix.
    if (!archiveFolder.empty() && !path.empty() && path.back() != '/') path.push_back('/');
    path += archiveFolder;
    while (!path.empty() && path.back() == '/') path.pop_back();
    // An empty result for "/" still works for callers: they append "/" and a name, which gives an
    // absolute path.
    return path;
}

// The shift by 60 keeps tags two digits long past camera 99 and apart from the decimal ones: 99
// gives "99", 100 gives 160, which is "A0", and 195 gives "FF". From camera 196 on the number
// takes three digits.
std::string Volume::CameraTag(int camera, char tagLetter) {
    char text[24];
    if (camera < 100)
        std::snprintf(text, sizeof text, "%c%02d", tagLetter, camera);
    else
        std::snprintf(text, sizeof text, "%c%02X", tagLetter, static_cast<unsigned>(camera + 60));
    return text;
}

// A number from 0 up names a finished record: camera 5, number 26 and letter '_' give
// "<folder>/<hourFolder>/1A._05". The value -111 selects the "remote" file, and other negative
// numbers select the file being written, which lies in the temporary folder when one is set.
// Camera 0 gives a fixed placeholder name without a tag.
std::string Volume::GetRecordFileName(int camera, int32_t fileNumber, const std::string& hourFolder,
                                      char tagLetter) const {
    const std::string folder = MakePath();
    if (camera == 0) return folder + "/invalid_index";
    const std::string tag = CameraTag(camera, tagLetter);
    if (fileNumber >= 0) return folder + "/" + hourFolder + "/" + Hex(fileNumber) + "." + tag;
    if (fileNumber == -111) return folder + "/remote." + tag;
    const std::string temp = TempWritingDir();
    return (temp.empty() ? folder : temp) + "/writing." + tag;
}

// Protected files of all hours share one folder, so the date and the two-digit hour go into the
// name. An empty string means there is no such name: camera 0 or a negative number.
std::string Volume::GetProtectedFileName(int camera, int32_t fileNumber, const TSS& hourTime, char tagLetter) const {
    if (camera == 0 || fileNumber < 0) return {};
    const std::string hour = CalendarTime::TimeString(hourTime, false).substr(0, 2);
    return MakePath() + "/PROTECTED/" + CalendarTime::DateString(hourTime) + " " + hour + " " + Hex(fileNumber) + "." +
           CameraTag(camera, tagLetter);
}

TSS Volume::GetFileTimeTSS(int camera, int32_t fileNumber, const std::string& hourFolder, bool lastWrite) const {
    const std::string path = GetRecordFileName(camera, fileNumber, hourFolder, '_');
    linuxhost::UniqueFd fd = linuxhost::OpenForReading(path);
    std::optional<linuxhost::FileTimesNs> times;
    if (fd) times = linuxhost::GetFileTimes(fd.Get());
    if (!times) {
        const std::string reason = std::error_code(errno, std::generic_category()).message() + " (" + path + ")";
        CatalogueLog(LogLevel::Error, "[FILESYSTEM] Failed Volume::GetFileTimeTSS. Error: %s.", reason.c_str());
        return TSS{};
    }
    const int64_t ns = lastWrite ? times->lastWrite : times->creation;
    TSS local;
    // File times are nanoseconds since 1970; dividing by 1000000 gives milliseconds, and the
    // offset moves them to the epoch CalendarTime counts from.
    CalendarTime::FromMilliseconds(local, static_cast<uint64_t>(ns / 1000000) + CalendarTime::kUnixEpochMs);
    return local;
}

void Volume::CreateDirectories() const {
    const std::string folder = MakePath();
    // The volume folder comes first because create_directory makes one level and needs the parent
    // to exist. The root itself is not created here unless it is the archive folder.
    std::vector<std::string> paths{folder};
    for (const char* name : archivelayout::kVolumeFolders) paths.push_back(folder + "/" + name);
    for (const std::string& path : paths) {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        if (std::filesystem::exists(status)) continue;
        if (error && error != std::errc::no_such_file_or_directory)
            throw std::filesystem::filesystem_error("status", path, error);
        // False without an error means the folder has appeared since the check, for instance made
        // by another process, and counts as success.
        if (!std::filesystem::create_directory(path, error) && error)
            throw std::filesystem::filesystem_error("create_directory", path, error);
    }
}

std::string Volume::GetDriveTypeName() const {
    const int32_t type = driveType.value_or(0);
    if (type < 0 || type > 6) return "!!!<<DRIVE_NOT_SUPPORTED>>!!!";
    return kDriveTypeNames[type];
}

// The drive type is looked up once and kept until a forced call; a type above 6 is stored as 0.
// Without force, a type other than remote or "no root" is taken as usable at once. The rest
// depends on the checker's last measurement.
bool Volume::CheckDrive(bool force) {
    if (force || !driveType) {
        const uint32_t type = linuxhost::GetDriveType(root);
        driveType = type > 6 ? 0 : static_cast<int32_t>(type);
    }
    if (!force && *driveType != linuxhost::DriveRemote && *driveType != linuxhost::DriveNoRootDir) return true;
    return VolumeFreeSizeChecker::Instance()->IsMounted(root, *driveType, force);
}

// The first call measures the root itself, which also enters it into the checker's list, so its
// passes measure it from then on. Later calls take the checker's newest figure without touching
// the disk. A failed measurement clears freeSizeMB, so the next call measures again; the caller
// sees 0.
uint64_t Volume::GetFreeSizeMB(bool force) {
    if (!CheckDrive(force)) return 0;
    const auto checker = VolumeFreeSizeChecker::Instance();
    if (!freeSizeMB || force) {
        if (!checker->UpdateFreeSize(root, false)) {
            freeSizeMB.reset();
            return 0;
        }
    }
    freeSizeMB = checker->GetFreeSizeMB(root);
    return *freeSizeMB;
}

Volume::Thresholds Volume::ProcessThresholds() {
    ProcessValues& values = Values();
    std::lock_guard lock(values.mutex);
    return values.thresholds;
}

std::string Volume::TempWritingDir() {
    ProcessValues& values = Values();
    std::lock_guard lock(values.mutex);
    return values.tempWritingDir;
}

// The defaults act as lower bounds for positive settings: FreeMB 12000 still gives 15000. The
// normal and archive limits are then raised to the critical one if they lie below it: FreeMB 20000
// with FreeMBCritical 25000 gives 25000 for both values.
void Volume::InitTempWritingDir() {
    properties::ReadOnlyConfig config(kVideoKey);
    const uint64_t critical = LargerUnsigned(config.GetInt("FreeMBCritical", 10000), 10000);
    const uint64_t normal = LargerUnsigned(config.GetInt("FreeMB", 15000), 15000);
    const uint64_t archive = LargerUnsigned(config.GetInt("ArchFreeMB", 15000), 15000);
    std::string temp = config.GetString("TempWritingDir", "");
    if (!temp.empty()) {
        std::error_code error;
        // A failing check counts as a missing folder too; with the setting cleared, files being
        // written go to the volume's own folder.
        if (!std::filesystem::exists(temp, error)) {
            CatalogueLog(LogLevel::Warning,
                         "[FILESYSTEM][TEMP] Temporary directory \"%s\" is not accessible, Path not exist.",
                         temp.c_str());
            CatalogueLog(LogLevel::Warning,
                         "[FILESYSTEM][TEMP] Temporary directory setting \"TempWritingDir\" will be ignored.");
            temp.clear();
        } else {
            // Files there may belong to a recorder writing at this moment: the player never deletes them.
            CatalogueLog(LogLevel::Info, "[FILESYSTEM][TEMP] Temporary directory \"%s\" left untouched", temp.c_str());
        }
    }
    while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    // Locked only now, so that other threads do not wait for the configuration and disk access
    // above.
    ProcessValues& values = Values();
    std::lock_guard lock(values.mutex);
    values.thresholds.criticalMB = static_cast<int64_t>(critical);
    values.thresholds.normalMB = static_cast<int64_t>(normal > critical ? normal : critical);
    values.thresholds.archiveMB = static_cast<int64_t>(archive > critical ? archive : critical);
    values.tempWritingDir = temp;
}

void Volume::PurgeTempWritingDir() {
    const std::string temp = TempWritingDir();
    if (temp.empty()) return;
    std::error_code error;
    // Names are collected first and removed afterwards, because whether a directory iterator
    // notices removals during its walk is unspecified.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
        std::error_code kindError;
        if (entry.is_regular_file(kindError) && entry.path().filename().string().rfind("writing.", 0) == 0)
            files.push_back(entry.path());
    }
    for (const auto& file : files) {
        std::error_code removeError;
        // False without an error means the file was already gone, which is not worth a message.
        if (std::filesystem::remove(file, removeError))
            CatalogueLog(LogLevel::Info, "[FILESYSTEM][TEMP] Temporary file \"%s\" removed", file.c_str());
        else if (removeError)
            CatalogueLog(LogLevel::Error, "[FILESYSTEM][TEMP] Failed to remove temporary file \"%s\", error message: %s",
                         file.c_str(), removeError.message().c_str());
    }
}
