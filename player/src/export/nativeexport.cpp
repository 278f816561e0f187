/*
 * Exports recordings by copying the source's own files, either flat into one folder or as an
 * archive tree with hour indexes and settings per volume. ProcessTask drives one task: it collects
 * source files, maps them to destinations, refuses a plan that touches the source, then lets
 * copyPlan do the copying; the derived classes supply the collecting and mapping steps. State such
 * as volume labels and camerasByFolder is carried from task to task. OnEnd must therefore come
 * after the tasks, because it looks at the folders already written and uses those labels and
 * cameras to build the indexes and settings.
 */
#include "player/src/export/nativeexport.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <boost/lexical_cast.hpp>
#include <boost/thread/thread.hpp>

#include "player/src/export/exporterror.h"
#include "filesystem/catalogue/filesystemsettings.h"
#include "filesystem/index/hourindexfile.h"
#include "fsimplementation/channelreader.h"
#include "fsimplementation/pathnames.h"
#include "fsimplementation/sentarafilesystem.h"
#include "filesystem/catalogue/archivelayout.h"

namespace fs = std::filesystem;
namespace pt = boost::posix_time;

namespace Storage {

namespace {

// Works on the text alone, without touching the disk. A trailing separator leaves an empty last
// component, so "/a/b/" becomes "/a/b"; without that step filename() and parent_path() would be
// one level off, and paths used as map keys would not match. The root itself is kept.
fs::path Normal(const std::string& text) {
    fs::path p = fs::path(text).lexically_normal();
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// Unlike Normal this resolves symbolic links in the part of the path that exists, so two spellings
// of one folder compare equal. A destination not yet created is still accepted, and if resolving
// fails the absolute path is normalised as text.
fs::path Canonical(const fs::path& p) {
    std::error_code error;
    fs::path c = fs::weakly_canonical(fs::absolute(p), error);
    if (error) c = fs::absolute(p).lexically_normal();
    if (c.filename().empty() && c.has_parent_path() && c != c.root_path()) c = c.parent_path();
    return c;
}

// True when p is base or lies inside it.
bool IsWithin(const fs::path& p, const fs::path& base) {
    // Comparing whole components rather than characters keeps "/data/ab" from counting as inside
    // "/data/a". Both paths should come from Canonical, as links and ".." are not resolved here.
    auto b = base.begin();
    auto q = p.begin();
    for (; b != base.end(); ++b, ++q) {
        if (b->empty()) continue;
        if (q == p.end() || *q != *b) return false;
    }
    return true;
}

std::string WithoutChars(std::string text, const std::string& chars) {
    text.erase(std::remove_if(text.begin(), text.end(), [&](char c) { return chars.find(c) != std::string::npos; }),
               text.end());
    return text;
}

// An id names a channel of the source as written, or as the same number ("01" is channel 1).
bool IsKnownChannel(const std::string& id, const std::vector<std::string>& known) {
    if (std::find(known.begin(), known.end(), id) != known.end()) return true;
    int32_t number = 0;
    try {
        // Text that is not wholly a number, or that does not fit 32 bits, makes the cast throw, so
        // such an id can match only as written.
        number = boost::lexical_cast<int32_t>(id);
    } catch (const boost::bad_lexical_cast&) {
        return false;
    }
    return std::find(known.begin(), known.end(), std::to_string(number)) != known.end();
}

// Appends the rows of an hour index already in the destination. One that cannot be read is
// not overwritten: its rows would be lost.
void AppendExistingRows(const fs::path& idx, std::vector<ChannelDirEntry>& rows) {
    std::error_code error;
    if (!fs::exists(idx, error)) return;
    SentaraFileSystem::HourIndexFile reader;
    std::vector<ChannelDirEntry> earlier;
    if (!reader.LoadIndex(std::string(), idx.string(), std::string(), earlier))
        throw ExportFailure(ExportFileSystemError, kExportValueInvalidData,
                            "The index " + idx.string() + " already in the destination cannot be read");
    // Earlier rows go behind the caller's own; OnEnd relies on this order when it drops
    // duplicates.
    rows.insert(rows.end(), earlier.begin(), earlier.end());
}

}  // namespace

// A special time, infinities included, leaves that side open, and it is tested before the clamp
// because not-a-date-time has no place in the ordering. The period is half open, so the end
// instant is excluded, and an end at or before the start gives a null period.
pt::time_period TaskPeriod(const ExportTask& task) {
    static const pt::ptime kFirst(boost::gregorian::date(1601, 1, 1));
    static const pt::ptime kLast(boost::gregorian::date(9999, 12, 31));
    pt::ptime from = task.FromTime.is_special() ? kFirst : std::clamp(task.FromTime, kFirst, kLast);
    pt::ptime to = task.ToTime.is_special() ? kLast : std::clamp(task.ToTime, kFirst, kLast);
    return pt::time_period(from, to);
}

// --- the common part ---

SentaraFileSystemNativeExport::SentaraFileSystemNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem)
    : source(std::move(fileSystem)) {
    if (!source) throw std::logic_error("Null filesystem");
    if (!source->IsReady()) source->Open(false);
    progress.Reset();
    // copyPlan reports shares of the work, and this connection adds them to the same total that
    // CollectChannelFiles feeds.
    copyPlan.ShareDone.connect([this](double share, const ExportTask& task) { progress.Add(share, task); });
}

std::vector<fs::path> SentaraFileSystemNativeExport::SourceRoots() const {
    std::vector<std::string> texts;
    SplitSourcePaths(source->GetRootText(), texts);
    std::vector<fs::path> out;
    for (const std::string& t : texts)
        if (!t.empty()) out.push_back(Canonical(t));
    return out;
}

// Tests only the folder the user chose. A destination above the source passes here although files
// may still land inside it, which is why ProcessTask checks the planned paths again.
bool SentaraFileSystemNativeExport::CheckDestination(const std::string& destination) {
    if (destination.empty()) return true;  // the worker reports a missing destination
    const fs::path dest = Canonical(destination);
    for (const fs::path& root : SourceRoots())
        if (IsWithin(dest, root)) return false;
    return true;
}

void SentaraFileSystemNativeExport::ProcessTask(const ExportTask& task, const Path& destination) {
    progress.Reset();
    std::vector<std::string> files;
    CollectChannelFiles(task, files);
    if (files.empty()) throw ExportFailure(ExportNothingFound, kExportValueNotFound, "No video files to export");
    std::set<Path> hours;
    AddFiles(files, destination, hours);
    // A destination that lands inside the source (an archive exported into its own parent folder)
    // would overwrite the files it reads.
    const std::vector<fs::path> roots = SourceRoots();
    // The whole plan is checked before anything is copied. With root "/mnt/disk" and destination
    // "/mnt", CheckDestination passes, but the drives layout adds the label "disk" and the files
    // would land under "/mnt/disk". The plan is cleared before the throw so that a later task does
    // not execute the refused copies.
    for (const auto& copy : copyPlan.copies) {
        const fs::path dst = Canonical(copy.second);
        for (const fs::path& root : roots) {
            if (IsWithin(dst, root)) {
                copyPlan.Clear();
                throw ExportFailure(ExportSamePath, kExportValueSameDrive, "Destination and source paths are the same");
            }
        }
    }
    PlanIndexRemoval(hours, destination);
    copyPlan.Execute(task);
    // The shares are fractions and may not add up to exactly 100, so the total is set outright;
    // listeners are told only if they have not yet seen 100.
    progress.total = 100.0;
    if (progress.percent < 100) {
        progress.percent = 100;
        progress.Changed(100, task);
    }
    // An interruption requested late in the copying surfaces here as an exception instead of the
    // task ending normally.
    boost::this_thread::interruption_point();
}

// Forgets the cameras gathered over the run, so an override that needs them must call this last.
void SentaraFileSystemNativeExport::OnEnd(const Path&) {
    copyPlan.cameras.clear();
    copyPlan.camerasByFolder.clear();
}

// --- exported files: flat ---

SentaraFilesNativeExport::SentaraFilesNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem)
    : SentaraFileSystemNativeExport(std::move(fileSystem)) {}

