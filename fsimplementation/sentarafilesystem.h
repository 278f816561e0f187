/*
 * Gives the kinds of video source one interface, so callers can open a source, list its channels
 * and make readers without knowing which kind it is. The factory returns a closed source; callers
 * connect to the signals before calling Open, because a slot connected later misses what was
 * already emitted. The drives source reports itself asynchronous and keeps an explicit ready flag,
 * while the file and folder sources are synchronous and count as ready once they hold a channel.
 * Index and time window calls do nothing for those two.
 */
#pragma once
// Video sources: archive drives or an archive folder (served by the archive engine), a folder of
// exported record files, or one exported record file; the factory that picks the kind from a
// source text, and the list of archive drives offered to the user.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/system_error.hpp>

#include "filesystem/index/hourindexfile.h"
#include "fsimplementation/sentarafolderchannelreader.h"

namespace Storage {

// Forward declarations are enough because the classes below hold or return these types only
// through shared pointers.
class IArchiveEngine;
class IChannelReader;
class SentaraSettingsLoader;

enum FileSystemType : int32_t {
    ArchiveLayout = 0,
    ExportedFolder = 1,
    SingleFile = 2,
    UnknownType = 3,
};

using HourIndexRecords = std::map<std::string, std::vector<ChannelDirEntry>>;

class ISentaraFileSystem {
public:
    // Slots run on the thread that emits the signal, which for an asynchronous source need not be
    // the one that called Open.
    boost::signals2::signal<void(const ISentaraFileSystem&, int)> OpenProgress;
    boost::signals2::signal<void(const ISentaraFileSystem&, const boost::system::system_error&)> Opened;

    virtual ~ISentaraFileSystem() = default;
    virtual void Open(bool async) = 0;
    virtual bool IsReady() const = 0;
    virtual void GetChannelIds(std::vector<std::string>& ids) = 0;
    virtual std::string GetRootText() const = 0;
    virtual boost::shared_ptr<IChannelReader> CreateChannelReader(const std::string& id) = 0;
    virtual void EnumerateFiles(const std::vector<std::string>& ids, const time_period& period,
                                HourIndexRecords& records) = 0;
    virtual bool SaveIndex(const std::string& path, const std::vector<ChannelDirEntry>& entries) = 0;
    virtual void SetTimeWindow(const time_period& window) = 0;
};

// An open that failed, with the Windows error number it reports.
class SourceOpenError : public std::runtime_error {
public:
    SourceOpenError(const std::string& text, int32_t code) : std::runtime_error(text), m_code(code) {}
    int32_t Code() const { return m_code; }

private:
    int32_t m_code;
};

// Implements Open once for the concrete sources and leaves Load and IsAsync to each of them.
class SentaraFSInitializer : public ISentaraFileSystem {
public:
    void Open(bool async) override;
    virtual void Load(bool async) = 0;
    virtual bool IsAsync() const = 0;
    // code 0 picks 22 for a failure.
    void ReportOpenResult(bool ok, const std::string& text, int32_t code = 0);
};

// Must be owned by a std::shared_ptr before shared_from_this is used; on a stack object that call
// throws std::bad_weak_ptr.
class SentaraDrivesFS : public SentaraFSInitializer, public std::enable_shared_from_this<SentaraDrivesFS> {
public:
    SentaraDrivesFS(const std::string& sourceText, bool rootIsArchiveFolder,
                    std::shared_ptr<IArchiveEngine> engine = {});
    ~SentaraDrivesFS() override;

    bool IsReady() const override;
    void GetChannelIds(std::vector<std::string>& ids) override;
    std::string GetRootText() const override { return m_sourceText; }
    boost::shared_ptr<IChannelReader> CreateChannelReader(const std::string& id) override;
    void EnumerateFiles(const std::vector<std::string>& ids, const time_period& period,
                        HourIndexRecords& records) override;
    bool SaveIndex(const std::string& path, const std::vector<ChannelDirEntry>& entries) override;
    void SetTimeWindow(const time_period& window) override { m_window = window; }
    void Load(bool async) override;
    bool IsAsync() const override { return true; }

