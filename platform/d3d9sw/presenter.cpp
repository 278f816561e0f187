// Presents into X windows (xcb) or into headless front images, and the test switches.
#include "platform/d3d9sw/presenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/d3d9sw/testing.h"

#if HALVIK_D3D9SW_XCB
#include <xcb/xcb.h>
#endif

namespace d3d9sw::detail {

namespace {

// Rows are packed with no padding, so the pitch is width * 4 and pixels holds width * height * 4
// bytes. Registering and resizing set all three members together under the registry lock, and Put
// relies on them agreeing.
struct HeadlessWindow {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One mutex guards the windows, the faults and the scheduled loss. Tests change them while devices
// may be reading, so every access is made with it held.
struct Registry {
    std::mutex mutex;
    std::map<HWND, HeadlessWindow> windows;
    Faults faults;
    // -1 means no loss is scheduled; 0 is a real request, so the two must stay distinct.
    int scheduledLoss = -1;
};

// Built on first use, which the language makes thread-safe. The reference comes back unlocked: the
// caller takes the mutex before touching a member.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Keeps only the handle and looks the window up again on each call, so a resize or an unregister
// between two calls is noticed and no pointer into the map goes stale.
class HeadlessPresenter final : public Presenter {
public:
    explicit HeadlessPresenter(HWND window) : m_window(window) {}

    bool ClientSize(int& width, int& height) override {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.windows.find(m_window);
        if (found == registry.windows.end()) return false;
        width = found->second.width;
        height = found->second.height;
        return true;
    }

    // The lock is held until the bands have finished, so the pixels cannot be reallocated or
    // copied out halfway through a picture. The band function must therefore not take the registry
    // mutex itself.
    void Put(const Image& backBuffer, const RECT& source, const RECT& destination, BandPool& bands) override {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        auto found = registry.windows.find(m_window);
        if (found == registry.windows.end()) return;
        HeadlessWindow& window = found->second;
        // Nothing is scaled: destination gives only the top left corner, and the size comes from
        // source, cut at the window's right and bottom edges. A source 100 wide put at left 600 of
        // a window 640 wide copies min(100, 40) = 40 pixels a row.
        const int width = std::min<int>(source.right - source.left, window.width - destination.left);
        const int height = std::min<int>(source.bottom - source.top, window.height - destination.top);
        if (width <= 0 || height <= 0) return;
        // The front image is read only when a test asks for it: written past the caches.
        bands.Run(height, static_cast<std::size_t>(width), [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                const uint32_t* from = backBuffer.Row(source.top + y) + source.left;
                // In a window 640 wide with destination at (10, 2), row 0 starts at byte (2 * 640
                // + 10) * 4 = 5160.
                uint8_t* to = window.pixels.data() +
                              (static_cast<std::size_t>(destination.top + y) * window.width + destination.left) * 4;
                StreamRow(reinterpret_cast<uint32_t*>(to), from, width);
            }
            // Once for each band, on the thread that wrote its rows, before the band counts as
            // done.
            StreamFence();
        });
    }

private:
    HWND m_window;
};

// A Qt platform setting that starts with "wayland", such as "wayland-egl", decides at once.
// Otherwise WAYLAND_DISPLAY counts only when DISPLAY is unset or empty, so a session that offers
// both is treated as X.
bool IsWaylandSession() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string_view(platform).substr(0, 7) == "wayland") return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    return wayland && *wayland && !(display && *display);
}

