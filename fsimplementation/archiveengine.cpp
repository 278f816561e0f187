/*
 * Puts the file system engine behind the IArchiveEngine interface, with a factory as the only way
 * to get one. Camera, date, interval and file queries go straight to the engine. Commands go
 * through the dispatcher, which is built on the same reader registry that GetPlayInfo asks, so
 * both work with one set of readers. Init also wraps the caller's receivers and reduces the
 * engine's state to a yes or no.
 */
#include "fsimplementation/archiveengine.h"

#include "client/videofrm.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/enginebridge.h"
#include "filesystem/reading/readerregistry.h"
#include "fsimplementation/sources_log.h"

namespace Storage {
namespace {

// The engine object with its file readers and command entry, owned together so that the readers
// never outlive the engine they read from.
class ArchiveEngine final : public IArchiveEngine {
public:
    ArchiveEngine()
        : m_engine("Player", nullptr, 50000), m_bridge(m_engine), m_readers(m_bridge), m_commands(m_bridge, m_readers) {}

    // Resets the registry while the dispatcher, bridge and engine are all still alive, before any
    // member is destroyed.
    ~ArchiveEngine() override { m_readers.Reset(); }

    // With onFinished, the return value is just what the engine's Init returns and the final state
    // arrives through the receiver. Without it, the result is true only if the engine has also
    // reached Started by the time Init returns.
    bool Init(const DriveSet& roots, ProgressReceiver onProgress, FinishedReceiver onFinished,
              bool rootIsArchiveFolder) override {
        FileSystem::ProgressReceiver progress;
        // Wrapped only when set, so the engine is handed an empty receiver instead of a wrapper
        // around nothing. The lambda holds its own copy and does not depend on the caller's
        // argument staying alive.
        if (onProgress) progress = [onProgress](int32_t percent) { onProgress(percent); };
        FileSystem::FinishedReceiver finished;
        if (onFinished)
            finished = [onFinished](FileSystem::EInitializeState state, const FileSystem::DriveSet&) {
                onFinished(state == FileSystem::Started);
            };
        const bool result = m_engine.Init(roots, std::move(progress), std::move(finished), rootIsArchiveFolder);
        if (onFinished) return result;
        return result && m_engine.GetInitState() == FileSystem::Started;
    }

    void SetTimeWindow(const boost::posix_time::time_period& window) override {
        // A Boost period excludes its end, so last() is passed as the final moment inside it. With
        // microsecond ticks, a period from 10:00 to 11:00 goes on as 10:00:00 to 10:59:59.999999.
        m_engine.SetTimeWindow(window.begin(), window.last());
    }

    std::vector<int32_t> ListCameras() override { return m_engine.ListCameras(); }

    void GetDates(int32_t camera, std::vector<boost::gregorian::date>& days) override {
        m_engine.GetDates(camera, days);
    }

    void GetIntervals(int32_t camera, const boost::gregorian::date& day,
                      std::vector<boost::posix_time::time_period>& intervals) override {
        m_engine.GetIntervals(camera, day, intervals);
    }

    ChannelSettings GetChannelSettings(int32_t camera) override { return m_engine.GetChannelSettings(camera); }

    void EnumerateChannelFiles(int32_t camera, const TSS& begin, const TSS& end,
                               std::deque<std::string>& files) override {
        m_engine.EnumerateChannelFiles(camera, begin, end, files);
    }

    void EnumerateCamerasFiles(const std::vector<std::string>& cameras, const TSS& begin, const TSS& end,
                               std::map<std::string, std::vector<ChannelDirEntry>>& records) override {
        m_engine.EnumerateCamerasFiles(cameras, begin, end, records);
    }

    bool SaveIndex(const std::string& path, const std::vector<ChannelDirEntry>& entries) override {
        // A writer is made for each call and takes over the engine's log prefix. Only success is
        // logged here; a failure is reported through the return value.
        SentaraFileSystem::HourIndexFile writer(m_engine.LogPrefix());
        const bool saved = writer.SaveIndex(path, entries);
        if (saved) SourcesLog(SourcesLogLevel::Info, "Saving (HDD only) index file: \"%s\" finished.", path.c_str());
        return saved;
    }

    int32_t ExecuteCommand(const std::string& client, const boost::intrusive_ptr<VideoFrame>& frame, int32_t code,
                           int32_t value, int32_t option, std::string* error) override {
        return m_commands.ExecuteCommand(client.c_str(), frame, code, nullptr, value, option, error);
    }

    IPlayInfo* GetPlayInfo(const std::string& client, int32_t camera) override {
        std::shared_ptr<FileReader> reader = m_readers.GetReader(client, camera);
        // The caller borrows this pointer: the local shared_ptr ends here, so the result does not
        // keep the reader alive and must not be deleted. It is null when the registry gives no
        // reader.
        return reader.get();
    }

private:
    // The order of these members matters. Each is built from ones above it, and destruction runs
    // from the bottom up, so the engine goes last.
    FileSystem m_engine;
    EngineReaderBridge m_bridge;
    ReaderRegistry m_readers;
    CommandDispatcher m_commands;
};

}  // namespace

std::shared_ptr<IArchiveEngine> MakeArchiveEngine() { return std::make_shared<ArchiveEngine>(); }

}  // namespace Storage
