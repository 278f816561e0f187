#pragma once
// Where a device's presents go: an X window through the device's own xcb connection, or the front
// image of a headless window. Also the process-wide test switches. Private to platform/d3d9sw.
#include <memory>

#include "platform/d3d9sw/d3d9.h"
#include "platform/d3d9sw/objects.h"

namespace d3d9sw::detail {

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual bool ClientSize(int& width, int& height) = 0;
    // Copies source (inside the back buffer) to destination's top-left in the window.
    // Rows may be copied on the device's drawing threads.
    virtual void Put(const Image& backBuffer, const RECT& source, const RECT& destination, BandPool& bands) = 0;
};

// Null when the window is neither a registered headless window nor an X window we can reach
// (no X server, a Wayland session).
std::unique_ptr<Presenter> OpenPresenter(HWND window);
// The screen size of the display the presenter would use, or 1920 x 1080 without one.
void DisplaySize(int& width, int& height);

struct Faults {
    bool refuseHal = true;
    bool refuseRef = false;
    bool refuseYv12 = false;
    bool failStretchRect = false;
    // Not a fault: the bands every call of devices created from now on is split into (0: chosen
    // by the size of the call).
    int drawingBands = 0;
};
Faults CurrentFaults();
// The lost answers of a loss scheduled with LoseDeviceAtNextPresent, or -1 (none); clears it.
int TakeScheduledLoss();

}  // namespace d3d9sw::detail
