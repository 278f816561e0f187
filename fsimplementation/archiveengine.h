#pragma once
// What the video sources and drives readers use of the archive engine: start-up on a set of roots,
// the catalogue questions, record enumeration, index writing, the read commands and the play
// information of the engine's file readers. ArchiveEngine is the real engine behind it; tests may
// give a fake.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/intrusive_ptr.hpp>

#include "filesystem/catalogue/filesystemsettings.h"
#include "filesystem/index/hourindexfile.h"
#include "misc/time/tss.h"

class VideoFrame;

namespace Storage {

class IPlayInfo;

class IArchiveEngine {
public:
    using DriveSet = std::set<std::string>;
    using ProgressReceiver = std::function<void(int32_t percent)>;
    // True when the engine started on at least one volume.
    using FinishedReceiver = std::function<void(bool started)>;

    virtual ~IArchiveEngine() = default;

    // Synchronous when onFinished is empty (the result is then whether the start succeeded);
    // otherwise the start runs on the engine's thread and onFinished is called once.
    virtual bool Init(const DriveSet& roots, ProgressReceiver onProgress, FinishedReceiver onFinished,
                      bool rootIsArchiveFolder) = 0;
    virtual void SetTimeWindow(const boost::posix_time::time_period& window) = 0;
    virtual std::vector<int32_t> ListCameras() = 0;
    virtual void GetDates(int32_t camera, std::vector<boost::gregorian::date>& days) = 0;
    virtual void GetIntervals(int32_t camera, const boost::gregorian::date& day,
                              std::vector<boost::posix_time::time_period>& intervals) = 0;
    virtual ChannelSettings GetChannelSettings(int32_t camera) = 0;
    virtual void EnumerateChannelFiles(int32_t camera, const TSS& begin, const TSS& end,
                                       std::deque<std::string>& files) = 0;
    virtual void EnumerateCamerasFiles(const std::vector<std::string>& cameras, const TSS& begin, const TSS& end,
                                       std::map<std::string, std::vector<ChannelDirEntry>>& records) = 0;
    virtual bool SaveIndex(const std::string& path, const std::vector<ChannelDirEntry>& entries) = 0;
    // Non-zero when the frame now holds the frame read.
    virtual int32_t ExecuteCommand(const std::string& client, const boost::intrusive_ptr<VideoFrame>& frame,
                                   int32_t code, int32_t value, int32_t option, std::string* error) = 0;
    // The play information of the engine's file reader of (client, camera), made on demand and
    // kept by the engine.
    virtual IPlayInfo* GetPlayInfo(const std::string& client, int32_t camera) = 0;
};

// The archive engine named "Player" with the first face-capture camera 50000.
std::shared_ptr<IArchiveEngine> MakeArchiveEngine();

}  // namespace Storage