#if HALVIK_D3D9SW_XCB
// The device's own connection: the thread that created the device draws and presents on it, so
// no other thread's X traffic interleaves with ours.
class XcbPresenter final : public Presenter {
public:
    static std::unique_ptr<Presenter> Open(HWND handle) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (!connection || xcb_connection_has_error(connection)) {
            // xcb wants a failed connection disconnected too, to release its memory.
            if (connection) xcb_disconnect(connection);
            return nullptr;
        }
        // From here the presenter owns the connection, so when Prepare fails its destructor closes
        // it.
        std::unique_ptr<XcbPresenter> presenter(new XcbPresenter(connection, handle));
        if (!presenter->Prepare()) return nullptr;
        return presenter;
    }

    ~XcbPresenter() override {
        if (m_gc) xcb_free_gc(m_pConnection, m_gc);
        xcb_disconnect(m_pConnection);
    }

    bool ClientSize(int& width, int& height) override {
        // A round trip to the server. The reply is null when the window is gone or the connection
        // broke; otherwise it is ours to free.
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_pConnection, xcb_get_geometry(m_pConnection, m_window), nullptr);
        if (!reply) return false;
        width = reply->width;
        height = reply->height;
        std::free(reply);
        return true;
    }

    void Put(const Image& backBuffer, const RECT& source, const RECT& destination, BandPool&) override {
        const int width = source.right - source.left;
        const int height = source.bottom - source.top;
        if (width <= 0 || height <= 0) return;
        // Rows per request under the server's request limit (in 4-byte units), less the header.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        const std::size_t limit = static_cast<std::size_t>(xcb_get_maximum_request_length(m_pConnection)) * 4 - 64;
        // With a limit of 65535 units, 262076 bytes remain; rows 1920 pixels wide take 7680 bytes,
        // so 34 go in a request and 1080 rows need 32 requests. The minimum of 1 keeps the loop
        // advancing.
        const int rowsPerRequest = std::max<int>(1, static_cast<int>(limit / rowBytes));
        for (int y = 0; y < height; y += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, height - y);
            // The request takes rows packed at width * 4, while the image has its own pitch and
            // source may start inside a row. The strip can be refilled at once because xcb has
            // copied or sent the data when xcb_put_image returns.
            m_strip.resize(rowBytes * rows);
            for (int r = 0; r < rows; ++r)
                std::memcpy(m_strip.data() + r * rowBytes, backBuffer.Row(source.top + y + r) + source.left, rowBytes);
            xcb_put_image(m_pConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, static_cast<uint16_t>(width),
                          static_cast<uint16_t>(rows), static_cast<int16_t>(destination.left),
                          static_cast<int16_t>(destination.top + y), 0, m_nDepth,
                          static_cast<uint32_t>(m_strip.size()), m_strip.data());
        }
        // A round trip: the picture is on the window when Present returns, as other clients
        // (screenshots, the window's own painting) expect, and a fast render thread cannot run
        // ahead of the server.
        std::free(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
    }

private:
    XcbPresenter(xcb_connection_t* connection, HWND handle)
        : m_pConnection(connection), m_window(static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(handle))) {}

    bool Prepare() {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_pConnection, xcb_get_geometry(m_pConnection, m_window), nullptr);
        if (!reply) return false;
        // Needed first: the format search below compares against it, and Put must send images of
        // the window's own depth.
        m_nDepth = reply->depth;
        std::free(reply);
        // 32-bit pixels in the server's order: only 24- and 32-bit depths stored in 32 bits,
        // least significant byte first, take our B, G, R, X rows unchanged.
        const xcb_setup_t* setup = xcb_get_setup(m_pConnection);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
        bool found = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == m_nDepth && it.data->bits_per_pixel == 32) found = true;
        if (!found) return false;
        m_gc = xcb_generate_id(m_pConnection);
        // Creating a context has no reply, so the checked form is used to learn here, before any
        // picture is sent, whether the server refused it.
        xcb_void_cookie_t cookie = xcb_create_gc_checked(m_pConnection, m_gc, m_window, 0, nullptr);
        if (xcb_generic_error_t* error = xcb_request_check(m_pConnection, cookie)) {
            std::free(error);
            // Zero tells the destructor that there is no context to free.
            m_gc = 0;
            return false;
        }
        return true;
    }

    xcb_connection_t* m_pConnection;
    xcb_window_t m_window;
    xcb_gcontext_t m_gc = 0;
    uint8_t m_nDepth = 24;
    std::vector<uint8_t> m_strip;
};
#endif

}  // namespace

