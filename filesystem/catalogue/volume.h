#pragma once
// One storage root of an archive: the paths of everything on it, its fixed folders, its drive
// kind, and its free space as the free-space checker measured it.
#include <cstdint>
#include <optional>
#include <string>

#include "misc/time/tss.h"

class Volume {
public:
    // archiveKind: thresholds of an archive engine ("ARCH"); rootIsArchiveFolder: the root itself
    // holds the archive, else its "VIDEO" folder does.
    Volume(bool archiveKind, std::string root, bool rootIsArchiveFolder);

    // root + archive folder, without trailing slashes ("/" alone gives "").
    std::string MakePath() const;
    std::string GetRecordFileName(int camera, int32_t fileNumber, const std::string& hourFolder, char tagLetter) const;
    std::string GetProtectedFileName(int camera, int32_t fileNumber, const TSS& hourTime, char tagLetter) const;
    // Creation (or last-write) time of a record file as local time; all zero on failure (logged).
    TSS GetFileTimeTSS(int camera, int32_t fileNumber, const std::string& hourFolder, bool lastWrite) const;
    // The volume folder, then INDEX, INDEX_DATA, PROTECTED, META; existing paths are left alone.
    // Throws std::filesystem::filesystem_error; later paths are then not attempted.
    void CreateDirectories() const;
    std::string GetDriveTypeName() const;
    bool CheckDrive(bool force);
    uint64_t GetFreeSizeMB(bool force);

    // Start-up step: reads the process-wide thresholds and the temporary writing folder. The
    // folder is checked, never emptied (files in it may belong to a running recorder).
    static void InitTempWritingDir();
    // Maintenance tools only: removes the regular files named "writing.*" of the folder.
    static void PurgeTempWritingDir();
    // "%c%02d" below camera 100, "%c%02X" of camera + 60 from 100 on.
    static std::string CameraTag(int camera, char tagLetter);

    struct Thresholds {
        int64_t normalMB = 15000;
        int64_t archiveMB = 15000;
        int64_t criticalMB = 10000;
    };
    static Thresholds ProcessThresholds();
    static std::string TempWritingDir();

    std::optional<uint64_t> freeSizeMB;
    std::string root;
    std::optional<int32_t> driveType;
    std::string archiveFolder;
    int64_t minFreeMB = 0;
    int64_t criticalFreeMB = 0;
};
