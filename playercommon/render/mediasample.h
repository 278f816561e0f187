#pragma once
// One decoded picture with its time, as handed from a decoder to whoever shows it.
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include <QSize>

class VideoFrame;

namespace render {

class TitleManager;

class IMediaSample {
public:
    virtual ~IMediaSample() = default;
    // A buffer for a picture of `size`: 32-bit B,G,R,X rows, or, when `planar` (and TakesPlanes),
    // the Y plane followed by the two chroma planes at half pitch and half rows. Null: none.
    virtual uint8_t* LockBuffer(const QSize& size, int& pitch, bool planar) = 0;
    virtual void UnlockBuffer() = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual void SetTime(int64_t time) = 0;
    virtual int64_t GetTime() const = 0;
    virtual void SetTitleManager(std::shared_ptr<TitleManager> manager) = 0;
    virtual void SetWatermarked(bool watermarked) = 0;
    // Offers the decoder's own picture; false asks for a conversion into LockBuffer's buffer.
    virtual bool AcceptFrame(boost::intrusive_ptr<VideoFrame> frame) = 0;
    virtual bool TakesPlanes() const = 0;
    // Seconds east of UTC; 0 means the computer's own zone.
    virtual void SetTimeZone(int seconds) = 0;
    virtual int GetTimeZone() const = 0;
};

}  // namespace render
