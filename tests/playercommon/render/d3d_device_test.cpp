// The Direct3D device drawn headless on the software Direct3D 9: pictures, bars, badge and shade by
// the layout arithmetic, and the reset, loss, format and upload rules on the layer's fault switches.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/d3d9sw/testing.h"
#include "platform/process/debug_output.h"
#include "render/d3drendererdevice.h"
#include "render/d3dtexture.h"
#include "program_run.h"
#include "temp_folder.h"

// Qt's offscreen platform plugin leaves its screen objects behind when the application ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

namespace {

using d3d9sw::ComPtr;

// QApplication takes argc by reference and keeps using argv, so these have static storage and
// outlive the application object of each test. The name is a writable array because argv is an
// array of char*, which a string literal cannot fill.
int g_argc = 1;
char g_name[] = "render_d3d_device_test";
char* g_argv[] = {g_name, nullptr};

// Packs a pixel as 0xAARRGGBB, which lies in little-endian memory as the bytes B, G, R, A.
// Bgra(255, 0, 0) gives 0xFFFF0000.
uint32_t Bgra(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (uint32_t(a) << 24);
}

// A source image with no padding between rows, so the stride follows from the width: 704 pixels
// give 2816 bytes. The pointer from Bytes() lasts as long as the vector is neither resized nor
// destroyed.
struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;
    // The width is widened before the multiplication, so the pixel count is computed in size_t and
    // not in int.
    Picture(int w, int h, uint32_t fill) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(pixels.data()); }
    int Stride() const { return width * 4; }
};

// Builds a fresh application and window for each test. A test first calls OpenWindow to give the
// handle a headless screen, then makes its device as a local variable, so the device is destroyed
// before TearDown unregisters the handle and deletes the window.
class D3DDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the QApplication, which picks its platform plugin while it is
        // constructed.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_application = std::make_unique<QApplication>(g_argc, g_argv);
        d3d9sw::testing::ResetFaults();
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 600);
        m_window->winId();  // a native window, as the player's main window has
        m_handle = render::D3DRendererDevice::WindowHandle(m_window.get());
        // A fatal failure here keeps the test body from running, but TearDown still runs.
        ASSERT_NE(m_handle, nullptr);
    }
    void TearDown() override {
        // The handle is unregistered while its widget still exists, and the widget goes before the
        // application because a QWidget must not outlive its QApplication.
        d3d9sw::testing::UnregisterHeadlessWindow(m_handle);
        // Fault switches are cleared here as well as in SetUp, so a test may leave one on when it
        // ends.
        d3d9sw::testing::ResetFaults();
        m_window.reset();
        m_application.reset();
    }

    // The headless size is set apart from the widget's 1000 x 600; the device gets its size from
    // the argument of Init, so a test passes the same numbers to both.
    void OpenWindow(int width, int height) { d3d9sw::testing::RegisterHeadlessWindow(m_handle, width, height); }

    // The local ComPtr drops the back buffer reference on return. That matters because Direct3D 9
    // refuses a Reset while a reference to a back buffer is still held, and the growing test
    // resets between two calls of this helper.
    QSize BackBufferSize(render::D3DRendererDevice& device) {
        ComPtr<d3d9sw::IDirect3DSurface9> back;
        EXPECT_EQ(device.GetDevice()->GetBackBuffer(0, 0, d3d9sw::D3DBACKBUFFER_TYPE_MONO,
                                                    back.ReleaseAndGetAddressOf()),
                  d3d9sw::D3D_OK);
        d3d9sw::D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        return QSize(int(desc.Width), int(desc.Height));
    }

    // Returns 0x00RRGGBB: the fourth byte is left out, so expected values carry no alpha. Rows are
    // taken as packed, so in an image 1000 wide pixel (1, 2) starts at byte (2 * 1000 + 1) * 4 =
    // 8004. The coordinates are not checked.
    static uint32_t FrontPixel(const d3d9sw::testing::FrontImage& image, int x, int y) {
        const uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }

    // One frame as the renderer draws a tile: the picture into its rectangle, the two bars black.
    void DrawTile(render::D3DRendererDevice& device, const std::shared_ptr<render::ITexture>& texture,
                  const QRectF& picture, const QRectF& bar1, const QRectF& bar2) {
        device.SetBlendMode(0);
        device.SetTexture(texture, false);
        // The source rectangle is asked from the texture because the picture may fill just a part
        // of it. The colour 0xFFFFFFFF leaves the texels as they are.
        device.DrawRect(picture, texture->GetTextureRect(), 0xFFFFFFFF, 0);
        // With no texture set, the bar takes its colour from the argument alone and the empty
        // source rectangle plays no part.
        device.SetTexture(nullptr, false);
        device.DrawRect(bar1, QRectF(0, 0, 0, 0), 0xFF000000, 0);
        device.SetTexture(nullptr, false);
        device.DrawRect(bar2, QRectF(0, 0, 0, 0), 0xFF000000, 0);
    }

    // The drawn picture has to be copied to the screen buffer and presented, in this order, before
    // ReadFrontImage can show it. The assertion returns from this helper alone, so the calling
    // test goes on after a failure.
    void Show(render::D3DRendererDevice& device, const QRect& region) {
        device.CopyToScreen(region);
        ASSERT_TRUE(device.Present(region));
    }

    // Declared before the window so that the reverse order of member destruction also deletes the
    // widget first.
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QWidget> m_window;
    d3d9sw::HWND m_handle = nullptr;
};

