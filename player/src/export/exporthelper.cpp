#include "player/src/export/exporthelper.h"

#include <fstream>
#include <system_error>

#include <boost/thread/thread.hpp>

#include "player/src/export/exporterror.h"
#include "client/videofrm.h"
#include "filesystem/reading/pellorvideofile.h"
#include "fsimplementation/sources_log.h"
#include "platform/file_io.h"
#include "platform/file_times.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace Storage {

namespace {

uint64_t RoundUp(uint64_t size, uint64_t cluster) {
    if (cluster == 0) return size;
    return (size + cluster - 1) / cluster * cluster;
}

fs::path PartPath(const fs::path& dst) {
    fs::path part = dst;
    part += ".part";
    return part;
}

}  // namespace

ExportHelper::ExportHelper() : m_spaceQuery(&ExportHelper::QuerySpace), m_copy(&ExportHelper::CopyWhole) {}

std::optional<ExportSpace> ExportHelper::QuerySpace(const Path& existingFolder) {
    const std::optional<linuxhost::FreeSpace> space = linuxhost::GetFreeSpace(existingFolder.string());
    if (!space) return std::nullopt;
    return ExportSpace{space->freeBytesForUser, space->clusterBytes};
}

void ExportHelper::CopyWhole(const Path& src, const Path& dst) {
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    // Exported files are dated by their file times when reopened, so the copy keeps them.
    int error = 0;
    const linuxhost::UniqueFd in = linuxhost::OpenFileFor(src.string(), linuxhost::FileAccess::Read,
                                                          linuxhost::FileCreation::OpenExisting,
                                                          linuxhost::ShareMode::Shared, error);
    const std::optional<linuxhost::FileTimesNs> times = in ? linuxhost::GetFileTimes(in.Get()) : std::nullopt;
    if (!times) return;
    const linuxhost::UniqueFd out = linuxhost::OpenFileFor(dst.string(), linuxhost::FileAccess::Write,
                                                           linuxhost::FileCreation::OpenExisting,
                                                           linuxhost::ShareMode::Shared, error);
    if (!out || !linuxhost::SetFileTimes(out.Get(), times->creation, times->lastAccess, times->lastWrite))
        SourcesLog(SourcesLogLevel::Warning, "Export: the file times of %s were not kept", dst.string().c_str());
}

fs::path ExportHelper::ExistingAncestor(const Path& path) {
    fs::path p = fs::absolute(path);
    std::error_code error;
    while (!p.empty() && !fs::exists(p, error)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p;
}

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

uint64_t ExportHelper::NeededBytes(uint64_t cluster) const {
    uint64_t need = kReserveBytes;
    uint64_t credit = 0;
    for (const auto& [src, dst] : copies) {
        need += RoundUp(fs::file_size(src), cluster);
        std::error_code error;
        if (fs::is_regular_file(dst, error)) credit += RoundUp(fs::file_size(dst), cluster);
    }
    return need > credit ? need - credit : 0;
}

void ExportHelper::CheckSpace() {
    if (copies.empty()) return;
    const Path target = ExistingAncestor(copies.front().second.parent_path());
    const std::optional<ExportSpace> space = m_spaceQuery(target);
    if (!space || space->cluster == 0 || space->cluster > UINT32_MAX)
        throw fs::filesystem_error("getClusterSize: GetDiskFreeSpace failed", target,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    const uint64_t need = NeededBytes(space->cluster);
    if (need > space->available) throw ExportFailure(2, 112, "disk is full");
}

void ExportHelper::CreateDirectories(const Path& folder) {
    std::vector<Path> missing;
    std::error_code error;
    for (Path p = folder; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    if (missing.empty()) return;
    createdDirectories.insert(createdDirectories.end(), missing.begin(), missing.end());
    fs::create_directories(folder);
}

void ExportHelper::Execute(const ExportTask& task) {
    try {
        CheckSpace();
    } catch (...) {
        Clear();
        throw;
    }
    m_newDestinations.clear();
    std::error_code error;
    for (const auto& copy : copies)
        if (!fs::exists(copy.second, error)) m_newDestinations.insert(copy.second);
    for (const Path& p : createEmpty)
        if (!fs::exists(p, error)) m_newDestinations.insert(p);
    try {
        const double copyShare = copies.empty() ? 0.0 : 70.0 / static_cast<double>(copies.size());
        for (const auto& [src, dst] : copies) {
            CreateDirectories(dst.parent_path());
            // A half-written file never carries the final name.
            const Path part = PartPath(dst);
            m_copy(src, part);
            fs::rename(part, dst);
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
            if (!fs::exists(p, error)) {
                std::ofstream out(p, std::ios::binary | std::ios::trunc);
                if (out) createdFiles.push_back(p);
            }
            ShareDone(emptyShare, task);
        }
        for (const Path& p : removeAfter) {
            fs::remove(p, error);
            if (error && error != std::errc::no_such_file_or_directory)
                throw fs::filesystem_error("Failed to remove file", p, error);
        }
    } catch (...) {
        Undo();
        Clear();
        throw;
    }
    Clear();
}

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
    for (const auto& copy : copies) {
        remove(PartPath(copy.second), false);
        if (m_newDestinations.count(copy.second)) remove(copy.second, false);
    }
    for (const Path& p : createdFiles)
        if (m_newDestinations.count(p)) remove(p, false);
    // Innermost first, so a folder that held only what this task wrote goes with it.
    for (const Path& folder : createdDirectories) remove(folder, true);
    (void)ok;
}

void ExportHelper::Clear() {
    copies.clear();
    createEmpty.clear();
    removeAfter.clear();
    createdFiles.clear();
    createdDirectories.clear();
    m_newDestinations.clear();
}

}  // namespace Storage
