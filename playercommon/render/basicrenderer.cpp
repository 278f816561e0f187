/*
 * Runs a render thread that turns redraw requests from other threads into drawn and presented
 * frames. Callers change pins or geometry under m_mutex and widen a pending region; the next pass
 * draws if that region is valid, copies the result to the screen and presents it after releasing
 * the lock. The same thread creates the device, retrying while it is not ready, and closes it when
 * the loop ends. A screen grab leaves a buffer for a pass to fill and sleeps until it is served,
 * failed or timed out. m_mutex is not recursive, so methods that take it are called only after it
 * is released.
 */
#include "render/basicrenderer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/threads/thread_names.h"
#include "platform/threads/thread_start.h"

namespace render {

namespace {

constexpr uint32_t kPassMs = 16;
constexpr uint32_t kGrabLimitMs = 2000;

// QRect::right() is left + width - 1, so a 1 x 1 rectangle at 0 passes (0 >= 0) and a default
// QRect fails (-1 < 0). A default QRect therefore stands for "nothing to do" in both regions.
bool IsValid(const QRect& rect) { return rect.right() >= rect.left() && rect.bottom() >= rect.top(); }

}  // namespace

BasicRenderer::BasicRenderer(std::shared_ptr<IRendererDevice> device, std::shared_ptr<linuxhost::Ticks> ticks)
    : m_device(std::move(device)), m_ticks(ticks ? std::move(ticks) : linuxhost::Ticks::System()) {
    if (!m_device) throw std::invalid_argument("the renderer needs a device");
}

// The derived part is already destroyed here, and a loop still running would reach only the base
// versions of the virtual methods. A derived class therefore has to call StopThread in its own
// destructor.
BasicRenderer::~BasicRenderer() { StopThread(); }

void BasicRenderer::Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) {
    {
        std::lock_guard lock(m_mutex);
        // Pixels that arrive before CreateDevice has made the overlay texture are dropped; the
        // redraw is requested all the same.
        if (m_overlay) m_overlay->Update(pixels, size, stride, rects);
    }
    InvalidateAll();
}

void BasicRenderer::InvalidateAll() { Invalidate(GetWindowRect()); }

// Takes no lock itself, because Resize calls it with m_mutex held; an override must not lock it
// either.
void BasicRenderer::SetRect(const QRect& rect) { m_windowRect = rect; }

void BasicRenderer::DrawContent(const QRect&) {}

void BasicRenderer::LoadImages() {}

void BasicRenderer::OnRenderThreadExit() {}

QRect BasicRenderer::GetWindowRect() const {
    std::lock_guard lock(m_mutex);
    return m_windowRect;
}

bool BasicRenderer::IsDeviceReady() const {
    std::lock_guard lock(m_mutex);
    return m_device->IsReady();
}

std::string BasicRenderer::DeviceError() const {
    std::lock_guard lock(m_readyMutex);
    return m_deviceError;
}

// Changes one pin under the lock, then asks for a redraw after releasing it, since Invalidate
// locks the same mutex. An index out of range makes at() throw std::out_of_range, and no redraw is
// requested.
template <class Apply>
void BasicRenderer::WithPin(int index, Apply apply) {
    {
        std::lock_guard lock(m_mutex);
        apply(*m_pins.at(index));
    }
    InvalidateAll();
}

int BasicRenderer::GetCount() {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_pins.size());
}

int BasicRenderer::GetShade(int index) {
    std::lock_guard lock(m_mutex);
    return m_pins.at(index)->m_nShade.load();
}

void BasicRenderer::SetShade(int index, int value) {
    // Values outside the range are clamped, not refused: 300 is stored as 255 and -5 as 0.
    WithPin(index, [&](RendererPin& pin) { pin.m_nShade.store(std::clamp(value, 0, 255)); });
}

QRectF BasicRenderer::GetZoomRect(int index) {
    std::lock_guard lock(m_mutex);
    return m_pins.at(index)->m_zoomRect;
}

void BasicRenderer::SetZoomRect(int index, const QRectF& rect) {
    WithPin(index, [&](RendererPin& pin) { pin.SetZoomRect(rect); });
}

QRectF BasicRenderer::GetPictureRect(int index) {
    std::lock_guard lock(m_mutex);
    return m_pins.at(index)->m_pictureRect;
}