TEST_F(D3DDeviceTest, RedPictureInAWideTileIsRedBetweenBlackBars) {
    OpenWindow(1000, 600);
    render::D3DRendererDevice device;
    bool created = false;
    // Init reports through its last argument: true when it made a new device, false when it reset
    // the existing one, and unchanged while the device is still lost.
    device.Init(m_window.get(), QSize(1000, 600), created);
    ASSERT_TRUE(created);
    ASSERT_TRUE(device.IsReady());
    EXPECT_EQ(device.GetDescription(), "Direct3D 9.0 REF renderer.");

    const Picture red(704, 576, Bgra(255, 0, 0));
    // The first argument is the step by which the texture's storage grows, not the size of the
    // picture. With 1 x 1 the storage fits the picture exactly, and Update brings the real size.
    auto texture = device.CreateTexture(QSize(1, 1), false);
    texture->Update(red.Bytes(), QSize(704, 576), red.Stride(), nullptr);

    // 704 x 576 shows as 768 x 576 (4:3); in 1000 x 600 that is 800 x 600 from x = 100.
    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 1000, 600));
    DrawTile(device, texture, QRectF(100, 0, 800, 600), QRectF(0, 0, 100, 600), QRectF(900, 0, 100, 600));
    device.EndDraw();
    Show(device, QRect(0, 0, 1000, 600));

    const auto front = d3d9sw::testing::ReadFrontImage(m_handle);
    ASSERT_EQ(front.width, 1000);
    int wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            // Columns 100 to 899 are the 800 of the picture. A shift of a single column at either
            // edge would show up as 600 wrong pixels.
            const uint32_t expected = (x >= 100 && x <= 899) ? 0xFF0000u : 0u;
            // Mismatches are counted and checked once at the end, so a broken picture gives one
            // failure and not up to 600,000 messages.
            wrong += FrontPixel(front, x, y) != expected;
        }
    EXPECT_EQ(wrong, 0);

    // The device's read-back is the presented picture.
    std::vector<uint32_t> read(1000 * 600, 0x12345678u);
    // The stride is 1000 * 4 bytes. The buffer starts with a value that is neither red nor black,
    // so a pixel left unwritten would count as a difference; the mask drops the alpha that
    // FrontPixel does not return.
    device.ReadPixels(QRect(0, 0, 1000, 600), reinterpret_cast<uint8_t*>(read.data()), 4000);
    int differ = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) differ += (read[y * 1000 + x] & 0xFFFFFFu) != FrontPixel(front, x, y);
    EXPECT_EQ(differ, 0);
}

TEST_F(D3DDeviceTest, BadgeCoversItsRectangleBlendedPremultiplied) {
    OpenWindow(800, 600);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(800, 600), created);

    const Picture grey(640, 480, Bgra(200, 200, 200));
    auto picture = device.CreateTexture(QSize(1, 1), false);
    picture->Update(grey.Bytes(), QSize(640, 480), grey.Stride(), nullptr);
    // Premultiplied: colour 100 at alpha 128.
    const Picture badgePixels(64, 32, Bgra(100, 100, 100, 128));
    auto badge = device.CreateTexture(QSize(1, 1), false);
    badge->Update(badgePixels.Bytes(), QSize(64, 32), badgePixels.Stride(), nullptr);

    // Tile (100, 50)-(739, 529): the badge's left is 739 - 64 - 10, its top 50 + 10.
    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 800, 600));
    device.SetBlendMode(0);
    device.SetTexture(picture, false);
    device.DrawRect(QRectF(100, 50, 640, 480), picture->GetTextureRect(), 0xFFFFFFFF, 0);
    // Mode 2 adds the source colour as it stands to the weakened background. Multiplying the
    // colour by its alpha once more would give 100 * 128 / 255 + 99.6 = 149.8, far outside the
    // tolerance below.
    device.SetBlendMode(2);
    device.SetTexture(badge, false);
    device.DrawRect(QRectF(QRect(665, 60, 64, 32)), badge->GetTextureRect(), 0xFFFFFFFF, 0);
    device.EndDraw();
    Show(device, QRect(0, 0, 800, 600));

    const auto front = d3d9sw::testing::ReadFrontImage(m_handle);
    // 100 + 200 * (255 - 128) / 255 = 199.6
    int inside = 0, outside = 0;
    for (int y = 50; y <= 529; ++y)
        for (int x = 100; x <= 739; ++x) {
            const uint32_t p = FrontPixel(front, x, y);
            // Both ends are inclusive: 64 columns from 665 end at 728 and 32 rows from 60 end at
            // 91.
            const bool inBadge = x >= 665 && x <= 728 && y >= 60 && y <= 91;
            // The channels run from blue to red. Inside the badge a difference of 1 is allowed for
            // rounding 199.6; the bare picture has to be exact.
            for (int c = 0; c < 3; ++c) {
                const int value = int((p >> (8 * c)) & 0xFF);
                if (inBadge)
                    inside += std::abs(value - 200) > 1;
                else
                    outside += value != 200;
            }
        }
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(outside, 0);
    // Right next to the badge: untouched.
    EXPECT_EQ(FrontPixel(front, 729, 60), 0xC8C8C8u);
    EXPECT_EQ(FrontPixel(front, 665, 92), 0xC8C8C8u);
}

