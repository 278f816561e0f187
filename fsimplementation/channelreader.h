#pragma once
// A channel reader hands out the frames of one channel of a video source in time order, forward
// and backward, with random access by time, and tells the channel's recorded days and intervals.
// ChannelReader keeps the current frame and one frame read ahead, skips non-key frames on request
// and converts between the source's index times and the frames' own times (the time shift).
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "client/videofrm.h"
#include "filesystem/catalogue/filesystemsettings.h"

namespace Storage {

class IPlayInfo;

using FramePtr = boost::intrusive_ptr<VideoFrame>;
using boost::posix_time::ptime;
using boost::posix_time::time_period;

class InvalidArchiveException : public std::exception {
public:
    const char* what() const noexcept override { return "invalid archive"; }
};

class IChannelReader {
public:
    virtual ~IChannelReader() = default;
    virtual std::wstring GetName() const = 0;
    virtual void GetDays(std::vector<boost::gregorian::date>& days) = 0;
    virtual void GetIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) = 0;
    virtual ptime GetCurrentTime() const = 0;
    virtual ptime GetNextTime() = 0;
    virtual void Seek(const ptime& t) = 0;
    virtual FramePtr ReadNextFrame(bool keyOnly) = 0;
    virtual FramePtr ReadPrevFrame(bool keyOnly) = 0;
    virtual FramePtr GetCurrentFrame() = 0;
    virtual bool IsEnd() = 0;
    virtual ChannelSettings& GetSettings() = 0;
    virtual IPlayInfo* GetPlayInfo() = 0;
};

class IChannelExporter {
public:
    virtual ~IChannelExporter() = default;
    virtual void AppendChannelFiles(const time_period& period, std::deque<std::string>& files) = 0;
};

class ChannelReader : public IChannelReader, public IChannelExporter {
public:
    ChannelReader(int32_t channel, const std::wstring& name, const ChannelSettings& settings);
    ~ChannelReader() override;

    // Owns the reader and runs its first read.
    static boost::shared_ptr<ChannelReader> MakeShared(ChannelReader* reader);
    // The same for a reader made here.
    template <class Reader, class... Args>
    static boost::shared_ptr<Reader> Create(Args&&... args) {
        boost::shared_ptr<Reader> reader = boost::make_shared<Reader>(std::forward<Args>(args)...);
        reader->Init();
        return reader;
    }

    void Init();
    void CacheNextFrame();

    std::wstring GetName() const override { return m_name; }
    void GetIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) override;
    ptime GetCurrentTime() const override;
    ptime GetNextTime() override;
    void Seek(const ptime& t) override;
    FramePtr ReadNextFrame(bool keyOnly) override { return Step(keyOnly, true); }
    FramePtr ReadPrevFrame(bool keyOnly) override { return Step(keyOnly, false); }
    FramePtr GetCurrentFrame() override { return m_current; }
    bool IsEnd() override;
    ChannelSettings& GetSettings() override { return m_settings; }

    int32_t Channel() const { return m_channel; }
    boost::posix_time::time_duration TimeShift() const { return m_timeShift; }

    // The display name from settings, the given name, or the channel number.
    static std::wstring DisplayName(const ChannelSettings& settings, const std::wstring& name, int32_t channel);

protected:
    virtual void ReadSourceIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) = 0;
    virtual FramePtr ReadSourceFrame(bool forward) = 0;
    virtual FramePtr SeekSource(const ptime& t) = 0;
    virtual FramePtr ReadSourceFirstFrame() = 0;

    FramePtr readFrame(bool keyOnly, bool forward);
    FramePtr Step(bool keyOnly, bool forward);

    int32_t m_channel;
    std::wstring m_name;
    ChannelSettings m_settings;
    boost::posix_time::time_duration m_timeShift;
    FramePtr m_current;
    FramePtr m_next;
    bool m_hasNext = false;
    bool m_atEnd = false;
};

// A frame that holds picture bytes (a frame without them is a placeholder).
bool FrameHasData(const VideoFrame& frame);

}  // namespace Storage
