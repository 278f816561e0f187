#pragma once
// Random access to the frames of one record file. "index" is a frame's position in the file from
// 0; "frame" is the VideoFrame an operation fills.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "misc/time/tss.h"

class VideoFrame;

class IFramesReader {
public:
    virtual ~IFramesReader() = default;
    virtual bool Open(const std::string& path, int32_t expectedCode) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() = 0;
    virtual uint64_t FindIndexByTime(VideoFrame& frame, const TSS& time, bool keyOnly, bool withData) = 0;
    virtual uint64_t ReadFrame(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData, double speed,
                               bool backward, int32_t rate) = 0;
    virtual TSS TimeOfIndex(uint64_t index) = 0;
    virtual std::pair<TSS, TSS> GetRecordInterval(const TSS& day, bool beginOnly) = 0;
    virtual std::string GetFileName() = 0;
    virtual std::string GetFilePath() = 0;
    virtual uint64_t GetFrameCount() = 0;
    virtual int64_t GetPosition() = 0;
    virtual int32_t GetAccessState() = 0;
    virtual int32_t GetClosedFlag() = 0;
    virtual int32_t GetType() = 0;
    virtual boost::intrusive_ptr<VideoFrame> GetFirstFrame() = 0;
    virtual void Refresh() = 0;

    // Frame headers carry local time without a daylight-saving mark, so an hour repeated when the
    // clocks go back reads two ways. These work on UTC milliseconds since 1970 instead.
    // A UTC time the archive holds for the next file opened (its first frame, from the catalogue
    // or the hour index) settles an ambiguous first frame; empty when none is known.
    virtual void SetTimeHint(std::optional<int64_t> firstFrameUtcMs) = 0;
    // As FindIndexByTime, with the time given in UTC.
    virtual uint64_t FindIndexByUtc(VideoFrame& frame, int64_t utcMs, bool keyOnly, bool withData) = 0;
    // UTC time of a frame (the same frames read the same way whichever index the file carries).
    virtual int64_t UtcTimeOfIndex(uint64_t index) = 0;
};
