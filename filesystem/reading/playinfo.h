#pragma once
// What a reader tells about the record file being played, and the receiver of playback.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/intrusive_ptr.hpp>

class CNetObject;
class VideoFrame;

namespace Storage {

struct PlayInfoData {
    std::string FilePath;
    std::string CompanionPath;
    std::string Text;
    int32_t Number = -1;
    boost::posix_time::time_period Interval{boost::posix_time::ptime(), boost::posix_time::ptime()};
    int64_t Value = 0;
};

class IPlayInfo {
public:
    virtual ~IPlayInfo() = default;
    // which: 0 the current file, 1 the next one.
    virtual PlayInfoData GetPlayInfoData(int32_t which) = 0;

    // Emitted when another file is being played (one slot; set before the reader is used).
    void SetPlayInfoChanged(std::function<void()> slot) {
        std::lock_guard lock(m_slotLock);
        m_playInfoChanged = std::move(slot);
    }

protected:
    void PlayInfoChanged() {
        std::function<void()> slot;
        {
            std::lock_guard lock(m_slotLock);
            slot = m_playInfoChanged;
        }
        if (slot) slot();
    }

private:
    std::mutex m_slotLock;
    std::function<void()> m_playInfoChanged;
};

}  // namespace Storage

// Where a file reader delivers its messages and frames.
class IPlaySink {
public:
    virtual ~IPlaySink() = default;
    // A message (Event) or a command's answer frame.
    virtual void Deliver(const boost::intrusive_ptr<CNetObject>& object, int32_t flags) = 0;
    // A frame produced by playback.
    virtual void DeliverFrame(const boost::intrusive_ptr<VideoFrame>& frame) = 0;
    virtual void Stop(int32_t camera) = 0;
    virtual void Begin(bool archiveClient, uint64_t value) = 0;
    // Frames of this camera still waiting in the sink.
    virtual int32_t PendingCount(int32_t camera) = 0;
};
