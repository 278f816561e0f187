#pragma once
// What a player reads: the frames of one channel in time order, with random access by time.
// Times are milliseconds (since 1970-01-01 UTC, or time-line positions behind a converter).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "player/src/settings/camerasettings.h"
#include "player/src/video/interval.h"

class VideoFrame;
namespace Storage {
class IPlayInfo;
}
namespace render {
class TitleManager;
}

namespace filters {

struct FrameInfo {
    std::string codec;
    int32_t size = 0;
    bool key = false;
};

class IVideoSource {
public:
    virtual ~IVideoSource() = default;
    virtual const std::wstring& GetName() const = 0;
    virtual const std::wstring& GetId() const = 0;
    virtual const Intervals& GetIntervals() const = 0;
    virtual int64_t GetCurrentTime() = 0;
    virtual int64_t GetNextTime() = 0;
    virtual VideoFrame* GetCurrentFrame() = 0;
    virtual VideoFrame* NextFrame() = 0;
    virtual VideoFrame* PrevFrame() = 0;
    virtual void Seek(int64_t time) = 0;
    virtual bool IsEnd() = 0;
    virtual Storage::IPlayInfo* GetPlayInfo() = 0;
    virtual bool IsWatermarked() = 0;
    virtual void SetTitleManager(std::shared_ptr<render::TitleManager> manager) = 0;
    virtual void UpdateTitles() = 0;
    virtual const CameraSettings& GetCameraSettings() const = 0;
    virtual const FrameInfo* GetFrameInfo() = 0;
    virtual int32_t GetTimeZone() const = 0;
};

}  // namespace filters