// Blending black at alpha 150 leaves (255 - 150) / 255 = 105 / 255 of the background. A red value
// of 255 becomes 105 and a blue value of 127 becomes about 52.3.
TEST_F(D3DDeviceTest, ShadeOf150KeepsAHundredAndFiveParts) {
    OpenWindow(256, 64);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(256, 64), created);
    // A ramp: column x holds (x, 255 - x, x / 2).
    Picture ramp(256, 64, 0);
    // Along a row red takes the values 0 to 255 while green falls and blue climbs at half speed,
    // so one draw tests the whole range and a swap of channels would be noticed.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) ramp.pixels[y * 256 + x] = Bgra(uint8_t(x), uint8_t(255 - x), uint8_t(x / 2));
    auto texture = device.CreateTexture(QSize(1, 1), false);
    texture->Update(ramp.Bytes(), QSize(256, 64), ramp.Stride(), nullptr);

    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 256, 64));
    device.SetBlendMode(0);
    device.SetTexture(texture, false);
    device.DrawRect(QRectF(0, 0, 256, 64), texture->GetTextureRect(), 0xFFFFFFFF, 0);
    device.SetBlendMode(1);
    device.SetTexture(nullptr, false);
    // The alpha sits in the top byte and the colour below it is black. The operand is unsigned
    // because 150 << 24 is 2516582400, more than a 32-bit int can hold.
    device.DrawRect(QRectF(0, 0, 256, 64), QRectF(0, 0, 0, 0), 150u << 24, 0);
    device.EndDraw();
    Show(device, QRect(0, 0, 256, 64));

    const auto front = d3d9sw::testing::ReadFrontImage(m_handle);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint32_t p = FrontPixel(front, x, y);
            // The order has to match the shift by 8 * c below, where c = 0 picks the lowest byte,
            // blue.
            const int original[3] = {x / 2, 255 - x, x};  // B, G, R
            for (int c = 0; c < 3; ++c) {
                const double expected = original[c] * 105.0 / 255.0;
                wrong += std::abs(int((p >> (8 * c)) & 0xFF) - expected) > 1.0;
            }
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(D3DDeviceTest, GrowingClientMakesTheDeviceNotReadyAndResetsInSteps) {
    OpenWindow(800, 600);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(800, 600), created);
    ASSERT_EQ(BackBufferSize(device), QSize(800, 600));

    // A smaller client still fits into the existing back buffer, so neither the buffer nor the
    // readiness changes.
    device.Resize(QSize(640, 480));
    EXPECT_TRUE(device.IsReady());
    EXPECT_EQ(BackBufferSize(device), QSize(800, 600));

    // Width 900 exceeds the 800 of the back buffer. Resize just marks the device as not ready; the
    // larger buffer comes with the next Init, which goes to 1024 x 768 and not to the exact 900 x
    // 600.
    device.Resize(QSize(900, 600));
    EXPECT_FALSE(device.IsReady());
    // Set to true beforehand so that the false written by a reset in place can be seen.
    created = true;
    device.Init(m_window.get(), QSize(900, 600), created);
    EXPECT_FALSE(created);
    EXPECT_TRUE(device.IsReady());
    EXPECT_EQ(BackBufferSize(device), QSize(1024, 768));
}

TEST_F(D3DDeviceTest, LostDeviceWaitsForNotResetThenResetsAndTexturesComeBack) {
    OpenWindow(64, 64);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(64, 64), created);
    const Picture blue(64, 64, Bgra(0, 0, 255));
    auto texture = device.CreateTexture(QSize(1, 1), false);
    texture->Update(blue.Bytes(), QSize(64, 64), blue.Stride(), nullptr);
    // Stops short of Present, so that the test can check its result itself: false at the loss,
    // true after the reset.
    auto draw = [&] {
        device.BeginDraw();
        device.SetViewport(QRect(0, 0, 64, 64));
        device.SetBlendMode(0);
        device.SetTexture(texture, false);
        device.DrawRect(QRectF(0, 0, 64, 64), texture->GetTextureRect(), 0xFFFFFFFF, 0);
        device.EndDraw();
        device.CopyToScreen(QRect(0, 0, 64, 64));
    };
    draw();

    // The argument is the number of Init calls that will still find the device lost after the
    // failed Present. With 2, the two attempts of the loop change nothing and the third Init
    // resets.
    d3d9sw::testing::LoseDeviceAtNextPresent(2);
    EXPECT_FALSE(device.Present(QRect(0, 0, 64, 64)));
    EXPECT_FALSE(device.IsReady());

    // Lost twice: nothing changes and the flag is left alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool flag = true;
        device.Init(m_window.get(), QSize(64, 64), flag);
        EXPECT_TRUE(flag);
        EXPECT_FALSE(device.IsReady());
    }
    // Not reset yet: reset in place; the texture releases its objects and is uploaded again.
    created = true;
    device.Init(m_window.get(), QSize(64, 64), created);
    EXPECT_FALSE(created);
    ASSERT_TRUE(device.IsReady());
    // No Update was called since the reset, so the blue pixels must come from the bytes the
    // texture kept on its own side.
    draw();
    ASSERT_TRUE(device.Present(QRect(0, 0, 64, 64)));
    const auto front = d3d9sw::testing::ReadFrontImage(m_handle);
    EXPECT_EQ(FrontPixel(front, 0, 0), 0x0000FFu);
    EXPECT_EQ(FrontPixel(front, 63, 63), 0x0000FFu);
}