void BasicRenderer::SetTileRect(int index, const QRect& rect) {
    WithPin(index, [&](RendererPin& pin) { pin.SetTileRect(rect); });
}

void BasicRenderer::SetRotation(int index, int degrees) {
    WithPin(index, [&](RendererPin& pin) {
        pin.m_nRotation = degrees;
        // Sets the unchanged zoom again so that the pin's SetZoomRect runs with the new rotation,
        // which must be stored first.
        pin.SetZoomRect(pin.m_zoomRect);
    });
}

void BasicRenderer::SetDewarping(int index, bool on, int mode) {
    WithPin(index, [&](RendererPin& pin) {
        // Another kind of pin is left as it is, though the window is still redrawn.
        if (auto* media = dynamic_cast<MediaSamplePin*>(&pin)) {
            media->m_bDewarp = on ? 1 : 0;
            media->m_nDewarpMode = mode;
            media->SetZoomRect(media->m_zoomRect);
        }
    });
}

void BasicRenderer::SetDewarper(int index, std::unique_ptr<DewarpView> dewarper) {
    WithPin(index, [&](RendererPin& pin) {
        if (auto* media = dynamic_cast<MediaSamplePin*>(&pin)) {
            // Replaced under the lock that Render holds while drawing, so the view cannot change
            // in the middle of a frame.
            media->m_pDewarper = std::move(dewarper);
            media->SetZoomRect(media->m_zoomRect);
        }
    });
}

// The pin goes into both lists: m_pins keeps the channel index order, while m_drawPins is the
// painting order that DrawOnTop rearranges.
void BasicRenderer::AddPin(std::shared_ptr<RendererPin> pin) {
    std::lock_guard lock(m_mutex);
    m_pins.push_back(pin);
    m_drawPins.push_back(std::move(pin));
}

void BasicRenderer::ClearPins() {
    std::vector<std::shared_ptr<RendererPin>> pins, drawPins;
    {
        std::lock_guard lock(m_mutex);
        pins.swap(m_pins);
        drawPins.swap(m_drawPins);
    }
    // The last owner may destroy a pin here, outside the lock.
}

// Returns null for a bad index instead of throwing. The shared pointer keeps the pin alive for the
// caller even if ClearPins runs meanwhile.
std::shared_ptr<RendererPin> BasicRenderer::GetPin(int index) const {
    std::lock_guard lock(m_mutex);
    return index >= 0 && index < static_cast<int>(m_pins.size()) ? m_pins[index] : nullptr;
}

void BasicRenderer::DrawOnTop(int index) {
    {
        std::lock_guard lock(m_mutex);
        if (index < 0 || index >= static_cast<int>(m_pins.size()) || m_drawPins.empty()) return;
        auto it = std::find(m_drawPins.begin(), m_drawPins.end(), m_pins[index]);
        if (it == m_drawPins.end()) return;
        // Swaps with the last entry and does not shift the rest: raising pin 1 in the order 0, 1,
        // 2, 3 gives 0, 3, 2, 1.
        std::iter_swap(it, m_drawPins.end() - 1);
    }
    InvalidateAll();
}

std::vector<int> BasicRenderer::DrawingOrder() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> order;
    for (const auto& pin : m_drawPins) order.push_back(pin->GetChannel());
    return order;
}

void BasicRenderer::Resize(const QRect& rect) {
    {
        std::lock_guard lock(m_mutex);
        SetRect(rect);
        m_device->Resize(QSize(std::max(0, rect.width()), std::max(0, rect.height())));
        // A device that is not ready after the resize cannot serve a waiting grab, so the grab is
        // failed now instead of running into its time limit.
        if (!m_device->IsReady()) DropRegions();
    }
    // The layer's tiles read pin geometry back through the lock.
    ResizeLayer(rect.size());
}

void BasicRenderer::Invalidate(const QRect& rect) {
    std::lock_guard lock(m_mutex);
    // The region is one bounding rectangle: two 10 x 10 corners at (0, 0) and (90, 90) become 100
    // x 100. Requests made while the device is not ready are dropped, not queued.
    if (m_device->IsReady()) m_pendingRegion = m_pendingRegion | rect;
}

void BasicRenderer::DropRegions() {
    m_pendingRegion = QRect();
    m_presentRegion = QRect();
    FailGrab();
}