// Registered headless windows are matched before the session is examined, so they work with no
// display at all. The inner block releases the registry before the X connection is opened. Null
// means the window cannot be presented to.
std::unique_ptr<Presenter> OpenPresenter(HWND window) {
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        if (registry.windows.count(window)) return std::make_unique<HeadlessPresenter>(window);
    }
    if (IsWaylandSession()) return nullptr;
#if HALVIK_D3D9SW_XCB
    return XcbPresenter::Open(window);
#else
    return nullptr;
#endif
}

// 1920 x 1080 stands whenever no X screen can be asked: a Wayland session, no DISPLAY, a failed
// connection, or a build without xcb.
void DisplaySize(int& width, int& height) {
    width = 1920;
    height = 1080;
#if HALVIK_D3D9SW_XCB
    if (IsWaylandSession()) return;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (connection && !xcb_connection_has_error(connection)) {
        auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The screen number comes from DISPLAY: ":0.1" gives 1, so one step reaches the second
        // root. If the list ends first, rem is 0 and the defaults stay.
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) {
            width = it.data->width_in_pixels;
            height = it.data->height_in_pixels;
        }
    }
    if (connection) xcb_disconnect(connection);
#endif
}

// Returns a copy, so switches changed later do not alter what the caller holds.
Faults CurrentFaults() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.faults;
}

int TakeScheduledLoss() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Read and cleared under one lock, so a scheduled loss is handed to a single caller; later
    // calls get -1 until another is scheduled.
    return std::exchange(registry.scheduledLoss, -1);
}

}  // namespace d3d9sw::detail

namespace d3d9sw::testing {

using detail::TheRegistry;

// Must come before OpenPresenter for the window to be presented headless. Registering a handle
// again replaces its size and zeroes its pixels.
void RegisterHeadlessWindow(HWND window, int width, int height) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto& entry = registry.windows[window];
    entry.width = width;
    entry.height = height;
    entry.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
}

void ResizeHeadlessWindow(HWND window, int width, int height) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.windows.find(window);
    if (found == registry.windows.end()) return;
    found->second.width = width;
    found->second.height = height;
    // The old picture is dropped, even when the size is unchanged.
    found->second.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
}

// A presenter already open on the window may outlive this: its ClientSize then returns false and
// its Put does nothing.
void UnregisterHeadlessWindow(HWND window) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.windows.erase(window);
}

// The pixels are copied under the lock, so the result is never half of a present. An unknown
// window gives a default FrontImage.
FrontImage ReadFrontImage(HWND window) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    FrontImage image;
    auto found = registry.windows.find(window);
    if (found == registry.windows.end()) return image;
    image.width = found->second.width;
    image.height = found->second.height;
    image.pixels = found->second.pixels;
    return image;
}

void LoseDeviceAtNextPresent(int lostAnswers) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Negative counts become 0, which still schedules a loss and cannot be mistaken for the -1
    // that means none. A second call replaces the first.
    registry.scheduledLoss = std::max(lostAnswers, 0);
}

void RefuseDeviceType(D3DDEVTYPE type, bool refuse) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    (type == D3DDEVTYPE_HAL ? registry.faults.refuseHal : registry.faults.refuseRef) = refuse;
}

void RefuseYv12(bool refuse) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.faults.refuseYv12 = refuse;
}

void FailStretchRect(bool fail) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.faults.failStretchRect = fail;
}

void SetDrawingBands(int bands) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.faults.drawingBands = std::max(bands, 0);
}

// Clears the switches and a loss not yet taken; registered windows and their pictures stay.
void ResetFaults() {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.faults = detail::Faults{};
    registry.scheduledLoss = -1;
}

}  // namespace d3d9sw::testing