void SentaraFilesNativeExport::CollectChannelFiles(const ExportTask& task, std::vector<std::string>& files) {
    // Collecting accounts for 15 percent of the task, split evenly: with three channels each adds
    // 5. The test for an empty list avoids dividing by zero.
    const double share = task.ChannelIds.empty() ? 0.0 : 15.0 / static_cast<double>(task.ChannelIds.size());
    const pt::time_period period = TaskPeriod(task);
    // Every channel asked for must exist, or the export would pass off a part as the whole.
    std::vector<std::string> known;
    source->GetChannelIds(known);
    for (const std::string& id : task.ChannelIds)
        if (!IsKnownChannel(id, known))
            throw ExportFailure(ExportNothingFound, kExportValueNotFound, "No channel " + id + " in the source");
    std::set<std::string> seen;
    for (const std::string& id : task.ChannelIds) {
        boost::shared_ptr<IChannelReader> reader = source->CreateChannelReader(id);
        // The exporter is another interface of the reader, not a separate object, so it is valid
        // only while reader lives. A null reader also ends in the failure below.
        IChannelExporter* exporter = dynamic_cast<IChannelExporter*>(reader.get());
        if (!exporter)
            throw ExportFailure(ExportNothingFound, kExportValueNotFound,
                                "Failed to create channel reader for channel " + id);
        std::deque<std::string> channelFiles;
        exporter->AppendChannelFiles(period, channelFiles);
        // A file reported by several channels is planned once, at the place where it first
        // appeared.
        for (std::string& f : channelFiles)
            if (seen.insert(f).second) files.push_back(std::move(f));
        progress.Add(share, task);
    }
}

