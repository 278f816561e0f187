#pragma once
// Native export: the record files of the chosen channels and period are copied byte for byte into
// a destination folder that opens as a source again. Exported-file sources are copied flat; an
// archive keeps its layout (volume folder, VIDEO, hour folders) with hour indexes, a ".volumes"
// marker and each volume's channel settings.
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "player/src/export/baseplayerexport.h"
#include "player/src/export/exporthelper.h"

namespace Storage {

class ISentaraFileSystem;

class SentaraFileSystemNativeExport : public BasePlayerExport {
public:
    using Path = std::filesystem::path;

    explicit SentaraFileSystemNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem);
    // The worker calls into this class; it must end before the plan goes.
    ~SentaraFileSystemNativeExport() override { Wait(); }

    // The plan, for callers that replace its space query or copy operation.
    ExportHelper& CopyPlan() { return copyPlan; }

protected:
    void ProcessTask(const ExportTask& task, const Path& destination) override;
    bool CheckDestination(const std::string& destination) override;
    void OnEnd(const Path& destination) override;
    virtual void CollectChannelFiles(const ExportTask& task, std::vector<std::string>& files) = 0;
    virtual void AddFiles(const std::vector<std::string>& files, const Path& destination, std::set<Path>& hours) = 0;
    virtual void PlanIndexRemoval(const std::set<Path>& hours, const Path& destination) {}
    virtual void MakeDestinationPath(const Path& src, const Path& destination, Path& dst, std::set<Path>& hours) = 0;

    // The source's roots, normalised, without a trailing separator.
    std::vector<Path> SourceRoots() const;

    std::shared_ptr<ISentaraFileSystem> source;
    ExportHelper copyPlan;
};

class SentaraFilesNativeExport : public SentaraFileSystemNativeExport {
public:
    explicit SentaraFilesNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem);

protected:
    void CollectChannelFiles(const ExportTask& task, std::vector<std::string>& files) override;
    void AddFiles(const std::vector<std::string>& files, const Path& destination, std::set<Path>& hours) override;
    void MakeDestinationPath(const Path& src, const Path& destination, Path& dst, std::set<Path>& hours) override;
};

class SentaraDrivesNativeExport : public SentaraFilesNativeExport {
public:
    SentaraDrivesNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem, bool rootIsArchiveFolder);

    // The folder under the destination that keeps the source volume whose archive folder is videoFolder.
    Path VolumeFolder(const Path& destination, const Path& videoFolder);

protected:
    void OnBegin(const Path& destination) override;
    void OnEnd(const Path& destination) override;
    void PlanIndexRemoval(const std::set<Path>& hours, const Path& destination) override;
    void MakeDestinationPath(const Path& src, const Path& destination, Path& dst, std::set<Path>& hours) override;

private:
    std::string UniqueLabel(const Path& videoFolder);
    Path ArchiveFolderOf(const Path& root) const;

    std::vector<std::string> roots;
    bool m_rootIsArchiveFolder;
    std::map<Path, std::string> m_labels;  // source archive folder -> label, unique within the run
    std::set<std::string> m_usedLabels;
};

// The time period of a task: [from, to), open ends clamped to the calendar the archive knows.
boost::posix_time::time_period TaskPeriod(const ExportTask& task);

std::shared_ptr<IPlayerExport> CreateNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem);

}  // namespace Storage
