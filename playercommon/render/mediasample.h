#pragma once
// One decoded picture with its time, as handed from a decoder to whoever shows it.
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/intrusive_ptr.hpp>

#include <QSize>

#include "render/rendererdevice.h"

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

// The renderer's sample: a thin front of the pin's texture.
class MediaSample : public IMediaSample {
public:
    uint8_t* LockBuffer(const QSize& size, int& pitch, bool planar) override;
    void UnlockBuffer() override;
    void SetTime(int64_t time) override { m_nTime = time; }
    int64_t GetTime() const override { return m_nTime; }
    // The renderer draws no titles into the picture; the tiles lay them over it.
    void SetTitleManager(std::shared_ptr<TitleManager>) override {}
    void SetWatermarked(bool watermarked) override { m_bWatermarked = watermarked ? 1 : 0; }
    bool IsWatermarked() const { return m_bWatermarked != 0; }
    bool AcceptFrame(boost::intrusive_ptr<VideoFrame> frame) override;
    bool TakesPlanes() const override;
    void SetTimeZone(int seconds) override { m_nTimeZone = seconds; }
    int GetTimeZone() const override { return m_nTimeZone; }

    std::shared_ptr<ITexture> m_texture;

private:
    // Written by the pin's worker, read by the render thread (badge) and the title update.
    std::atomic<int64_t> m_nTime{0};
    std::atomic<int> m_bWatermarked{0};
    std::atomic<int> m_nTimeZone{0};
};

}  // namespace render