TEST_F(D3DDeviceTest, YuvFollowsTheAdaptersAnswer) {
    OpenWindow(64, 64);
    {
        render::D3DRendererDevice device;
        bool created = false;
        device.Init(m_window.get(), QSize(64, 64), created);
        EXPECT_TRUE(device.CreateTexture(QSize(1, 1), false)->SupportsYuv());
    }
    // The first device is gone by now, its scope having closed, and the second is made with the
    // switch already on, so the two answers come from separate devices.
    d3d9sw::testing::RefuseYv12(true);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(64, 64), created);
    EXPECT_FALSE(device.CreateTexture(QSize(1, 1), false)->SupportsYuv());
}

TEST_F(D3DDeviceTest, NoDeviceTypeGivesCreateDeviceError) {
    OpenWindow(64, 64);
    // REF is the device type Init used in the first test's description, and refusing it is enough
    // to leave Init with nothing to create. It then throws and the device stays not ready.
    d3d9sw::testing::RefuseDeviceType(d3d9sw::D3DDEVTYPE_REF, true);
    render::D3DRendererDevice device;
    bool created = false;
    try {
        device.Init(m_window.get(), QSize(64, 64), created);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Create device error!");
    }
    EXPECT_FALSE(device.IsReady());
}

TEST_F(D3DDeviceTest, PlanarPictureIsConvertedOnUpload) {
    OpenWindow(16, 16);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(16, 16), created);
    auto texture = device.CreateTexture(QSize(1, 1), false);
    int pitch = 0;
    // The last argument asks for the planar layout. The pitch then counts luma samples of one
    // byte, hence 16 and not 64. The planes follow one another: 256 bytes of Y, 64 of V from 256,
    // and 64 of U from 16 * 16 * 5 / 4 = 320.
    uint8_t* planes = texture->Lock(QSize(16, 16), pitch, true);
    ASSERT_NE(planes, nullptr);
    EXPECT_EQ(pitch, 16);
    // Y 81, Cb 90, Cr 240 is red in BT.601 limited range: R 1.0011, G -0.0042, B 0.0002.
    std::fill_n(planes, 16 * 16, uint8_t(81));
    std::fill_n(planes + 16 * 16, 8 * 8, uint8_t(240));          // V
    std::fill_n(planes + 16 * 16 * 5 / 4, 8 * 8, uint8_t(90));   // U
    texture->Unlock();
    std::vector<uint32_t> read(16 * 16, 0);
    // Reads the texture right after Unlock, with no draw in between, and gets 32-bit pixels; the
    // stride is 16 * 4.
    texture->ReadPixels(QRect(0, 0, 16, 16), reinterpret_cast<uint8_t*>(read.data()), 64);
    for (uint32_t p : read) EXPECT_EQ(p, 0xFFFF0000u);
}

TEST_F(D3DDeviceTest, FilterChangeRecreatesTheTextureWithMipmaps) {
    OpenWindow(64, 64);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(64, 64), created);
    auto texture = device.CreateTexture(QSize(1, 1), false);
    auto* d3dTexture = dynamic_cast<render::D3DTexture*>(texture.get());
    ASSERT_NE(d3dTexture, nullptr);
    const Picture green(64, 32, Bgra(0, 255, 0));
    texture->Update(green.Bytes(), QSize(64, 32), green.Stride(), nullptr);
    // Holding this reference keeps the first texture alive, so its address cannot be given to the
    // second one and the comparison of pointers below is meaningful.
    ComPtr<d3d9sw::IDirect3DTexture9> plain = d3dTexture->Bind(false);
    ASSERT_TRUE(plain);
    d3d9sw::D3DSURFACE_DESC desc{};
    ASSERT_EQ(plain->GetLevelDesc(0, &desc), d3d9sw::D3D_OK);
    EXPECT_EQ(desc.Usage, d3d9sw::D3DUSAGE_DYNAMIC);

    texture->Update(green.Bytes(), QSize(64, 32), green.Stride(), nullptr);
    ComPtr<d3d9sw::IDirect3DTexture9> filtered = d3dTexture->Bind(true);
    ASSERT_TRUE(filtered);
    EXPECT_NE(filtered.Get(), plain.Get());
    ASSERT_EQ(filtered->GetLevelDesc(0, &desc), d3d9sw::D3D_OK);
    // Direct3D 9 allows a texture in the default pool to be locked just when it is dynamic. The
    // one with generated mipmaps is a render target instead, so its pixels have to arrive by a
    // copy from another surface.
    EXPECT_EQ(desc.Usage, d3d9sw::D3DUSAGE_AUTOGENMIPMAP | d3d9sw::D3DUSAGE_RENDERTARGET);
    EXPECT_TRUE(d3dTexture->IsFiltered());
    // The picture came through the upload surface.
    std::vector<uint32_t> read(64 * 32, 0);
    texture->ReadPixels(QRect(0, 0, 64, 32), reinterpret_cast<uint8_t*>(read.data()), 256);
    EXPECT_EQ(read[0], 0xFF00FF00u);
    EXPECT_EQ(read[64 * 32 - 1], 0xFF00FF00u);
}

