#pragma once
// The renderer's core: the device, the channel pins, the render thread that draws what was asked
// for at most once every 16 ms, and screen grabs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QImage>
#include <QRect>
#include <QRectF>

#include "platform/threads/ticks.h"
#include "render/dewarpview.h"
#include "render/rendererdevice.h"
#include "render/rendererpin.h"

class QWidget;

namespace render {

// The channel list, by channel index (0 <= index < GetCount; not checked).
class IChannelManager {
public:
    virtual ~IChannelManager() = default;
    virtual int GetCount() = 0;
    virtual int GetShade(int index) = 0;
    virtual void SetShade(int index, int value) = 0;
    virtual QRectF GetZoomRect(int index) = 0;
    virtual void SetZoomRect(int index, const QRectF& rect) = 0;
    virtual QRectF GetPictureRect(int index) = 0;
    virtual QRectF ZoomRectAt(int index, QPointF before, QPointF after, QSizeF newSize) = 0;
};

class BasicRenderer : public IGraphicArea, public IChannelManager {
public:
    BasicRenderer(std::shared_ptr<IRendererDevice> device, std::shared_ptr<linuxhost::Ticks> ticks);
    ~BasicRenderer() override;
    BasicRenderer(const BasicRenderer&) = delete;
    BasicRenderer& operator=(const BasicRenderer&) = delete;

    // The overlay picture of the on-screen controls.
    void Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) override;
    virtual void InvalidateAll();
    virtual std::shared_ptr<RendererPin> CreatePin(int index) = 0;
    virtual void SetRect(const QRect& rect);
    virtual void DrawContent(const QRect& dirty);
    virtual void LoadImages();
    virtual void Render();
    virtual void OnRenderThreadExit();

    int GetCount() override;
    int GetShade(int index) override;
    void SetShade(int index, int value) override;
    QRectF GetZoomRect(int index) override;
    void SetZoomRect(int index, const QRectF& rect) override;
    QRectF GetPictureRect(int index) override;

    // Stores the rectangle and resizes the device under the lock; the layer learns the size after.
    void Resize(const QRect& rect);
    void Invalidate(const QRect& rect);
    // A copy of that part of the drawn window after the next pass; null when the device is not
    // ready, the loop has ended or drops its regions, or no pass came within 2 s.
    QImage Grab(const QRect& rect);
    // A grab waits for its pass.
    bool GrabPending() const;

    // Sets the window, sizes the device, starts the render thread and returns once it has tried to
    // create the device. Does nothing while the thread runs.
    void Start(QWidget* window, const QRect& rect);
    // Ends the render loop and joins the thread.
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsDeviceReady() const;
    std::shared_ptr<IRendererDevice> GetDevice() const { return m_device; }
    // Why creating the device failed; empty when it did not.
    std::string DeviceError() const;
    QRect GetWindowRect() const;

    // Pin lists: appended in channel order, emptied together.
    void AddPin(std::shared_ptr<RendererPin> pin);
    void ClearPins();
    std::shared_ptr<RendererPin> GetPin(int index) const;
    // The channel's tile is drawn last, over its neighbours.
    void DrawOnTop(int index);
    // Channel geometry; each change redraws the window.
    void SetTileRect(int index, const QRect& rect);
    void SetRotation(int index, int degrees);
    void SetDewarping(int index, bool on, int mode);
    void SetDewarper(int index, std::unique_ptr<DewarpView> dewarper);

    // Finished loop passes, and a wait for a count of them (false when `limit` ran out first).
    uint64_t Passes() const;
    bool WaitForPasses(uint64_t count, std::chrono::milliseconds limit);

    boost::signals2::signal<void()> m_deviceCreated;
    boost::signals2::signal<void()> m_createDeviceError;

protected:
    // Called after Resize has released the lock, on the resizing thread.
    virtual void ResizeLayer(const QSize& size) {}
    // Pin indexes of the drawing order (tests, and the drawing itself).
    std::vector<int> DrawingOrder() const;

    std::shared_ptr<IRendererDevice> m_device;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<RendererPin>> m_pins;
    std::vector<std::shared_ptr<RendererPin>> m_drawPins;
    std::shared_ptr<ITexture> m_background;
    std::shared_ptr<ITexture> m_overlay;
    QRect m_windowRect;
    QWidget* m_pWindow = nullptr;

    // Lets the thread go before a derived class takes its parts down.
    void StopThread();

private:
    void Loop();
    void CreateDevice();
    // Under m_mutex: regions dropped, a waiting grab fails.
    void DropRegions();
    void FailGrab();
    template <class Apply>
    void WithPin(int index, Apply apply);

    std::shared_ptr<linuxhost::Ticks> m_ticks;
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;

    QRect m_presentRegion;
    QRect m_pendingRegion;

    mutable std::mutex m_readyMutex;
    std::condition_variable m_readyCondition;
    bool m_bReady = false;
    std::string m_deviceError;

    std::mutex m_grabSerial;
    bool m_bDrawn = false;
    bool m_bLoopEnded = false;
    bool m_bGrabFailed = false;
    std::condition_variable m_grabCondition;
    QRect m_grabRect;
    uint8_t* m_pGrabBits = nullptr;
    int m_nGrabStride = 0;

    mutable std::mutex m_passMutex;
    std::condition_variable m_passCondition;
    uint64_t m_nPasses = 0;
};

}  // namespace render