// The caller holds m_mutex. Clearing the pointer ends the wait in Grab, and the flag tells it to
// return a null image.
void BasicRenderer::FailGrab() {
    if (!m_pGrabBits) return;
    m_pGrabBits = nullptr;
    m_bGrabFailed = true;
    m_grabCondition.notify_all();
}

QImage BasicRenderer::Grab(const QRect& rect) {
    // There is one set of grab fields, so concurrent callers take turns. This mutex is always
    // taken before m_mutex.
    std::lock_guard serial(m_grabSerial);
    std::unique_lock lock(m_mutex);
    if (!m_device->IsReady() || m_bLoopEnded || !m_bRunning.load()) return QImage();
    m_pendingRegion = m_pendingRegion | m_windowRect;
    // Together with the full-window request above, this makes the grab wait for a frame drawn from
    // now on, not one that was drawn earlier and is only waiting to be copied.
    m_bDrawn = false;
    QImage image(std::max(0, rect.width()), std::max(0, rect.height()), QImage::Format_RGB32);
    if (image.isNull()) return QImage();
    m_grabRect = rect;
    // A non-null pointer is also the sign that a grab is pending. The render thread writes into
    // this local image, so Grab must not return before the pointer is cleared.
    m_pGrabBits = image.bits();
    m_nGrabStride = static_cast<int>(image.bytesPerLine());
    m_bGrabFailed = false;
    const uint32_t deadline = m_ticks->NowMs() + kGrabLimitMs;
    while (m_pGrabBits) {
        // The pointer is checked again after a timeout, so a grab served at the last moment still
        // counts as a success.
        if (m_ticks->WaitUntil(m_grabCondition, lock, deadline) && m_pGrabBits) {
            // No pass served it in time: the render thread must not write into the image any more.
            m_pGrabBits = nullptr;
            m_bGrabFailed = true;
        }
    }
    return m_bGrabFailed ? QImage() : image;
}

bool BasicRenderer::GrabPending() const {
    std::lock_guard lock(m_mutex);
    return m_pGrabBits != nullptr;
}

// Works in two steps: a valid pending region is drawn and added to the present region, then a
// valid present region is copied to the screen and can serve a grab.
void BasicRenderer::Render() {
    QRect presented;
    {
        std::lock_guard lock(m_mutex);
        if (IsValid(m_pendingRegion)) {
            const QRect dirty = m_pendingRegion & m_windowRect;
            m_pendingRegion = QRect();
            m_presentRegion = m_presentRegion | dirty;
            m_device->BeginDraw();
            m_device->SetViewport(m_windowRect);
            m_device->SetBlendMode(0);
            m_device->SetTexture(m_background, false);
            const QSize picture = m_background ? m_background->GetPictureSize() : QSize();
            const double pw = std::max(1, picture.width());
            const double ph = std::max(1, picture.height());
            // The source rectangle is measured in background pictures: a window 1000 wide over a
            // picture 250 wide gives 4. The lower bound of 1 prevents division by zero or by the
            // -1 of a default QSize.
            m_device->DrawRect(QRectF(m_windowRect), QRectF(0, 0, m_windowRect.width() / pw, m_windowRect.height() / ph),
                               0xFFFFFFFF, 0);
            // Runs with m_mutex held, so an override must not call methods that lock it, such as
            // GetZoomRect or Invalidate.
            DrawContent(dirty);
            m_device->EndDraw();
            m_bDrawn = true;
        }
        if (IsValid(m_presentRegion)) {
            presented = m_presentRegion;
            m_device->CopyToScreen(presented);
            m_presentRegion = QRect();
            if (m_bDrawn && m_pGrabBits) {
                m_device->ReadPixels(m_grabRect, m_pGrabBits, m_nGrabStride);
                m_pGrabBits = nullptr;
                m_grabCondition.notify_all();
            }
        }
    }
    // Presented without the lock, so other threads can go on changing pins meanwhile. On failure
    // the regions are dropped and a grab that has begun waiting fails.
    if (IsValid(presented) && !m_device->Present(presented)) {
        std::lock_guard lock(m_mutex);
        DropRegions();
    }
}