TEST_F(D3DDeviceTest, DirtyRectangleReachingTheTextureEdgeIsSkipped) {
    OpenWindow(64, 64);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(64, 64), created);
    auto texture = device.CreateTexture(QSize(1, 1), false);
    auto* d3dTexture = dynamic_cast<render::D3DTexture*>(texture.get());
    const Picture black(64, 32, Bgra(0, 0, 0));
    const Picture white(64, 32, Bgra(255, 255, 255));
    texture->Update(black.Bytes(), QSize(64, 32), black.Stride(), nullptr);
    // Binding uploads the black picture and creates the texture at 64 x 32, the size against which
    // the edges of the rectangles below are measured.
    ASSERT_TRUE(d3dTexture->Bind(false));
    ASSERT_EQ(d3dTexture->GetTextureSize(), QSize(64, 32));

    // Right edge 64 equals the texture's width: skipped. Right edge 63: uploaded.
    const QList<QRect> beyond{QRect(QPoint(60, 0), QPoint(64, 3))};
    // A QRect made from two points includes both, so this one spans columns 60 to 64. It is
    // dropped as a whole and not clipped: columns 60 to 63 stay black although they lie inside the
    // texture.
    texture->Update(white.Bytes(), QSize(64, 32), white.Stride(), &beyond);
    const QList<QRect> inside{QRect(QPoint(0, 10), QPoint(63, 11))};
    // The source is white throughout, but just the listed rows 10 and 11 are taken over.
    texture->Update(white.Bytes(), QSize(64, 32), white.Stride(), &inside);
    d3dTexture->Bind(false);

    std::vector<uint32_t> read(64 * 32, 0);
    texture->ReadPixels(QRect(0, 0, 64, 32), reinterpret_cast<uint8_t*>(read.data()), 256);
    // The indices are y * 64 + x. The first two are corners of the skipped rectangle, (60, 0) and
    // (63, 3); the last two are corners of the uploaded one, (0, 10) and (63, 11).
    EXPECT_EQ(read[0 * 64 + 60], 0xFF000000u);
    EXPECT_EQ(read[3 * 64 + 63], 0xFF000000u);
    EXPECT_EQ(read[10 * 64 + 0], 0xFFFFFFFFu);
    EXPECT_EQ(read[11 * 64 + 63], 0xFFFFFFFFu);
}

TEST_F(D3DDeviceTest, FailingStretchRectIsOnlyReported) {
    TempFolder folder;
    const std::string log = folder / "debug.txt";
    // The variable takes effect when the setting is reloaded, so a reload follows both this line
    // and the unsetenv below. Without the second one, later tests would go on writing to a file in
    // a folder that is gone.
    setenv("HALVIK_DEBUG_OUTPUT", log.c_str(), 1);
    linuxhost::ReloadDebugOutputSetting();
    OpenWindow(32, 32);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(32, 32), created);
    // Switched on after Init so that the device comes up normally. The failed copy ends up as a
    // line in the debug output; it neither throws nor makes Present fail.
    d3d9sw::testing::FailStretchRect(true);
    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 32, 32));
    device.EndDraw();
    EXPECT_NO_THROW(device.CopyToScreen(QRect(0, 0, 32, 32)));
    EXPECT_TRUE(device.Present(QRect(0, 0, 32, 32)));
    unsetenv("HALVIK_DEBUG_OUTPUT");
    linuxhost::ReloadDebugOutputSetting();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("StretchRect failed"), std::string::npos);
}

TEST_F(D3DDeviceTest, ReadPixelsWhileNotReadyLeavesTheDestination) {
    OpenWindow(32, 32);
    render::D3DRendererDevice device;
    uint32_t pixels[4] = {1, 2, 3, 4};
    // Init was not called, so the device is not ready and ReadPixels has to return without
    // touching the buffer. The first and last values stand for the whole.
    device.ReadPixels(QRect(0, 0, 2, 2), reinterpret_cast<uint8_t*>(pixels), 8);
    EXPECT_EQ(pixels[0], 1u);
    EXPECT_EQ(pixels[3], 4u);
}