void SentaraFilesNativeExport::AddFiles(const std::vector<std::string>& files, const Path& destination,
                                        std::set<Path>& hours) {
    for (const std::string& file : files) {
        const Path src(file);
        Path dst;
        MakeDestinationPath(src, destination, dst, hours);
        copyPlan.AddFile(src, dst);
    }
}

void SentaraFilesNativeExport::MakeDestinationPath(const Path& src, const Path& destination, Path& dst,
                                                   std::set<Path>&) {
    // Flat layout: only the file name survives. The hours set stays empty, so no hour folder
    // reaches PlanIndexRemoval.
    dst = destination / src.filename();
}

// --- archive drives: the archive layout ---

SentaraDrivesNativeExport::SentaraDrivesNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem,
                                                     bool rootIsArchiveFolder)
    : SentaraFilesNativeExport(std::move(fileSystem)), m_rootIsArchiveFolder(rootIsArchiveFolder) {
    SplitSourcePaths(source->GetRootText(), roots);
    // Labels are handed out in root order, so two volumes named alike get "arch" and "arch_2".
    for (const std::string& r : roots) {
        if (r.empty()) continue;
        // Labels are keyed by the normalised archive folder, the same form that
        // MakeDestinationPath derives from a file's path. Roots that lead to the same folder share
        // one label.
        const Path video = ArchiveFolderOf(Normal(r));
        if (!m_labels.count(video)) m_labels[video] = UniqueLabel(video);
    }
}

// An existing entry keeps the spelling FindEntry returns, so the key matches the paths of the
// files below it; otherwise the standard folder name is appended.
fs::path SentaraDrivesNativeExport::ArchiveFolderOf(const Path& root) const {
    if (m_rootIsArchiveFolder) return root;
    const std::string found = FindEntry(root.string(), archivelayout::kVideoFolder);
    return found.empty() ? root / archivelayout::kVideoFolder : Normal(found);
}

// The label is the name of the folder holding the archive folder: "/mnt/arch/v" gives "arch", and
// a second volume of that name gets "arch_2". For "/v" the parent has no name and stripping the
// root path leaves nothing, so the label is empty and VolumeFolder uses the destination itself.
std::string SentaraDrivesNativeExport::UniqueLabel(const Path& videoFolder) {
    std::string label;
    const Path parent = videoFolder.parent_path();
    if (!parent.empty() && parent != videoFolder) label = WithoutChars(parent.filename().string(), ":/");
    if (label.empty() && (videoFolder.has_root_name() || videoFolder.has_root_directory()))
        label = WithoutChars(videoFolder.root_path().string(), ":/");
    if (label.empty()) return label;
    std::string unique = label;
    for (int n = 2; m_usedLabels.count(unique); ++n) unique = label + "_" + std::to_string(n);
    m_usedLabels.insert(unique);
    return unique;
}

// Gives the same answer for a folder throughout the life of the object, which lets OnEnd find
// again what MakeDestinationPath laid out. A folder not among the roots gets its label on first
// use.
fs::path SentaraDrivesNativeExport::VolumeFolder(const Path& destination, const Path& videoFolder) {
    const Path key = Normal(videoFolder.string());
    auto it = m_labels.find(key);
    if (it == m_labels.end()) it = m_labels.emplace(key, UniqueLabel(key)).first;
    return it->second.empty() ? destination : destination / it->second;
}

void SentaraDrivesNativeExport::OnBegin(const Path& destination) {
    copyPlan.createEmpty.push_back(destination / archivelayout::kVolumesMarker);
}

void SentaraDrivesNativeExport::MakeDestinationPath(const Path& src, const Path& destination, Path& dst,
                                                    std::set<Path>& hours) {
    // The hour is the file's own folder and the volume's archive folder is one level above. For
    // example "/mnt/arch/v/2024-05-01 13/a" exported to "/out" goes below "/out/arch", in the
    // standard video folder, under "2024-05-01 13/a". The set receives the source hour folder, not
    // the copy.
    const Path hour = Normal(src.string()).parent_path();
    hours.insert(hour);
    const Path volume = VolumeFolder(destination, hour.parent_path());
    dst = volume / archivelayout::kVideoFolder / hour.filename() / src.filename();
}

