/*
 * Carries out one export task as a unit: either its files, markers and folders are all in place,
 * or what it newly made is removed again. AddFile queues the copies, and Execute checks the space,
 * copies, creates the empty markers and finally deletes the files listed for removal. Each file is
 * written to a temporary landing and only then given its final name. The queues and the records of
 * what was created are shared by these steps; Undo reads them after a failure and Clear empties
 * them at the end of either path.
 */
#include "player/src/export/exporthelper.h"

#include <cerrno>
#include <system_error>

#include <boost/thread/thread.hpp>

#include "player/src/export/exporterror.h"
#include "client/videofrm.h"
#include "filesystem/reading/pellorvideofile.h"
#include "fsimplementation/sources_log.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_copy.h"
#include "platform/files/file_io.h"
#include "platform/files/file_times.h"
#include "platform/files/output_landing.h"
#include "platform/files/unique_fd.h"

namespace fs = std::filesystem;

namespace Storage {

namespace {

// Space is taken in whole clusters: with clusters of 4096, 5000 bytes count as 8192, while 8192
// stay 8192. A cluster of 0 returns the size as it is, which avoids a division by zero.
uint64_t RoundUp(uint64_t size, uint64_t cluster) {
    if (cluster == 0) return size;
    return (size + cluster - 1) / cluster * cluster;
}

// A full disk is the result the free-space check gives; anything else is a file-system failure.
[[noreturn]] void FailWith(int error, const std::string& what, const fs::path& path) {
    if (error == ENOSPC || error == EDQUOT)
        throw ExportFailure(ExportDiskFull, kExportValueDiskFull, "disk is full");
    // EIO replaces a missing error number, so the exception never carries a code that means
    // success.
    throw fs::filesystem_error(what, path, std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

}  // namespace

// Space query and copy are called through members; these defaults work on the real disk.
ExportHelper::ExportHelper() : m_spaceQuery(&ExportHelper::QuerySpace), m_copy(&ExportHelper::CopyWhole) {}

std::optional<ExportSpace> ExportHelper::QuerySpace(const Path& existingFolder) {
    const std::optional<linuxhost::FreeSpace> space = linuxhost::GetFreeSpace(existingFolder.string());
    if (!space) return std::nullopt;
    return ExportSpace{space->freeBytesForUser, space->clusterBytes};
}

// Writes to the open descriptor of the landing, not to dst, which serves only for messages here.
// Every failure to open or copy throws, so the caller never publishes a partial file.
void ExportHelper::CopyWhole(const Path& src, const Path& dst, int out) {
    const linuxhost::UniqueFd in = linuxhost::OpenForReading(src.string());
    if (!in) FailWith(errno, "Failed to open the file to export", src);
    linuxhost::AdviseSequentialRead(in.Get());
    const linuxhost::Transferred copied = linuxhost::CopyToEnd(in.Get(), out);
    if (copied.error != 0) FailWith(copied.error, "Failed to copy the file", dst);
    // Exported files are dated by their file times when reopened, so the copy keeps them.
    const std::optional<linuxhost::FileTimesNs> times = linuxhost::GetFileTimes(in.Get());
    if (!times || !linuxhost::SetFileTimes(out, times->creation, times->lastAccess, times->lastWrite))
        SourcesLog(SourcesLogLevel::Warning, "Export: the file times of %s were not kept", dst.string().c_str());
}

namespace {

// Publishes a complete landing under its final name. A file already there (the same record or
// hour from an earlier export) is replaced in one step by the complete, synced new one, so a
// reader sees the old file or the new one, never a part.
void PutInPlace(linuxhost::LandingFile& landing, const fs::path& dst) {
    // The plain publish comes first and succeeds when the name is free. Only EEXIST leads on to
    // the replacing rename; any other error ends the task.
    int error = 0;
    fs::path written;
    if (landing.Publish(written, error, false)) return;
    if (error != EEXIST) FailWith(error, "Failed to put the file in place", dst);
    if (!linuxhost::RenameReplacing(landing.TempPath().string(), dst.string(), error))
        FailWith(error, "Failed to put the file in place", dst);
}

}  // namespace

// The order matters: m_copy must have returned before PutInPlace gives the file its final name. If
// it throws, dst has not been touched.
void ExportHelper::CopyOne(const Path& src, const Path& dst) {
    int error = 0;
    std::optional<linuxhost::LandingFile> landing = linuxhost::LandingFile::Create(dst, error);
    if (!landing) FailWith(error, "Failed to create the file", dst);
    m_copy(src, dst, landing->Fd());
    PutInPlace(*landing, dst);
}

void ExportHelper::WriteWholeFile(const Path& path, const void* data, std::size_t size) {
    int error = 0;
    std::optional<linuxhost::LandingFile> landing = linuxhost::LandingFile::Create(path, error);
    if (!landing) FailWith(error, "Failed to create the file", path);
    const linuxhost::Transferred written = linuxhost::WriteFully(landing->Fd(), data, size);
    if (written.error != 0) FailWith(written.error, "Failed to write the file", path);
    PutInPlace(*landing, path);
}

// True only when this call made the file. Execute records just those for Undo, so a marker that
// was already there is never deleted by a failed task.
bool ExportHelper::CreateEmptyFile(const Path& path) {
    std::error_code exists;
    if (fs::exists(path, exists)) return false;
    int error = 0;
    std::optional<linuxhost::LandingFile> landing = linuxhost::LandingFile::Create(path, error);
    if (!landing) FailWith(error, "Failed to create the file", path);
    Path written;
    if (landing->Publish(written, error, false)) return true;
    // Another export made it meanwhile; one marker is all that is needed.
    if (error == EEXIST) return false;
    FailWith(error, "Failed to put the file in place", path);
}

// Climbs to the nearest folder that exists, because the space query needs one and the target
// folders may not have been made yet. With only /media/x present, /media/x/a/b gives /media/x. The
// root is its own parent, which ends the loop.
fs::path ExportHelper::ExistingAncestor(const Path& path) {
    fs::path p = fs::absolute(path);
    std::error_code error;
    while (!p.empty() && !fs::exists(p, error)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p;
}

// Queues the copy and, when it exists on disk, the companion file. The companion's destination
// takes its extension from the source name, whatever extension dst has.
void ExportHelper::AddFile(const Path& src, const Path& dst) {
    copies.emplace_back(src, dst);
    const std::string ext = src.extension().string();
    const std::size_t mark = ext.find("._");
    if (mark == std::string::npos) return;
    // A record file 1A2B._05 brings its companion 1A2B.w05 along.
    std::string ext2 = ext;
    ext2.replace(mark, 2, ".w");
    Path src2 = src;
    src2.replace_extension(ext2);
    Path dst2 = dst;
    dst2.replace_extension(ext2);
    std::error_code error;
    if (fs::exists(src2, error)) copies.emplace_back(src2, dst2);
}

// Bytes the task needs beyond what its existing destinations already occupy, plus the fixed
// reserve. With clusters of 4096, a 5000-byte source over a 3000-byte old file adds 8192 and
// credits 4096. A source that is missing makes file_size throw, which ends the task before
// anything is written.
uint64_t ExportHelper::NeededBytes(uint64_t cluster) const {
    uint64_t need = kReserveBytes;
    uint64_t credit = 0;
    for (const auto& [src, dst] : copies) {
        need += RoundUp(fs::file_size(src), cluster);
        std::error_code error;
        if (fs::is_regular_file(dst, error)) credit += RoundUp(fs::file_size(dst), cluster);
    }
    // The values are unsigned, so a credit larger than the need must give 0 instead of wrapping to
    // a huge number.
    return need > credit ? need - credit : 0;
}

void ExportHelper::CheckSpace() {
    if (copies.empty()) return;
    // Space is asked for once, at the folder of the first copy, so the check holds only if all
    // copies of a task go to the same file system.
    const Path target = ExistingAncestor(copies.front().second.parent_path());
    const std::optional<ExportSpace> space = m_spaceQuery(target);
    if (!space || space->cluster == 0 || space->cluster > UINT32_MAX)
        throw fs::filesystem_error("getClusterSize: GetDiskFreeSpace failed", target,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    const uint64_t need = NeededBytes(space->cluster);
    // The same kind and value that FailWith uses for a full disk. A need exactly equal to the
    // available space passes.
    if (need > space->available) throw ExportFailure(2, 112, "disk is full");
}

void ExportHelper::CreateDirectories(const Path& folder) {
    // Collected from the innermost folder outwards: for /out/a/b with only /out present, the list
    // is b, then a. Undo relies on this order.
    std::vector<Path> missing;
    std::error_code error;
    for (Path p = folder; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    if (missing.empty()) return;
    // Recorded before the folders are made, so that a create_directories that fails halfway is
    // still undone; removing a folder that was never made is no error.
    createdDirectories.insert(createdDirectories.end(), missing.begin(), missing.end());
    fs::create_directories(folder);
}

void ExportHelper::Execute(const ExportTask& task) {
    try {
        // Nothing has been written yet, so a failure here needs only Clear and no Undo.
        CheckSpace();
    } catch (...) {
        Clear();
        throw;
    }
    // Notes which destinations do not exist yet. This must happen before the first copy, since
    // afterwards Undo could not tell new files from ones that were there before the task.
    m_newDestinations.clear();
    std::error_code error;
    for (const auto& copy : copies)
        if (!fs::exists(copy.second, error)) m_newDestinations.insert(copy.second);
    for (const Path& p : createEmpty)
        if (!fs::exists(p, error)) m_newDestinations.insert(p);
    try {
        // Copies share 70 points of progress and markers 2: four copies give 17.5 each, two
        // markers 1 each. An empty list gets a share of 0 rather than a division by zero.
        const double copyShare = copies.empty() ? 0.0 : 70.0 / static_cast<double>(copies.size());
        for (const auto& [src, dst] : copies) {
            CreateDirectories(dst.parent_path());
            CopyOne(src, dst);
            // A result of -1 means that no camera number was found. Numbers are also gathered
            // under the folder two levels above the file, so /out/a/b/file counts for /out/a.
            // Clear leaves both collections alone.
            const int32_t camera = PellorVideoFile::ParseCameraNumber(src.string());
            if (camera != -1) {
                cameras.insert(camera);
                camerasByFolder[dst.parent_path().parent_path()].insert(camera);
            }
            ShareDone(copyShare, task);
        }
        const double emptyShare = createEmpty.empty() ? 0.0 : 2.0 / static_cast<double>(createEmpty.size());
        for (const Path& p : createEmpty) {
            CreateDirectories(p.parent_path());
            if (CreateEmptyFile(p)) createdFiles.push_back(p);
            ShareDone(emptyShare, task);
        }
        // Removal comes last, so a failed copy or marker leaves these files where they are. One
        // that is already gone counts as removed.
        for (const Path& p : removeAfter) {
            fs::remove(p, error);
            if (error && error != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("Failed to remove file", p, error);
        }
    } catch (...) {
        // Undo has to run before Clear, which empties the very lists it works from.
        Undo();
        Clear();
        throw;
    }
    Clear();
}

// Failures to remove are logged and the rest is still tried. They are not thrown, so Execute can
// rethrow the error that caused the undo.
void ExportHelper::Undo() {
    // Interruption stays off while the undo runs, so a cancel cannot leave it half done.
    boost::this_thread::disable_interruption noInterruption;
    std::error_code error;
    bool ok = true;
    auto remove = [&](const Path& p, bool all) {
        if (all)
            fs::remove_all(p, error);
        else
            fs::remove(p, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            SourcesLog(SourcesLogLevel::Error, "Failed to remove files after export failure: %s: %s",
                       p.string().c_str(), error.message().c_str());
            ok = false;
        }
    };
    // Temporary files went with their landing; only the files this task put in place are left.
    for (const auto& copy : copies)
        if (m_newDestinations.count(copy.second)) remove(copy.second, false);
    // A destination that existed before the task is not in m_newDestinations and therefore stays,
    // even if its content has been replaced.
    for (const Path& p : createdFiles)
        if (m_newDestinations.count(p)) remove(p, false);
    // Innermost first, so a folder that held only what this task wrote goes with it.
    for (const Path& folder : createdDirectories) remove(folder, true);
    (void)ok;
}

// Runs after success and failure alike, so the next task does not inherit copies or undo records
// from this one.
void ExportHelper::Clear() {
    copies.clear();
    createEmpty.clear();
    removeAfter.clear();
    createdFiles.clear();
    createdDirectories.clear();
    m_newDestinations.clear();
}

}  // namespace Storage
