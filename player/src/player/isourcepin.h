#pragma once
// A channel's reader as the player's worker sees it: reads, decodes and waits until each frame is
// due on the shared clock. Times are positions on the gap-free time line, in milliseconds.
#include <cstdint>
#include <utility>

namespace render {
class IMediaSample;
}

namespace filters {

class ISourcePin {
public:
    // What ReadSample gives.
    enum ReadResult : int { kPicture = 0, kNoPicture = 1, kStop = 2 };

    virtual ~ISourcePin() = default;
    virtual bool IsActive() = 0;
    virtual void Restart(bool seek, int64_t position) = 0;
    // `target` is the size the picture is shown at (width, height); below 1 asks for all of it.
    virtual int ReadSample(render::IMediaSample* sample, std::pair<int32_t, int32_t> target) = 0;
    virtual int64_t GetPosition() = 0;
    virtual int64_t GetDuration() = 0;
    virtual int64_t GetStepPosition(bool forward) = 0;
    virtual void Seek(int64_t position) = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
};

}  // namespace filters
