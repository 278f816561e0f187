#pragma once
// One input of the renderer: a channel tile of the window, with what the renderer needs to place
// the channel's picture in it. Geometry is written only through the renderer, under its lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <sstream>

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include "render/dewarpview.h"
#include "render/mediasample.h"
#include "render/rendererdevice.h"

namespace render {

class BasicRenderer;
class Renderer;
class TitleManager;

class RendererPin {
public:
    RendererPin(BasicRenderer* renderer, int channel);
    virtual ~RendererPin();
    RendererPin(const RendererPin&) = delete;
    RendererPin& operator=(const RendererPin&) = delete;

    // A new picture is ready (the pin's worker thread).
    virtual void Deliver();
    virtual std::shared_ptr<ITexture> GetTexture() const { return {}; }
    virtual std::shared_ptr<ITexture> GetPreviousTexture() const { return {}; }
    // Both run under the renderer's lock; use the renderer's operations of the same names.
    virtual void SetZoomRect(const QRectF& rect) = 0;
    virtual void SetTileRect(const QRect& rect) = 0;

    int GetChannel() const { return m_nChannel; }
    std::shared_ptr<TitleManager> GetTitleManager() const { return m_titleManager; }

protected:
    friend class BasicRenderer;
    friend class Renderer;

    BasicRenderer* m_pRenderer;
    QRectF m_zoomRect{0, 0, 1, 1};
    QRectF m_pictureRect{0, 0, 0, 0};
    // Width and height packed, so the worker reads it without the renderer's lock.
    std::atomic<uint64_t> m_targetSize;
    QRect m_tileRect;
    int m_nRotation = 0;
    const int m_nChannel;
    std::atomic<int> m_nShade{0};
    std::shared_ptr<TitleManager> m_titleManager;

    void StoreTargetSize(const QSize& size);
    QSize LoadTargetSize() const;
};

class MediaSamplePin : public RendererPin {
public:
    MediaSamplePin(BasicRenderer* renderer, int channel, IRendererDevice& device, bool antialiasing);
    ~MediaSamplePin() override;

    void Deliver() override;
    std::shared_ptr<ITexture> GetTexture() const override { return m_sample.m_texture; }
    std::shared_ptr<ITexture> GetPreviousTexture() const override { return m_sample.m_texture; }
    void SetZoomRect(const QRectF& rect) override;
    void SetTileRect(const QRect& rect) override;

    // The size the decoder may reduce the picture to; (-1, -1) until the pin has a tile.
    QSize GetTargetSize() const { return LoadTargetSize(); }
    // The zoom rectangle of `newSize` that keeps the picture point under `before` under `after`.
    QRectF ZoomRectAt(const QPointF& before, const QPointF& after, const QSizeF& newSize) const;
    // The whole picture fitted into the tile, before zooming.
    QSizeF GetContentSize() const;

    MediaSample& Sample() { return m_sample; }
    bool HasSample() const { return m_bHasSample.load(std::memory_order_acquire); }
    // Cleared on a visible seek, set again by the next delivery.
    void SetHasSample(bool has) { m_bHasSample.store(has, std::memory_order_release); }

    // The time title's text for a picture time (ms since 1970, UTC) and zone (seconds; 0: local).
    std::wstring FormatTime(int64_t time, int zone);

private:
    friend class BasicRenderer;
    friend class Renderer;

    QRectF FitZoomRect(const QRectF& wanted);
    QPointF MapToPicture(const QPointF& point, const QRectF& rect, int k) const;
    const DewarpView* ActiveDewarper() const { return m_bDewarp && m_pDewarper ? m_pDewarper.get() : nullptr; }

    MediaSample m_sample;
    std::wostringstream m_timeStream;
    std::atomic<bool> m_bHasSample{false};
    int m_bDewarp = 0;
    int m_nDewarpMode = 0;
    std::unique_ptr<DewarpView> m_pDewarper;
};

}  // namespace render