TEST_F(D3DDeviceTest, RotatedRectangleShowsTheTurnedCorner) {
    OpenWindow(2, 2);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(2, 2), created);
    // Source corners: top-left red, top-right green, bottom-right blue, bottom-left white.
    Picture corners(2, 2, 0);
    // The pixels are stored row by row, so white (bottom-left) comes before blue (bottom-right),
    // unlike the clockwise order of the comment above.
    corners.pixels = {Bgra(255, 0, 0), Bgra(0, 255, 0), Bgra(255, 255, 255), Bgra(0, 0, 255)};
    auto texture = device.CreateTexture(QSize(1, 1), false);
    texture->Update(corners.Bytes(), QSize(2, 2), corners.Stride(), nullptr);
    // Each further 90 degrees brings the next source corner, counted clockwise, to the top left:
    // red, green, blue, white. The picture thus turns counter-clockwise.
    struct Row {
        int rotation;
        uint32_t topLeft;
    } rows[] = {{0, 0xFF0000u}, {90, 0x00FF00u}, {180, 0x0000FFu}, {270, 0xFFFFFFu}};
    for (const Row& row : rows) {
        device.BeginDraw();
        device.SetViewport(QRect(0, 0, 2, 2));
        device.SetBlendMode(0);
        device.SetTexture(texture, false);
        // The target and source rectangles stay the same for the four angles. Two texels on two
        // pixels map one to one, so pixel (0, 0) shows exactly one corner.
        device.DrawRect(QRectF(0, 0, 2, 2), texture->GetTextureRect(), 0xFFFFFFFF, row.rotation);
        device.EndDraw();
        Show(device, QRect(0, 0, 2, 2));
        EXPECT_EQ(FrontPixel(d3d9sw::testing::ReadFrontImage(m_handle), 0, 0), row.topLeft) << row.rotation;
    }
}

TEST_F(D3DDeviceTest, StagingGrowsByGranularityAndPlanarLayout) {
    OpenWindow(32, 32);
    render::D3DRendererDevice device;
    // Here the growth step is 64 x 64. Lock works on the texture's own staging memory, so no Init
    // is needed.
    auto texture = device.CreateTexture(QSize(64, 64), false);
    int pitch = 0;
    ASSERT_NE(texture->Lock(QSize(704, 576), pitch, false), nullptr);
    EXPECT_EQ(pitch, 2816);
    // 720 is not a multiple of 64 and is rounded up to 768, while 704 = 11 * 64 above stayed as it
    // was.
    texture->Lock(QSize(720, 576), pitch, false);
    EXPECT_EQ(pitch, 768 * 4);
    // The staging does not shrink for a smaller picture: the pitch remains 768 * 4, and the
    // texture rectangle tells which part is in use, 352 / 768 wide and 288 / 576 = half high.
    texture->Lock(QSize(352, 288), pitch, false);
    EXPECT_EQ(pitch, 768 * 4);
    EXPECT_EQ(texture->GetTextureRect(), QRectF(0, 0, 352.0 / 768, 288.0 / 576));
    // An empty size and a width of 20000 are both refused with null, so callers have to check the
    // pointer.
    EXPECT_EQ(texture->Lock(QSize(0, 10), pitch, false), nullptr);
    EXPECT_EQ(texture->Lock(QSize(20000, 10), pitch, false), nullptr);
}

TEST_F(D3DDeviceTest, WritersAndTextureMakersRunBesideTheRenderThread) {
    OpenWindow(128, 96);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(128, 96), created);
    auto texture = device.CreateTexture(QSize(16, 16), false);
    std::atomic<bool> stop{false};
    // A pin worker: pictures of changing size and kind into the one texture.
    std::thread writer([&] {
        const QSize sizes[] = {QSize(64, 48), QSize(100, 80), QSize(32, 16)};
        // The size repeats after three rounds and the kind after two, so six rounds go through all
        // combinations: 64 x 48 as RGB, 100 x 80 planar, 32 x 16 as RGB, then the same sizes with
        // the kinds swapped.
        for (int i = 0; !stop; ++i) {
            const QSize size = sizes[i % 3];
            const bool planar = i % 2 == 1;
            int pitch = 0;
            if (uint8_t* bytes = texture->Lock(size, pitch, planar)) {
                // Counted from the pitch, which can be larger than the picture's width. The planar
                // factor 3 / 2 is the luma plus two quarter planes: pitch 112 and 80 rows give
                // 8960 + 2 * 2240 = 13440 bytes.
                const std::size_t count = planar ? std::size_t(pitch) * size.height() * 3 / 2
                                                 : std::size_t(pitch) * size.height();
                std::fill_n(bytes, count, uint8_t(i));
                texture->Unlock();
            }
        }
    });
    // Pins being built: textures made, filled and dropped.
    std::thread maker([&] {
        const Picture small(8, 8, Bgra(1, 2, 3));
        while (!stop) {
            // The last reference is dropped at the end of each pass, so textures are also
            // destroyed on this thread while the render thread draws and resets the device.
            auto made = device.CreateTexture(QSize(1, 1), true);
            made->Update(small.Bytes(), QSize(8, 8), small.Stride(), nullptr);
        }
    });
    // From here to the joins the test must not return early: destroying a std::thread that is
    // still joinable calls std::terminate. That is why no ASSERT stands in the loop.
    int presented = 0;
    for (int frame = 0; frame < 90; ++frame) {
        // Hits frames 10, 40 and 70. Each loss costs two frames, the failed Present and one Init
        // that still finds the device lost; the Init of the frame after that resets it.
        if (frame % 30 == 10) d3d9sw::testing::LoseDeviceAtNextPresent(1);
        if (frame == 45) {
            d3d9sw::testing::ResizeHeadlessWindow(m_handle, 300, 200);
            device.Resize(QSize(300, 200));
        }
        if (!device.IsReady()) {
            bool again = false;
            // The size has to follow the resize at frame 45, or a later reset would go back to the
            // old client size.
            device.Init(m_window.get(), frame >= 45 ? QSize(300, 200) : QSize(128, 96), again);
            if (!device.IsReady()) continue;
        }
        device.BeginDraw();
        device.SetViewport(QRect(0, 0, 128, 96));
        device.SetBlendMode(0);
        // Switching the filter on for one frame in three makes the texture recreate its Direct3D
        // objects while the writer keeps changing size and format.
        device.SetTexture(texture, frame % 3 == 0);
        device.DrawRect(QRectF(0, 0, 128, 96), texture->GetTextureRect(), 0xFFFFFFFF, 0);
        device.EndDraw();
        device.CopyToScreen(QRect(0, 0, 128, 96));
        presented += device.Present(QRect(0, 0, 128, 96));
    }
    // Must precede the joins, as both loops run until they see it. The lambdas use locals of this
    // test by reference, so the threads have to end before it returns.
    stop = true;
    writer.join();
    maker.join();
    // Of the 90 frames the three losses take 3 * 2 = 6, which leaves 84; the limit of 80 gives a
    // little room.
    EXPECT_GT(presented, 80);
    EXPECT_TRUE(device.IsReady());
}