void SentaraDrivesNativeExport::PlanIndexRemoval(const std::set<Path>& hours, const Path& destination) {
    // An old-style index of the same hour would be read instead of the new one. The settings file
    // is replaced whole at the end of the run, so it is not removed here.
    for (const Path& h : hours) {
        const Path video = VolumeFolder(destination, h.parent_path()) / archivelayout::kVideoFolder;
        // The index name is the hour folder's name without dashes and spaces, so "2024-05-01 13"
        // gives "2024050113.ndx", beside the ".idx" of the same stem that OnEnd writes.
        copyPlan.removeAfter.push_back(video / archivelayout::kIndexFolder / (WithoutChars(h.filename().string(), "- ") + ".ndx"));
    }
}

void SentaraDrivesNativeExport::OnEnd(const Path& destination) {
    HourIndexRecords records;
    // Records of all tasks gather in one map, so overlapping tasks can list a recording twice; the
    // duplicates are removed below.
    for (const ExportTask& task : tasks) source->EnumerateFiles(task.ChannelIds, TaskPeriod(task), records);
    for (auto& [key, list] : records) {
        // The key is a path directly inside the hour folder, so its parent names the hour and the
        // next parent the volume's archive folder.
        const Path h = Normal(key).parent_path();
        const Path volume = VolumeFolder(destination, h.parent_path());
        // Only volumes this run wrote get an index.
        std::error_code error;
        if (!fs::exists(volume / archivelayout::kVideoFolder / h.filename(), error)) continue;
        const Path idx = volume / archivelayout::kVideoFolder / archivelayout::kIndexFolder / (WithoutChars(h.filename().string(), "- ") + ".idx");
        fs::create_directories(idx.parent_path());
        // The rows of an earlier export into the same folder stay; for a record in both, this
        // run's row is kept.
        AppendExistingRows(idx, list);
        // Sorting brings rows with equal start, finish and channel together, as unique compares
        // only neighbours. It must be stable: this run's rows stand before the appended ones, and
        // unique keeps the first of each group.
        std::stable_sort(list.begin(), list.end(), [](const ChannelDirEntry& a, const ChannelDirEntry& b) {
            return std::tie(a.m_entry.start, a.m_entry.finish, a.m_channel) <
                   std::tie(b.m_entry.start, b.m_entry.finish, b.m_channel);
        });
        list.erase(std::unique(list.begin(), list.end(),
                               [](const ChannelDirEntry& a, const ChannelDirEntry& b) {
                                   return a.m_entry.start == b.m_entry.start && a.m_entry.finish == b.m_entry.finish &&
                                          a.m_channel == b.m_channel;
                               }),
                   list.end());
        // The engine's own index image, landed like every other output of the export.
        const std::vector<uint8_t> image = SentaraFileSystem::HourIndexFile::Encode(list);
        ExportHelper::WriteWholeFile(idx, image.data(), image.size());
    }
    for (const std::string& r : roots) {
        if (r.empty()) continue;
        const Path video = ArchiveFolderOf(Normal(r));
        const Path t = VolumeFolder(destination, video) / archivelayout::kVideoFolder;
        std::error_code error;
        if (!fs::exists(t, error)) continue;
        FileSystemSettings settings;
        const std::string u = FileSystemSettings::VolumeSettingsPath(video.string());
        if (fs::exists(u, error)) settings.Load(u);
        // A folder with no recorded cameras yields an empty set here, and then no channel is named
        // to be kept. This filter has to run before the earlier settings are loaded, or it would
        // also apply to channels from previous exports.
        const std::set<int32_t>& exported = copyPlan.camerasByFolder[t];
        settings.RemoveChannelsExcept(std::vector<int32_t>(exported.begin(), exported.end()));
        // Channels an earlier export left in the folder stay; Load keeps the channels already
        // held, so this run's settings win for the channels it exported.
        const std::string earlier = FileSystemSettings::VolumeSettingsPath(t.string());
        if (fs::exists(earlier, error)) settings.Load(earlier);
        // The flag stays true, so nothing here asks ToJson to stop early.
        const std::atomic<bool> keepGoing{true};
        bool abandoned = false;
        const std::string text = FileSystemSettings::Render(settings.ToJson(keepGoing, abandoned));
        // The old file stays whole until the new one is complete and in place.
        ExportHelper::WriteWholeFile(t / FileSystemSettings::kFileName, text.data(), text.size());
    }
    // Comes last because it clears camerasByFolder, which the loop above reads.
    SentaraFileSystemNativeExport::OnEnd(destination);
}

std::shared_ptr<IPlayerExport> CreateNativeExport(std::shared_ptr<ISentaraFileSystem> fileSystem) {
    // An archive file system gets the archive layout, any other the flat one. A null pointer fails
    // the cast and reaches the base constructor, which throws logic_error.
    if (auto drives = std::dynamic_pointer_cast<SentaraDrivesFS>(fileSystem))
        return std::make_shared<SentaraDrivesNativeExport>(fileSystem, drives->RootIsArchiveFolder());
    return std::make_shared<SentaraFilesNativeExport>(std::move(fileSystem));
}

}  // namespace Storage
