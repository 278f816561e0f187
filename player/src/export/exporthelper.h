#pragma once
// The copy plan of one native-export task: record files (with their companions) to copy, empty
// marker files to create, stale files to remove; executed with a free-space check first, and
// undone - only what this task wrote - when a copy fails or is cancelled.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "player/src/export/exporttask.h"

namespace Storage {

struct ExportSpace {
    uint64_t available = 0;  // bytes the caller may still write
    uint64_t cluster = 0;    // allocation unit
};

class ExportHelper {
public:
    using Path = std::filesystem::path;
    // Space of the file system that holds an existing folder; empty when it cannot be asked.
    using SpaceQuery = std::function<std::optional<ExportSpace>(const Path& existingFolder)>;
    // Writes the bytes of src into `out`, the new file that becomes dst; raises
    // std::filesystem::filesystem_error, or ExportFailure for a full disk.
    using CopyFunction = std::function<void(const Path& src, const Path& dst, int out)>;

    static constexpr uint64_t kReserveBytes = 10u << 20;

    ExportHelper();

    boost::signals2::signal<void(double, const ExportTask&)> ShareDone;
    std::vector<std::pair<Path, Path>> copies;
    std::vector<Path> createEmpty;
    std::vector<Path> removeAfter;
    std::vector<Path> createdFiles;
    std::vector<Path> createdDirectories;
    std::set<int32_t> cameras;
    // Cameras copied into each destination archive folder (the hour folder's parent), for the
    // settings each exported volume keeps.
    std::map<Path, std::set<int32_t>> camerasByFolder;

    void AddFile(const Path& src, const Path& dst);
    void Execute(const ExportTask& task);
    void CreateDirectories(const Path& folder);
    void Clear();
    // Bytes the copies need on the destination, the reserve included.
    uint64_t NeededBytes(uint64_t cluster) const;

    void SetSpaceQuery(SpaceQuery query) { m_spaceQuery = std::move(query); }
    void SetCopyFunction(CopyFunction copy) { m_copy = std::move(copy); }

    static std::optional<ExportSpace> QuerySpace(const Path& existingFolder);
    // Reads src through the archive-file open (no access-time change), copies in the kernel where
    // the file systems allow, and keeps src's file times on the copy.
    static void CopyWhole(const Path& src, const Path& dst, int out);
    // Writes a whole file (an hour index, the settings) as the copies land: a new file under a
    // temporary name, synced, then put in place of any older one. Raises as the copies do.
    static void WriteWholeFile(const Path& path, const void* data, std::size_t size);
    // The nearest folder of path (itself included) that exists.
    static Path ExistingAncestor(const Path& path);

private:
    void CheckSpace();
    // Lands one copy under a temporary name beside dst and puts it in place, synced.
    void CopyOne(const Path& src, const Path& dst);
    // Creates an empty file unless one is there; true when this call made it.
    bool CreateEmptyFile(const Path& path);
    void Undo();

    SpaceQuery m_spaceQuery;
    CopyFunction m_copy;
    // Destinations that were not there when the task began; only these are removed on failure.
    std::set<Path> m_newDestinations;
};

}  // namespace Storage