    bool RootIsArchiveFolder() const { return m_rootIsArchiveFolder; }
    // Returns a reference to the member, so copy the pointer to keep the engine beyond the
    // source's life.
    const std::shared_ptr<IArchiveEngine>& Engine() const { return m_engine; }

private:
    void OnOpenResult(const boost::system::system_error& result);

    // Lets the engine's start callbacks reach the source only while it exists.
    struct OpenGate {
        // Recursive, so a thread that already holds the gate can take it again without deadlock.
        std::recursive_mutex lock;
        bool open = true;
    };

    // Mutable so that const methods can lock it, and recursive so that one locking method may call
    // another.
    mutable std::recursive_mutex m_lock;
    bool m_ready = false;
    std::string m_sourceText;
    std::shared_ptr<IArchiveEngine> m_engine;
    bool m_rootIsArchiveFolder;
    time_period m_window;
    // Disconnects when destroyed. Being declared after m_engine, it does so before the source's
    // own engine pointer is released.
    boost::signals2::scoped_connection m_selfConnection;
    // Shared rather than a plain member, so a callback holding its own copy can still lock the
    // gate and read the open flag after the source is gone.
    std::shared_ptr<OpenGate> m_openGate = std::make_shared<OpenGate>();
};

class SentaraFileFS : public SentaraFSInitializer {
public:
    explicit SentaraFileFS(const std::string& filePath) : m_filePath(filePath) {}

    // There is no separate flag: anything that fills m_channelId makes the source ready.
    bool IsReady() const override { return !m_channelId.empty(); }
    void GetChannelIds(std::vector<std::string>& ids) override;
    std::string GetRootText() const override { return m_filePath; }
    boost::shared_ptr<IChannelReader> CreateChannelReader(const std::string& id) override;
    // Adds nothing, so records keeps whatever the caller put there.
    void EnumerateFiles(const std::vector<std::string>&, const time_period&, HourIndexRecords&) override {}
    bool SaveIndex(const std::string&, const std::vector<ChannelDirEntry>&) override { return false; }
    void SetTimeWindow(const time_period&) override {}
    void Load(bool async) override;
    bool IsAsync() const override { return false; }

private:
    std::string m_filePath;
    std::string m_channelId;
    std::shared_ptr<SentaraSettingsLoader> m_settingsLoader;
};

class SentaraFolderFS : public SentaraFSInitializer {
public:
    explicit SentaraFolderFS(const std::string& folderPath) : m_folderPath(folderPath) {}

    // A folder that lists without error but yields no channels still counts as not ready.
    bool IsReady() const override { return !m_channels.empty(); }
    void GetChannelIds(std::vector<std::string>& ids) override;
    std::string GetRootText() const override { return m_folderPath; }
    boost::shared_ptr<IChannelReader> CreateChannelReader(const std::string& id) override;
    void EnumerateFiles(const std::vector<std::string>&, const time_period&, HourIndexRecords&) override {}
    bool SaveIndex(const std::string&, const std::vector<ChannelDirEntry>&) override { return false; }
    void SetTimeWindow(const time_period&) override {}
    void Load(bool async) override;
    bool IsAsync() const override { return false; }

    // The reference points into the source and must not outlive it.
    const std::map<std::string, FolderFileList>& Channels() const { return m_channels; }
    // False when the folder itself could not be listed.
    bool ScanFolder(const std::string& folder);

private:
    std::string m_folderPath;
    // Boost orders periods by whether one ends before the other begins, so overlapping recordings
    // compare as the same key. 10:00-10:05 and 10:04-10:09 therefore cannot both stand in one file
    // list.
    std::map<std::string, FolderFileList> m_channels;
    std::shared_ptr<SentaraSettingsLoader> m_settingsLoader;
};

void SplitSourcePaths(const std::string& text, std::vector<std::string>& paths);
std::vector<std::string> GetSourcePaths(const std::string& text);
FileSystemType GetFileSystemType(const std::string& path);
bool HasArchiveLayout(const std::string& path);
// Empty on failure; the source is created closed.
std::shared_ptr<ISentaraFileSystem> CreateFileSystem(const std::string& sourceText);

std::vector<std::string> ListArchiveDrives();
bool IsDriveAllowed(const std::string& root);
bool IsFloppyDrive(const std::string& root);

}  // namespace Storage
