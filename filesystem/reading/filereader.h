#pragma once
// The archive engine's reader of one camera for one client: answers read commands on the
// caller's thread by filling the request frame, and plays frame after frame into a sink on a
// thread of its own. Lock order: commandLock, then readLock, then sinkLock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "filesystem/reading/fileprocessor.h"
#include "client/netobject.h"
#include "filesystem/reading/playinfo.h"
#include "filesystem/records/dynamicframesreader.h"
#include "misc/threads/halvik_thread.h"

class VideoFrame;

namespace Halvik_FS {
enum ReadCode : int32_t {
    READ_FIRST = 0,
    READ_PREV = 1,
    READ_PREV_EXACT = 2,
    READ_NEXT = 3,
    READ_LAST = 4,
    READ_LAST_EXACT = 5,
    READ_NUMBER = 6,
    READ_NUMBER_EXACT = 7,
    READ_TIME = 8,
    READ_TIME_EXACT = 9,
    TIME_NEAREST = 10,
    READ_TIME_FROM_EXACT = 11,
};
}  // namespace Halvik_FS

class FileReader : public FileProcessor, public Thread, public Storage::IPlayInfo {
public:
    FileReader(int32_t camera, IReaderEngine* engine, std::vector<Volume> volumes);
    ~FileReader() override;

    // FileProcessor
    std::string GetName() const override { return "FILEREADER"; }
    bool IsOpen() override;
    void Close() override;
    virtual int32_t Pause();
    virtual int32_t Resume();

    // Playback.
    bool Start(std::shared_ptr<IPlaySink> sink, int32_t continuous, int32_t frameRateLimit, uint64_t beginValue,
               int32_t ignored, int32_t direction, int32_t speed, int32_t nominalFrameRate);
    bool SendPlayStopped();
    bool Step() override;  // one step of the play thread
    bool Run() override { return Thread::Run(); }
    bool IsPlaying() { return IsRunning(); }

    // Commands: 1 when the request now holds a frame.
    int32_t ReadFrame(const boost::intrusive_ptr<VideoFrame>& request, int32_t code,
                      const std::shared_ptr<IPlaySink>& sink, int32_t flags, int32_t ignored = 0);

    // File navigation.
    int32_t openFile(const std::string& text, TSS& timeOut, int32_t code);
    int32_t openFileTime(const std::string& text, TSS& timeOut, int32_t code);
    int32_t openNextFile(bool forward);
    int32_t doOpenFile(int32_t number, const std::string& folder, const std::string& path);
    void GetFileInfo(std::string& path, std::string& timeText);
    Storage::PlayInfoData GetPlayInfoData(int32_t which) override;
    bool CloseFile(const std::string& name);
    int32_t ReopenFile(const SentaraFileSystem::DirEntry& entry);
    bool IsReadingFile(const std::string& name);
    bool HasCurrentVolume();

    // Set by the engine.
    void SetSpeed(double value) {
        speed.store(value);
        nominalFrameRate.store(0);
    }
    void SetToken(const std::string& value);
    void SetSubSlaveId(const std::string& value);
    std::string SubSlaveId();
    void SetArchiveClient(bool value) { archiveClient.store(value); }
    void SetRequestValue(int32_t value) { requestValue.store(value); }
    bool ExactMode() const { return exactMode.load(); }
    int32_t FrameIndex();
    bool Paused() const { return paused.load(); }
    double Speed() const { return speed.load(); }

    // The expected access code of every file reader (a compatibility marker, not protection).
    static int32_t ReaderAccessCode();

protected:
    int32_t doReadFrame(VideoFrame& frame, int32_t code, const std::shared_ptr<IPlaySink>& sink, int32_t back,
                        double readSpeed);
    int32_t RecompressExactFrame(VideoFrame& frame, uint64_t index);
    // A plain read of frame `index`; frameIndex follows the index the frames reader reports.
    void PlainRead(VideoFrame& frame, uint64_t index, double readSpeed, bool backward, int32_t rate);
    void ReRead(VideoFrame& frame);
    void Resynchronise(const VideoFrame& frame);
    bool MatchPathEntry(const SentaraFileSystem::DirEntry& entry, int32_t number, bool isProtectedPath,
                        const std::string& folder, const TSS& date, int32_t hour);
    boost::intrusive_ptr<CNetObject> MakeEvent(const char* action, bool folderPrefix);
    void ReplaceByPlaceholder(VideoFrame& frame);
    int32_t openEntryLoop(bool last);

    int32_t frameIndex = -1;
    DynamicFramesReader framesReader{0};
    std::shared_ptr<IPlaySink> playSink;
    std::shared_ptr<IPlaySink> lastCommandSink;
    std::mutex sinkLock;
    std::string lastSendedInfo;
    std::atomic<bool> exactMode{false};
    int32_t continuous = 0;
    int32_t frameRateLimit = 0;
    std::atomic<double> speed{1.0};
    std::atomic<int32_t> nominalFrameRate{0};
    int32_t direction = 0;
    uint32_t lastSentTick = 0;
    bool throttled = false;
    std::atomic<bool> paused{false};
    std::mutex textLock;  // token and subSlaveId
    std::string token;
    bool smallSendBuffer = false;
    std::string subSlaveId;
    std::atomic<bool> archiveClient{false};
    int32_t lastMode = -1;
    bool useReaderCacheFrames = false;
    std::atomic<int32_t> requestValue{0};
    std::mutex commandLock;
    std::recursive_mutex readLock;
};
