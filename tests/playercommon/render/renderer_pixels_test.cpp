// The renderer on the software Direct3D 9 device, headless: real pixels for the fit rule, the
// bars, the shade and the grab.
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <QWidget>

#include "platform/d3d9sw/testing.h"
#include "render/d3drendererdevice.h"
#include "renderer_fixture.h"

// LeakSanitizer looks this function up by its name, hence the C linkage. Each line names a library
// whose leaks are not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libqoffscreen.so\n"; }

TEST(RendererPixels, FittedPictureBetweenBarsUnderAShadeAsGrabbed) {
    OffscreenApplication();
    QWidget window;
    window.resize(1000, 600);
    // Asking for the id makes Qt create the native window, without which there would be no handle
    // to register.
    window.winId();
    void* handle = render::D3DRendererDevice::WindowHandle(&window);
    ASSERT_NE(handle, nullptr);
    d3d9sw::testing::RegisterHeadlessWindow(handle, 1000, 600);
    {
        RendererRig rig(std::make_shared<recording::RecordingDevice>());
        // The rig gives the ticks and the resources; this renderer draws on the real device.
        render::RendererSettings settings;
        settings.render = 1;
        settings.antialiasing = false;
        settings.resourceFolder = QString::fromStdString(rig.resources.Path());
        // Declared after the rig, so it is destroyed first, while the shared ticks still exist.
        // The inner block also ends both before the window is unregistered.
        render::Renderer renderer(settings, &BareLayer::Make, {}, rig.ticks);
        renderer.Start(&window, QRect(0, 0, 1000, 600));
        ASSERT_TRUE(renderer.IsDeviceReady()) << renderer.DeviceError();
        auto pin = std::static_pointer_cast<render::MediaSamplePin>(renderer.CreatePin(0));
        renderer.AddPin(pin);
        renderer.SetTileRect(0, QRect(0, 0, 1000, 600));
        int pitch = 0;
        uint8_t* bits = pin->Sample().LockBuffer(QSize(704, 576), pitch, false);
        ASSERT_NE(bits, nullptr);
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 704; ++x) {
                // Rows are stepped by the pitch that LockBuffer returned, which need not be 704 x
                // 4.
                const uint32_t red = 0xFFFF0000u;
                std::memcpy(bits + y * pitch + x * 4, &red, 4);
            }
        pin->Sample().UnlockBuffer();
        renderer.SetShade(0, 128);
        pin->Deliver();
        QImage grabbed;
        // Grab blocks until a pass serves it, so it needs its own thread. The ticks move only once
        // the request is pending, otherwise the pass could run too early.
        std::thread grabber([&] { grabbed = renderer.Grab(QRect(0, 0, 1000, 600)); });
        while (!renderer.GrabPending()) std::this_thread::yield();
        const uint64_t before = renderer.Passes();
        rig.ticks->Advance(16);
        ASSERT_TRUE(renderer.WaitForPasses(before + 1, std::chrono::seconds(20)));
        grabber.join();
        ASSERT_FALSE(grabbed.isNull());
        int wrong = 0;
        for (int y = 0; y < 600; y += 7)
            for (int x = 0; x < 1000; x += 7) {
                // Red at half strength where the picture is, black bars beside it.
                const QRgb p = grabbed.pixel(x, y);
                // 704 x 576 is shown as 4:3, so at 600 high it is 800 wide with 100 left on either
                // side. In steps of 7 the nearest columns tested are 98 and 105 on the left, 896
                // and 903 on the right.
                const bool inside = x >= 100 && x <= 899;
                // A shade of 128 leaves 255 - 128 = 127 of the red. The tolerance of 2 allows for
                // rounding in the blend.
                if (inside ? (std::abs(qRed(p) - 127) > 2 || qGreen(p) > 2 || qBlue(p) > 2) : (qRed(p) | qGreen(p) | qBlue(p)) > 2)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << std::hex << grabbed.pixel(500, 300) << " " << grabbed.pixel(50, 300);
        renderer.Stop();
    }
    d3d9sw::testing::UnregisterHeadlessWindow(handle);
}