TEST_F(D3DDeviceTest, SwitchingBetweenRgbAndPlanarRemakesTheObjects) {
    OpenWindow(16, 16);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(16, 16), created);
    auto texture = device.CreateTexture(QSize(1, 1), true);
    auto* d3dTexture = dynamic_cast<render::D3DTexture*>(texture.get());
    const Picture green(16, 16, Bgra(0, 255, 0));
    texture->Update(green.Bytes(), QSize(16, 16), green.Stride(), nullptr);
    ASSERT_TRUE(d3dTexture->Bind(true));  // a 32-bit upload surface
    int pitch = 0;
    // The size is the same as that of the RGB picture, so nothing but the change of format can
    // make the upload surface unfit.
    uint8_t* planes = texture->Lock(QSize(16, 16), pitch, true);
    ASSERT_NE(planes, nullptr);
    std::fill_n(planes, 16 * 16, uint8_t(81));
    std::fill_n(planes + 16 * 16, 8 * 8, uint8_t(240));
    std::fill_n(planes + 16 * 16 * 5 / 4, 8 * 8, uint8_t(90));
    texture->Unlock();
    ASSERT_TRUE(d3dTexture->Bind(true));
    std::vector<uint32_t> read(16 * 16, 0);
    texture->ReadPixels(QRect(0, 0, 16, 16), reinterpret_cast<uint8_t*>(read.data()), 64);
    EXPECT_EQ(read[0], 0xFFFF0000u);
    EXPECT_EQ(read[255], 0xFFFF0000u);
}

TEST_F(D3DDeviceTest, OddSizedPictureIsDrawnWhole) {
    OpenWindow(7, 5);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(7, 5), created);
    Picture odd(7, 5, 0);
    // The 35 pixels are all different, so a picture shifted or stretched by a pixel does not pass.
    // The largest red is 34 * 7 = 238, which still fits a byte.
    for (int i = 0; i < 35; ++i) odd.pixels[i] = Bgra(uint8_t(i * 7), uint8_t(255 - i), uint8_t(i));
    auto texture = device.CreateTexture(QSize(1, 1), false);
    texture->Update(odd.Bytes(), QSize(7, 5), odd.Stride(), nullptr);
    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 7, 5));
    device.SetBlendMode(0);
    device.SetTexture(texture, false);
    device.DrawRect(QRectF(0, 0, 7, 5), texture->GetTextureRect(), 0xFFFFFFFF, 0);
    device.EndDraw();
    Show(device, QRect(0, 0, 7, 5));
    const auto front = d3d9sw::testing::ReadFrontImage(m_handle);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(FrontPixel(front, x, y), odd.pixels[y * 7 + x] & 0xFFFFFFu) << x << "," << y;
}

TEST_F(D3DDeviceTest, MeshStripsDrawInsideAPushedViewport) {
    OpenWindow(16, 16);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(16, 16), created);
    // A strip of two triangles over pixels 0..3 of the viewport (centres on whole coordinates).
    std::vector<render::MeshVertex> mesh(4);
    // The order top-left, top-right, bottom-left, bottom-right makes the strip's triangles 0-1-2
    // and 1-2-3 fill a square. With pixel centres on whole numbers, edges at -0.5 and 3.5 take in
    // the centres 0 to 3.
    const double corners[4][2] = {{-0.5, -0.5}, {3.5, -0.5}, {-0.5, 3.5}, {3.5, 3.5}};
    for (int i = 0; i < 4; ++i) {
        mesh[i].x = corners[i][0];
        mesh[i].y = corners[i][1];
        mesh[i].z = 1;
    }
    std::vector<uint8_t> bytes;
    device.PrepareVertices(mesh, bytes);
    // A prepared vertex takes 24 bytes with its colour at byte 12. The test sets no colour, so the
    // value checked below is the default one, opaque magenta.
    ASSERT_EQ(bytes.size(), 4u * 24);
    uint32_t colour = 0;
    std::memcpy(&colour, bytes.data() + 12, 4);
    EXPECT_EQ(colour, 0xFFFF00FFu);

    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 16, 16));
    device.SetBlendMode(0);
    // Saves the state before the viewport is narrowed. Were it not restored by PopState, the green
    // pixel drawn afterwards would land at (8, 4) instead of (0, 0).
    device.PushState();
    device.SetViewport(QRect(8, 4, 8, 8));  // from here (0, 0) is pixel (8, 4)
    device.SetTexture(nullptr, false);
    device.DrawTriangleStrip(bytes.data(), bytes.size());
    device.PopState();
    // Back to the whole window: a one-pixel rectangle at (0, 0).
    device.DrawRect(QRectF(0, 0, 1, 1), QRectF(0, 0, 0, 0), 0xFF00FF00, 0);
    device.EndDraw();
    Show(device, QRect(0, 0, 16, 16));
    const auto front = d3d9sw::testing::ReadFrontImage(m_handle);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The strip's pixels 0 to 3 are moved by the viewport's origin (8, 4) to columns 8 to
            // 11 and rows 4 to 7.
            const bool strip = x >= 8 && x < 12 && y >= 4 && y < 8;
            const uint32_t expected = strip ? 0xFF00FFu : (x == 0 && y == 0) ? 0x00FF00u : 0u;
            EXPECT_EQ(FrontPixel(front, x, y), expected) << x << "," << y;
        }
}