void BasicRenderer::CreateDevice() {
    try {
        bool created = false;
        {
            std::lock_guard lock(m_mutex);
            m_device->Init(m_pWindow, m_windowRect.size().expandedTo(QSize(0, 0)), created);
            // Leaves m_bReady unset, so Start goes on waiting while the loop tries again in the
            // next pass.
            if (!m_device->IsReady()) return;
            if (created) {
                if (!m_background) m_background = m_device->CreateTexture(QSize(1, 1), false);
                const QSize picture = m_background->GetPictureSize();
                // LoadImages is called with m_mutex held, and only while the background has no
                // usable picture size.
                if (picture.width() < 1 || picture.height() < 1) LoadImages();
            }
            if (!m_overlay) m_overlay = m_device->CreateTexture(QSize(64, 64), false);
        }
        // Outside the lock: a receiver that asks for a redraw at once must not deadlock.
        if (created) m_deviceCreated();
    } catch (const std::exception& error) {
        {
            // The message is stored before the signal is raised, and the lock is released, so a
            // receiver can call DeviceError at once. Receivers run on the render thread.
            std::lock_guard lock(m_readyMutex);
            m_deviceError = error.what();
        }
        m_createDeviceError();
        m_bRunning.store(false);
    }
    // Reached after success and after an exception alike, so a failed creation also wakes Start.
    std::lock_guard lock(m_readyMutex);
    m_bReady = true;
    m_readyCondition.notify_all();
}

void BasicRenderer::Loop() {
    // Named, so that its processor time can be told from the decoders' (top -H, /proc).
    SetThreadName(static_cast<uint32_t>(-1), "render");
    while (m_bRunning.load()) {
        const uint32_t t0 = m_ticks->NowMs();
        bool ready;
        {
            std::lock_guard lock(m_mutex);
            ready = m_device->IsReady();
        }
        if (ready)
            Render();
        else
            CreateDevice();
        {
            std::lock_guard lock(m_passMutex);
            ++m_nPasses;
        }
        m_passCondition.notify_all();
        std::unique_lock lock(m_stopMutex);
        // Counted from the start of the pass: one that took 5 ms is followed by a wait of 11 ms,
        // one that took 20 ms by none.
        const uint32_t deadline = t0 + kPassMs;
        while (m_bRunning.load() && !linuxhost::TickReached(m_ticks->NowMs(), deadline))
            if (m_ticks->WaitUntil(m_stopCondition, lock, deadline)) break;
    }
    {
        std::lock_guard lock(m_mutex);
        // Set under m_mutex together with failing the current grab, so a caller is either woken
        // here or sees the flag on entry and returns.
        m_bLoopEnded = true;
        FailGrab();
        m_device->Close();
    }
    OnRenderThreadExit();
}

void BasicRenderer::Start(QWidget* window, const QRect& rect) {
    // A loop that ended by itself after a device error leaves its thread joinable, so Stop must be
    // called before a new start.
    if (m_bRunning.load() || m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_pWindow = window;
        m_bLoopEnded = false;
    }
    Resize(rect);
    {
        std::lock_guard lock(m_readyMutex);
        m_bReady = false;
    }
    // Must precede the thread, whose loop would otherwise see false and end at once, leaving the
    // wait below without a wake-up.
    m_bRunning.store(true);
    m_thread = linuxhost::StartThread([this] { Loop(); });
    std::unique_lock lock(m_readyMutex);
    m_readyCondition.wait(lock, [this] { return m_bReady; });
}

void BasicRenderer::StopThread() {
    {
        // The flag changes under the mutex the loop holds between its check and its wait, so the
        // wake-up cannot be lost.
        std::lock_guard lock(m_stopMutex);
        m_bRunning.store(false);
        m_stopCondition.notify_all();
    }
    // Repeated calls are harmless, as a joined thread is no longer joinable. The render thread
    // itself must not call this, because a thread cannot join itself.
    if (m_thread.joinable()) m_thread.join();
}

void BasicRenderer::Stop() { StopThread(); }

uint64_t BasicRenderer::Passes() const {
    std::lock_guard lock(m_passMutex);
    return m_nPasses;
}

// The count runs from construction and is not reset by Start, so a caller waiting for a new pass
// adds to the current Passes() value.
bool BasicRenderer::WaitForPasses(uint64_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_passMutex);
    return m_passCondition.wait_for(lock, limit, [&] { return m_nPasses >= count; });
}

}  // namespace render