TEST_F(D3DDeviceTest, OddSizedPlanarPictureHasColourToItsLastPixel) {
    OpenWindow(16, 16);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(16, 16), created);
    auto texture = device.CreateTexture(QSize(1, 1), false);
    int pitch = 0;
    uint8_t* planes = texture->Lock(QSize(5, 3), pitch, true);
    ASSERT_NE(planes, nullptr);
    ASSERT_EQ(pitch, 5);
    // Staging: luma 5 x 3, then V at 15 and U at 15 * 5 / 4, rows of pitch / 2 = 2 samples.
    std::fill_n(planes, 15, uint8_t(81));
    // Integer division puts U at 15 * 5 / 4 = 18, so byte 17 belongs to neither plane. A chroma
    // plane has 5 / 2 = 2 columns and 3 / 2 = 1 row; column 4 and row 2 of the picture have no
    // sample of their own and must still come out red.
    std::fill_n(planes + 15, 2, uint8_t(240));
    std::fill_n(planes + 18, 2, uint8_t(90));
    texture->Unlock();
    std::vector<uint32_t> read(5 * 3, 0);
    texture->ReadPixels(QRect(0, 0, 5, 3), reinterpret_cast<uint8_t*>(read.data()), 20);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(read[i], 0xFFFF0000u) << i;
}

// The picture of a wide tile against ffmpeg's nearest-neighbour scaling and padding of the same
// picture: the decoded test card, 704 x 576 shown 800 x 600 between bars of 100.
TEST_F(D3DDeviceTest, UnfilteredTileMatchesFfmpegNearestNeighbour) {
    if (program_run::QuietShell("ffmpeg -version") != 0) GTEST_SKIP() << "no ffmpeg";
    TempFolder folder;
    const std::string picturePath = folder / "picture.raw", expectedPath = folder / "expected.raw";
    // Both commands start from this same generated frame, so the raw input for the device and the
    // expected picture differ just by the filters.
    const std::string source = "ffmpeg -v error -f lavfi -i testsrc2=size=704x576:rate=1 -frames:v 1 ";
    ASSERT_EQ(program_run::Shell(source + "-vf format=bgra -f rawvideo " + program_run::Quote(picturePath)), 0);
    ASSERT_EQ(program_run::Shell(source +
                                 "-vf format=bgra,scale=800:600:flags=neighbor,pad=1000:600:100:0:black "
                                 "-f rawvideo " +
                                 program_run::Quote(expectedPath)),
              0);
    // A file that cannot be opened gives an empty vector, which the size checks below catch before
    // the comparison indexes into it.
    auto readAll = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<uint8_t> picture = readAll(picturePath), expected = readAll(expectedPath);
    ASSERT_EQ(picture.size(), 704u * 576 * 4);
    ASSERT_EQ(expected.size(), 1000u * 600 * 4);

    OpenWindow(1000, 600);
    render::D3DRendererDevice device;
    bool created = false;
    device.Init(m_window.get(), QSize(1000, 600), created);
    auto texture = device.CreateTexture(QSize(64, 64), false);
    texture->Update(picture.data(), QSize(704, 576), 704 * 4, nullptr);
    device.BeginDraw();
    device.SetViewport(QRect(0, 0, 1000, 600));
    DrawTile(device, texture, QRectF(100, 0, 800, 600), QRectF(0, 0, 100, 600), QRectF(900, 0, 100, 600));
    device.EndDraw();
    std::vector<uint8_t> drawn(1000 * 600 * 4);
    // Read from the device right after EndDraw; this test does not copy to the screen or present.
    device.ReadPixels(QRect(0, 0, 1000, 600), drawn.data(), 4000);

    double squares = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // Skips the alpha byte, which is why the mean is taken over three channels per pixel.
        if (i % 4 == 3) continue;
        const double d = double(drawn[i]) - double(expected[i]);
        squares += d * d;
    }
    const double mse = squares / (1000.0 * 600 * 3);
    // Identical pictures have no error to divide by and get a fixed 99. The limit of 35 dB
    // corresponds to a mean squared error of about 20.6, which leaves room for a few samples
    // chosen differently at texel borders.
    const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 35.0);
}

}  // namespace
