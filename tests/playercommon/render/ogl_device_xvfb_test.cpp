// The OpenGL device on a real X server with GLX (Xvfb and Mesa's llvmpipe): solid colours at the
// places the layout arithmetic gives, the badge, the shade, the YUV program, the power-of-two
// fallback, refused pictures, and device-demo's read-back against a screenshot taken from outside.
// Runs under run_under_xvfb.sh; MESA_EXTENSION_OVERRIDE="-<name>" runs force each fallback.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QWidget>
#include <QWindow>

#include "platform/threads/thread_start.h"
#include "program_run.h"
#include "render/oglrendererdevice.h"
#include "render/ogltexture.h"
#include "temp_folder.h"
#include "tools/device-demo/test_card.h"

#if defined(HALVIK_SANITIZED)
#include <sanitizer/lsan_interface.h>
// The desktop bus and Mesa's software driver keep blocks for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:swrast_dri.so\n"; }
#endif

namespace {

// Names hidden from the driver by this run's MESA_EXTENSION_OVERRIDE.
bool Hidden(const std::string& name) {
    // The variable holds words such as "-GL_EXT_framebuffer_object". The whole word is compared,
    // so a longer name that begins the same way does not count as hidden.
    const char* text = std::getenv("MESA_EXTENSION_OVERRIDE");
    if (!text) return false;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        if (word == "-" + name) return true;
    return false;
}

// The driver's own list, as the device's context sees it (current on this thread after Open).
bool DriverHas(const char* name) {
    // Without a current context there is no list to ask, and the answer is false. Call it after
    // Open, on the thread that opened the device.
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context && context->hasExtension(name);
}

std::vector<std::string>& Messages() {
    // A static inside the function is built on first use, so the message handler can record from
    // the moment it is installed.
    static std::vector<std::string> messages;
    return messages;
}

void Record(QtMsgType, const QMessageLogContext&, const QString& message) {
    // As the installed handler this replaces Qt's own output: messages are collected for Logged
    // and no longer printed.
    Messages().push_back(message.toStdString());
}

bool Logged(const std::string& text) {
    // Looks for a part of a line, so the tests need not repeat the whole wording. Open clears the
    // list, which limits the search to the current device.
    for (const std::string& line : Messages())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class GlWindow : public QWidget {
public:
    GlWindow() {
        // Qt must keep its hands off the surface the device draws on: no backing store over it and
        // no background fill, and a native window of its own to attach the GL context to.
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // Belongs to WA_PaintOnScreen: a null engine tells Qt that the widget is painted from outside
    // Qt. The empty paintEvent leaves the device's last frame standing when the window is exposed
    // again.
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// Built from width and height, because QRect's right and bottom are inclusive: a tile of 1000
// pixels ends at 1000.0 here, not at 999.
QRectF F(const QRect& r) { return QRectF(r.left(), r.top(), r.width(), r.height()); }

// Opens a real window and a device for it. A test calls Open, makes textures, draws between Begin
// and End and compares what ReadBack returns. The device's context is current on the test's thread
// from Open on, which the helpers that call GL directly rely on.
class OglDevice : public testing::Test {
protected:
    void Open(const QSize& size, const std::string* programText = nullptr) {
        m_size = size;
        m_window = std::make_unique<GlWindow>();
        m_window->resize(size);
        m_window->move(0, 0);
        m_window->show();
        // A window shows up on the X server some time after show(). Events are pumped until it is
        // exposed, for at most 500 rounds, because the pixels of a window that isn't on the screen
        // yet can't be relied on.
        for (int i = 0; i < 500 && !(m_window->windowHandle() && m_window->windowHandle()->isExposed()); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_device = std::make_unique<render::OGLRendererDevice>();
        // Has to be set before Init, which is where the program is handed to the driver.
        if (programText) m_device->SetYuvProgramTextForTests(*programText);
        // Drops what earlier devices and the window logged, so that the messages kept are those
        // from this Init on.
        Messages().clear();
        bool created = false;
        m_device->Init(m_window.get(), size, created);
        ASSERT_TRUE(created);
        ASSERT_TRUE(m_device->IsReady());
    }
    void TearDown() override {
        // The device goes first, while the window its context is attached to still exists.
        m_device.reset();
        m_window.reset();
    }

    std::shared_ptr<render::ITexture> Texture(const QImage& image, const QSize& granularity = QSize(1, 1)) {
        auto texture = m_device->CreateTexture(granularity, false);
        // One layout of 32 bits per pixel for the upload, whatever the test's picture has. An
        // RGB32 picture becomes fully opaque by this.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        texture->Update(argb.constBits(), argb.size(), argb.bytesPerLine(), nullptr);
        return texture;
    }

    // Starts a frame by painting the whole window in one colour with no texture bound. Tests
    // choose a colour that the expected picture lacks, so a place that was not drawn is told apart
    // from one drawn black.
    void Begin(uint32_t background = 0xFF000000u) {
        m_device->BeginDraw();
        m_device->SetViewport(QRect(QPoint(0, 0), m_size));
        m_device->SetBlendMode(0);
        m_device->SetTexture(nullptr, false);
        m_device->DrawRect(QRectF(0, 0, m_size.width(), m_size.height()), QRectF(0, 0, 0, 0), background, 0);
    }
    void End() {
        m_device->SetTexture(nullptr, false);
        m_device->EndDraw();
        // The frame is presented before ReadBack is called, so the tests compare a finished frame.
        ASSERT_TRUE(m_device->Present(QRect(QPoint(0, 0), m_size)));
    }
    // The picture fitted into the tile with black bars, as a channel tile draws it.
    void Picture(const std::shared_ptr<render::ITexture>& texture, const QRect& tile, int rotation = 0) {
        // The layout gives the fitted picture, the part of the texture to read and the two bars.
        // 704x576 in a tile of 1000x600 becomes 800x600 at x = 100, with a bar of 100 columns on
        // each side.
        const devicecard::Layout layout =
            devicecard::LayoutPicture(F(tile), texture->GetPictureSize(), texture->GetTextureRect(), rotation);
        m_device->SetBlendMode(0);
        m_device->SetTexture(texture, false);
        m_device->DrawRect(layout.picture, layout.source, 0xFFFFFFFFu, rotation);
        // Unbound before the bars, which are flat black and must not be mixed with the picture.
        m_device->SetTexture(nullptr, false);
        m_device->DrawRect(layout.bar1, QRectF(0, 0, 0, 0), 0xFF000000u, 0);
        m_device->DrawRect(layout.bar2, QRectF(0, 0, 0, 0), 0xFF000000u, 0);
    }
    QImage ReadBack() {
        QImage image(m_size, QImage::Format_RGB32);
        // An unusual colour in place of black: pixels that ReadPixels fails to write then count as
        // wrong, even where black is expected.
        image.fill(0x12345678u);
        m_device->ReadPixels(QRect(QPoint(0, 0), m_size), image.bits(), image.bytesPerLine());
        return image;
    }

    QSize m_size;
    std::unique_ptr<GlWindow> m_window;
    std::unique_ptr<render::OGLRendererDevice> m_device;
};

QImage Solid(const QSize& size, QRgb colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Count of pixels of `rect` whose RGB differs from `colour`.
int Differing(const QImage& image, const QRect& rect, QRgb colour) {
    // The alpha byte is masked out on both sides, so callers may give a colour with or without it.
    // The rectangle's right and bottom pixels are included.
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) != (colour & 0xFFFFFFu)) ++count;
    return count;
}

TEST(OglProgram, YuvProgramTextIs439Characters) {
    // Pins the text handed to the driver, its closing newline counted in, so that an accidental
    // edit shows here even on a driver that would accept it.
    EXPECT_EQ(render::OGLRendererDevice::YuvProgramText().size(), 439u);
    EXPECT_EQ(render::OGLRendererDevice::YuvProgramText().back(), '\n');
}

TEST_F(OglDevice, RedPictureInAWideTileFillsTheFittedPlaceWithBlackBars) {
    Open(QSize(1000, 600));
    // Steps of 64 add no padding, as 704 is 11 * 64 and 576 is 9 * 64.
    auto red = Texture(Solid(QSize(704, 576), 0xFFFF0000u), QSize(64, 64));
    // Grey behind, so that black in the side columns proves that the bars were drawn.
    Begin(0xFF808080u);
    Picture(red, QRect(0, 0, 1000, 600));
    End();
    const QImage shot = ReadBack();
    EXPECT_EQ(Differing(shot, QRect(QPoint(100, 0), QPoint(899, 599)), 0xFF0000u), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(0, 0), QPoint(99, 599)), 0x000000u), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(900, 0), QPoint(999, 599)), 0x000000u), 0);
}

TEST_F(OglDevice, BadgeCoversItsRectangleInTheTile) {
    Open(QSize(1000, 600));
    const QRect tile(QPoint(100, 50), QPoint(739, 529));
    auto badge = Texture(Solid(devicecard::kBadgeSize, 0xFFFFFFFFu));
    // The tile's last column is 739 and the badge is 64x32: 739 - 10 - 64 = 665 from the left and
    // 50 + 10 = 60 from the top.
    const QRect place = devicecard::BadgeRect(tile);
    EXPECT_EQ(place, QRect(QPoint(665, 60), QPoint(728, 91)));
    Begin(0xFF404040u);
    // The badge is drawn with blend mode 2. As its texture is opaque white, what lies behind must
    // not show through.
    m_device->SetBlendMode(2);
    m_device->SetTexture(badge, false);
    m_device->DrawRect(F(QRect(QPoint(665, 60), QPoint(728, 91))), badge->GetTextureRect(), 0xFFFFFFFFu, 0);
    End();
    const QImage shot = ReadBack();
    EXPECT_EQ(Differing(shot, QRect(QPoint(665, 60), QPoint(728, 91)), 0xFFFFFFu), 0);
    // One pixel outside on every side stays background.
    EXPECT_EQ(Differing(shot, QRect(QPoint(664, 59), QPoint(729, 59)), 0x404040u), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(664, 92), QPoint(729, 92)), 0x404040u), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(664, 60), QPoint(664, 91)), 0x404040u), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(729, 60), QPoint(729, 91)), 0x404040u), 0);
}

TEST_F(OglDevice, ShadeOf150Leaves105Of255) {
    Open(QSize(256, 64));
    QImage ramp(QSize(256, 64), QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) ramp.setPixel(x, y, qRgb(x, 255 - x, (x * 7) & 255));
    auto texture = Texture(ramp);
    Begin();
    m_device->SetTexture(texture, false);
    m_device->DrawRect(QRectF(0, 0, 256, 64), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    m_device->SetBlendMode(1);
    m_device->SetTexture(nullptr, false);
    // Black with an alpha of 150 keeps (255 - 150) / 255 of what is below: 200 becomes 200 * 105 /
    // 255 = 82.
    m_device->DrawRect(QRectF(0, 0, 256, 64), QRectF(0, 0, 0, 0), 150u << 24, 0);
    End();
    const QImage shot = ReadBack();
    int worst = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x) {
            const QRgb p = ramp.pixel(x, y), q = shot.pixel(x, y);
            for (auto [a, b] : {std::pair{qRed(p), qRed(q)}, {qGreen(p), qGreen(q)}, {qBlue(p), qBlue(q)}})
                worst = std::max(worst, std::abs(a * 105 / 255 - b));
        }
    // The expected value is cut off by integer division while the driver may round, so a
    // difference of one step is allowed.
    EXPECT_LE(worst, 1);
}

TEST_F(OglDevice, PlanarPictureIsConvertedByTheProgram) {
    Open(QSize(400, 300));
    // Asked after Open, since the extension list belongs to the context that Open creates.
    if (!DriverHas("GL_ARB_fragment_program")) GTEST_SKIP() << "the fragment programs are hidden in this run";
    auto texture = m_device->CreateTexture(QSize(1, 1), false);
    ASSERT_TRUE(texture->SupportsYuv());
    int pitch = 0;
    uint8_t* staging = texture->Lock(QSize(320, 240), pitch, true);
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(pitch, 320);
    // Luma 126 with neutral chroma is grey 128; V 200 pushes red up.
    std::memset(staging, 126, 320 * 240);
    std::memset(staging + 320 * 240, 128, 160 * 120);
    std::memset(staging + 320 * 240 * 5 / 4, 128, 160 * 120);
    // 80 bytes in each of 60 chroma rows cover the top left 160x120 pixels of the picture. (20,
    // 20) lies inside that block and (250, 200) outside, so one frame shows both colours.
    for (int y = 0; y < 60; ++y) std::memset(staging + 320 * 240 + y * 160, 200, 80);
    texture->Unlock();
    Begin();
    m_device->SetTexture(texture, false);
    m_device->DrawRect(QRectF(0, 0, 320, 240), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    End();
    const QImage shot = ReadBack();
    const QRgb grey = shot.pixel(250, 200);
    EXPECT_NEAR(qRed(grey), 128, 1);
    EXPECT_NEAR(qGreen(grey), 128, 1);
    EXPECT_NEAR(qBlue(grey), 128, 1);
    const QRgb reddish = shot.pixel(20, 20);  // 1.164 x 110 + 1.596 x (200 - 128) = 243
    EXPECT_NEAR(qRed(reddish), 243, 2);
    EXPECT_NEAR(qGreen(reddish), 70, 2);  // 128 - 0.813 x 72
    EXPECT_NEAR(qBlue(reddish), 128, 1);
}

TEST_F(OglDevice, RejectedYuvProgramLeavesEveryTextureOnRgb) {
    // The operand names a variable that is never declared, so the driver's assembler has to reject
    // the program.
    const std::string broken = "!!ARBfp1.0\nMOV result.color, nothing.here;\nEND\n";
    Open(QSize(64, 64), &broken);
    EXPECT_FALSE(m_device->CreateTexture(QSize(1, 1), false)->SupportsYuv());
    EXPECT_FALSE(m_device->CreateTexture(QSize(16, 16), true)->SupportsYuv());
    // Where the extension is hidden, the text never reaches the driver and no refusal is logged,
    // though the textures are without YUV just the same.
    if (DriverHas("GL_ARB_fragment_program")) {
        EXPECT_TRUE(Logged("YUV program refused"));
    }
    // The device still draws.
    Begin(0xFF00FF00u);
    End();
    EXPECT_EQ(Differing(ReadBack(), QRect(0, 0, 64, 64), 0x00FF00u), 0);
}

TEST_F(OglDevice, FeaturesFollowTheExtensionNames) {
    Open(QSize(64, 64));
    // A name this run hides is gone from the driver's list (Mesa may hide a neighbour with it).
    for (const char* name : {"GL_ARB_texture_non_power_of_two", "GL_EXT_framebuffer_object", "GL_ARB_fragment_program",
                             "GL_ARB_framebuffer_object"})
        if (Hidden(name)) {
            EXPECT_FALSE(DriverHas(name)) << name;
        }
    // Compared with the driver's own list and not with the names this run hides, because a
    // neighbouring extension may vanish along with a hidden one.
    EXPECT_EQ(m_device->PowerOfTwoTextures(), !DriverHas("GL_ARB_texture_non_power_of_two"));
    const bool framebuffers = DriverHas("GL_EXT_framebuffer_object");
    EXPECT_EQ(m_device->HasFramebuffers(), framebuffers);
    EXPECT_EQ(Logged("Cannot load extension: glBindFramebufferEXT"), !framebuffers);
    // Versions are written as two digits, 13 for OpenGL 1.3. Multitexturing is part of OpenGL from
    // 1.3 on, so the extension's name matters only for older versions.
    const bool program =
        DriverHas("GL_ARB_fragment_program") && (m_device->GlVersion() >= 13 || DriverHas("GL_ARB_multitexture"));
    EXPECT_EQ(m_device->CreateTexture(QSize(1, 1), false)->SupportsYuv(), program);
    EXPECT_EQ(Logged("Cannot load extension: glGenProgramsARB"), !program);
    // glGenerateMipmap belongs to OpenGL 3.0 and to GL_ARB_framebuffer_object. The EXT framebuffer
    // extension has the function under another name and does not count here.
    const bool mipmaps = m_device->GlVersion() >= 30 || DriverHas("GL_ARB_framebuffer_object");
    EXPECT_EQ(m_device->HasGenerateMipmap(), mipmaps);
    EXPECT_EQ(Logged("Cannot load extension: glGenerateMipmap"), !mipmaps);
    // Mesa has no swap hint: looked up, logged, never used.
    EXPECT_TRUE(Logged("Cannot load extension: glAddSwapHintRectWIN"));
}

TEST_F(OglDevice, PowerOfTwoTexturesHoldA704x576PictureIn1024x1024) {
    Open(QSize(1000, 600));
    auto texture = Texture(Solid(QSize(704, 576), 0xFF0000FFu));
    auto* ogl = static_cast<render::OGLTexture*>(texture.get());
    if (m_device->PowerOfTwoTextures()) {
        // Both sides go up to the next power of two, and the rectangle tells how much of the
        // texture is picture: 704 / 1024 = 0.6875 and 576 / 1024 = 0.5625. Drawing with the full
        // rectangle would shrink the picture and show the padding.
        EXPECT_EQ(ogl->GetTextureSize(), QSize(1024, 1024));
        EXPECT_EQ(texture->GetTextureRect(), QRectF(0, 0, 0.6875, 0.5625));
    } else {
        EXPECT_EQ(ogl->GetTextureSize(), QSize(704, 576));
        EXPECT_EQ(texture->GetTextureRect(), QRectF(0, 0, 1, 1));
    }
    // Either way the picture lands whole in its place.
    Begin(0xFF808080u);
    Picture(texture, QRect(0, 0, 1000, 600));
    End();
    const QImage shot = ReadBack();
    EXPECT_EQ(Differing(shot, QRect(QPoint(100, 0), QPoint(899, 599)), 0x0000FFu), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(0, 0), QPoint(99, 599)), 0x000000u), 0);
}

TEST_F(OglDevice, PicturesOfNoSizeOrBeyondTheLargestTextureAreRefused) {
    Open(QSize(64, 64));
    auto texture = m_device->CreateTexture(QSize(1, 1), false);
    int pitch = -7;
    // Three kinds of refusal: no size at all, a single zero side, and a width of 1048576, which is
    // beyond the driver's largest texture. A refusal leaves the pitch as it was, hence the odd
    // starting value.
    EXPECT_EQ(texture->Lock(QSize(0, 0), pitch, false), nullptr);
    EXPECT_EQ(texture->Lock(QSize(16, 0), pitch, true), nullptr);
    EXPECT_EQ(texture->Lock(QSize(1 << 20, 16), pitch, false), nullptr);
    EXPECT_EQ(pitch, -7);
    EXPECT_TRUE(Logged("refused"));
    // A refused Lock must not count as a picture, or a later draw would lay out one that was never
    // written.
    EXPECT_EQ(texture->GetPictureSize(), QSize(-1, -1));
}

TEST_F(OglDevice, OddSizesDrawWholeAndDirtyRectanglesAreClipped) {
    Open(QSize(400, 300));
    QImage picture(QSize(333, 201), QImage::Format_RGB32);
    // Each pixel gets a colour made from its place, so a row that is shifted or slanted by the odd
    // width gives wrong pixels at once.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x & 255, y, (x * y) & 255));
    auto texture = Texture(picture);
    // A rectangle reaching past the picture only updates what lies inside it.
    const QImage blue = Solid(picture.size(), 0xFF0000FFu);
    const QList<QRect> rects = {QRect(300, 180, 100, 100)};
    // The whole blue picture is passed, but the list limits the upload. Its 100x100 rectangle at
    // (300, 180) is cut to the 33x21 pixels inside 333x201, and the rest keeps the first picture.
    texture->Update(blue.constBits(), blue.size(), blue.bytesPerLine(), &rects);
    Begin();
    m_device->SetTexture(texture, false);
    m_device->DrawRect(QRectF(0, 0, 333, 201), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    End();
    const QImage shot = ReadBack();
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = x >= 300 && y >= 180 ? 0xFF0000FFu : picture.pixel(x, y);
            if ((shot.pixel(x, y) & 0xFFFFFFu) != (want & 0xFFFFFFu)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// Width of level 1 of the texture bound now: 0 while no mipmaps were made.
int BoundLevelOneWidth() {
    // Starts at -1, so a query that fails can't be taken for the 0 of a level that doesn't exist.
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &width);
    return width;
}

TEST_F(OglDevice, FilteredPictureMakesItsMipmapsOnlyForADrawThatShrinksIt) {
    Open(QSize(400, 300));
    if (!m_device->HasGenerateMipmap()) GTEST_SKIP() << "the driver has no glGenerateMipmap";
    auto texture = Texture(Solid(QSize(64, 64), 0xFFFF0000u));
    // Drawn larger: nothing reads the smaller levels, so none are made.
    Begin();
    m_device->SetTexture(texture, true);
    m_device->DrawRect(QRectF(0, 0, 128, 128), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    // Has to be asked before End, which unbinds the texture. The query reads whatever texture is
    // bound at that moment.
    EXPECT_EQ(BoundLevelOneWidth(), 0);
    End();
    // The compared area stays clear of the square's borders, where filtering may blend.
    EXPECT_EQ(Differing(ReadBack(), QRect(10, 10, 100, 100), 0xFFFF0000u), 0);
    // Drawn smaller: made before the draw.
    Begin();
    m_device->SetTexture(texture, true);
    // 64 pixels drawn on 16: a filtered draw at a quarter of the size reads the smaller levels, so
    // they must exist before it.
    m_device->DrawRect(QRectF(0, 0, 16, 16), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    EXPECT_GT(BoundLevelOneWidth(), 0);
    End();
    EXPECT_EQ(Differing(ReadBack(), QRect(2, 2, 12, 12), 0xFFFF0000u), 0);
    // A new picture: the levels follow it, shrunk or not.
    const QImage blue = Solid(QSize(64, 64), 0xFF0000FFu);
    texture->Update(blue.constBits(), blue.size(), blue.bytesPerLine(), nullptr);
    Begin();
    m_device->SetTexture(texture, true);
    // If the levels still came from the first picture, this small square would be red while the
    // larger one beside it, read from the full-size level, is already blue.
    m_device->DrawRect(QRectF(0, 0, 16, 16), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    m_device->DrawRect(QRectF(100, 0, 128, 128), texture->GetTextureRect(), 0xFFFFFFFFu, 0);
    End();
    const QImage shot = ReadBack();
    EXPECT_EQ(Differing(shot, QRect(2, 2, 12, 12), 0xFF0000FFu), 0);
    EXPECT_EQ(Differing(shot, QRect(110, 10, 100, 100), 0xFF0000FFu), 0);
}

TEST_F(OglDevice, EmptyTriangleStripDrawsNothing) {
    Open(QSize(64, 64));
    std::vector<uint8_t> bytes;
    // An empty mesh gives an empty buffer, whose data pointer may be null. The draw call has to
    // accept it with a size of 0.
    m_device->PrepareVertices({}, bytes);
    EXPECT_TRUE(bytes.empty());
    Begin(0xFF112233u);
    m_device->DrawTriangleStrip(bytes.data(), 0);
    End();
    EXPECT_EQ(Differing(ReadBack(), QRect(0, 0, 64, 64), 0x112233u), 0);
}

TEST_F(OglDevice, TrianglesOfAMeshCoverTheirPlace) {
    Open(QSize(100, 100));
    auto texture = Texture(Solid(QSize(8, 8), 0xFFFF00FFu));
    std::vector<render::MeshVertex> mesh(4);
    // x, y, u and v in strip order: top left, bottom left, top right, bottom right. The two
    // triangles share the diagonal and fill 10 to 60, which lights pixels 10 to 59, because a
    // pixel counts when its centre is covered.
    const double corners[4][4] = {{10, 10, 0, 0}, {10, 60, 0, 1}, {60, 10, 1, 0}, {60, 60, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        mesh[i].x = corners[i][0];
        mesh[i].y = corners[i][1];
        mesh[i].u = corners[i][2];
        mesh[i].v = corners[i][3];
    }
    std::vector<uint8_t> bytes;
    m_device->PrepareVertices(mesh, bytes);
    EXPECT_EQ(bytes.size(), 4 * sizeof(render::MeshVertex));
    Begin();
    m_device->SetTexture(texture, false);
    m_device->DrawTriangleStrip(bytes.data(), bytes.size());
    End();
    const QImage shot = ReadBack();
    EXPECT_EQ(Differing(shot, QRect(QPoint(10, 10), QPoint(59, 59)), 0xFF00FFu), 0);
    EXPECT_EQ(Differing(shot, QRect(QPoint(0, 0), QPoint(9, 99)), 0x000000u), 0);
}

TEST_F(OglDevice, ResizingAndClosingWhileTheRenderThreadDrawsIsSafe) {
    Open(QSize(640, 360));
    // The device moves to a render thread of its own, as in the player.
    m_device.reset();
    std::atomic<bool> stop{false};
    std::atomic<int> width{640}, height{360};
    std::atomic<int> frames{0};
    std::string failure;
    std::thread renderer = linuxhost::StartThread([&] {
        // An exception that left the thread's function would end the whole process. It is kept as
        // text instead, and the test reports it after the join.
        try {
            render::OGLRendererDevice device;
            bool created = false;
            QSize size(width, height);
            device.Init(m_window.get(), size, created);
            devicecard::TestCard card(device, size);
            while (!stop) {
                const QSize wanted(width, height);
                // Noticed between two frames and carried out on the render thread, because the
                // context is current there. The device and the card both change before the next
                // Draw, so that no frame mixes two sizes.
                if (wanted != size) {
                    size = wanted;
                    device.Resize(size);
                    card.Resize(size);
                }
                card.Draw();
                ++frames;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    auto waitForFrame = [&](int after) {
        // Keeps pumping events while it waits, since the window's resize is handled on this
        // thread. It gives up after 1000 rounds or as soon as the render thread has failed, so a
        // stuck renderer can't hang the test.
        for (int i = 0; i < 1000 && frames <= after && failure.empty(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    waitForFrame(0);
    for (int step = 0; step < 20; ++step) {
        // The remainders spread the sizes over 400 to 899 by 300 to 699, growing and then jumping
        // back: step 7 gives 659x671, step 8 gives 696x324.
        const QSize size(400 + step * 37 % 500, 300 + step * 53 % 400);
        m_window->resize(size);
        width = size.width();
        height = size.height();
        // The count is passed by value, so this waits until at least one frame more than now has
        // been finished.
        waitForFrame(frames);
    }
    stop = true;
    // The thread's device is destroyed inside its function. Joining before the close ensures that
    // the window outlives the context.
    renderer.join();
    m_window->close();
    EXPECT_EQ(failure, "");
    // One frame before the loop and at least one for each of the 20 steps make 21.
    EXPECT_GT(frames.load(), 20);
}

// device-demo run from outside: its read-back against the X server's own picture of the screen.
// What one run of device-demo left: its status and output, its read-back and the screenshot.
struct DemoRun {
    int status = -1;
    std::string log;
    QImage read;
    QImage shot;
};

// Runs device-demo as a separate program and looks at the files it leaves. Card starts it once per
// device, and the tests share the result, which stays in two static stores until the suite is torn
// down.
class DeviceDemo : public testing::Test {
protected:
    // The shared folder would otherwise stay on the disk until the program's statics are
    // destroyed.
    static void TearDownTestSuite() {
        Runs().clear();
        Folder().reset();
    }
    void SetUp() override {
        if (!program_run::HavePrograms({"device-demo"})) GTEST_SKIP() << "device-demo is not built";
        if (program_run::QuietShell("command -v ffmpeg") != 0) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_FALSE(m_folder.Path().empty());
    }
    static std::string Demo() { return program_run::Quote(program_run::BinDir() + "/device-demo"); }
    // Each device draws the card once per run of this binary; the tests share what it left.
    static const DemoRun& Card(int render) {
        // A failed run is kept as well, so later tests report the same log instead of starting the
        // program again.
        auto found = Runs().find(render);
        if (found != Runs().end()) return found->second;
        if (!Folder()) Folder() = std::make_unique<TempFolder>("device-demo");
        // Entries of a std::map stay where they are when others are added, so a test may hold the
        // results of Card(0) and Card(1) at the same time.
        DemoRun& run = Runs()[render];
        const std::string tag = std::to_string(render);
        const std::string read = *Folder() / ("read" + tag + ".png"), shot = *Folder() / ("shot" + tag + ".png");
        const std::string log = *Folder() / ("demo" + tag + ".log");
        // The screenshot is taken from outside while the window is still up (--hold).
        const std::string command =
            Demo() + " --render " + tag + " --out " + program_run::Quote(read) + " --hold 3 > " + program_run::Quote(log) +
            " 2>&1 & pid=$!; for i in $(seq 300); do grep -q '^drawn' " + program_run::Quote(log) +
            " && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
            "grep -q '^drawn' " + program_run::Quote(log) + " && ffmpeg -v error -f x11grab -draw_mouse 0 -video_size 1920x1080 "
            "-i \"$DISPLAY\" -frames:v 1 -y " + program_run::Quote(shot) + "; wait $pid";
        // The demo runs in the background while the shell looks for a line starting with "drawn",
        // up to 300 times 0.1 s, and stops early if the process is gone. The command ends with
        // wait, so the status is the demo's own. A failed screenshot shows as a null picture
        // instead.
        run.status = program_run::Shell(command);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        run.log = text.str();
        run.read = QImage(QString::fromStdString(read)).convertToFormat(QImage::Format_RGB32);
        run.shot = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
        return run;
    }
    static std::map<int, DemoRun>& Runs() {
        static std::map<int, DemoRun> runs;
        return runs;
    }
    static std::unique_ptr<TempFolder>& Folder() {
        static std::unique_ptr<TempFolder> folder;
        return folder;
    }
    TempFolder m_folder{"device-demo-test"};
};

int DifferingPixels(const QImage& a, const QImage& b) {
    // The loops follow a's size, so b must be at least as large.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFFu) != (b.pixel(x, y) & 0xFFFFFFu)) ++differing;
    return differing;
}

// Largest and mean difference of two pictures over the pixels whose 5x5 neighbourhood in `a` is
// smooth (no channel spans more than `edge`), away from the pictures' borders.
void CompareAwayFromEdges(const QImage& a, const QImage& b, int edge, int& worst, double& mean) {
    worst = 0;
    double sum = 0;
    long count = 0;
    // Two pixels are left out on each side because the 5x5 neighbourhood would reach past the
    // picture.
    for (int y = 2; y < a.height() - 2; ++y)
        for (int x = 2; x < a.width() - 2; ++x) {
            bool smooth = true;
            for (int c = 0; c < 3 && smooth; ++c) {
                int lo = 255, hi = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int v = (a.pixel(x + dx, y + dy) >> (8 * c)) & 255;
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                // The smallest and largest value in the neighbourhood may lie at most `edge`
                // apart. The first channel that fails ends the loop, and the pixel is left out
                // altogether.
                smooth = hi - lo <= edge;
            }
            if (!smooth) continue;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(static_cast<int>((a.pixel(x, y) >> (8 * c)) & 255) -
                                       static_cast<int>((b.pixel(x, y) >> (8 * c)) & 255));
                worst = std::max(worst, d);
                sum += d;
                ++count;
            }
        }
    // The mean is taken over channels, three for each smooth pixel. Without a single smooth pixel
    // both results are 0.
    mean = count ? sum / count : 0;
}

TEST_F(DeviceDemo, EachDevicesReadBackEqualsTheScreenshot) {
    for (int render : {0, 1}) {
        const DemoRun& run = Card(render);
        ASSERT_EQ(run.status, 0) << run.log;
        ASSERT_EQ(run.read.size(), QSize(1536, 768)) << run.log;
        ASSERT_FALSE(run.shot.isNull()) << run.log;
        // The screenshot shows the full 1920x1080 screen and the demo's window sits in its top
        // left corner, so the first 1536x768 pixels are cut out. No tolerance: both are meant to
        // be the same frame.
        EXPECT_EQ(DifferingPixels(run.read, run.shot.copy(0, 0, 1536, 768)), 0) << "device " << render;
    }
}

TEST_F(DeviceDemo, TheTwoDevicesAgreeAwayFromEdges) {
    const DemoRun& gl = Card(0);
    const DemoRun& d3d = Card(1);
    ASSERT_EQ(gl.status, 0) << gl.log;
    ASSERT_EQ(d3d.status, 0) << d3d.log;
    ASSERT_EQ(gl.read.size(), d3d.read.size());
    // A device without YV12 textures gets the YV12 tile as RGB32: that tile is then not the same picture.
    QImage a = gl.read, b = d3d.read;
    const bool glYuv = gl.log.find("tile as YV12") != std::string::npos;
    const bool d3dYuv = d3d.log.find("tile as YV12") != std::string::npos;
    if (glYuv != d3dYuv) {
        // Tile 4 is the one affected. It is painted black in both pictures and then adds no
        // difference. Painting detaches a and b from the shared results, which stay as they are
        // for the other tests.
        const QRect tile = devicecard::Tiles(a.size())[4];
        for (QImage* image : {&a, &b})
            for (int y = tile.top(); y <= tile.bottom(); ++y)
                for (int x = tile.left(); x <= tile.right(); ++x) image->setPixel(x, y, 0xFF000000u);
    }
    int worst = 0;
    double mean = 0;
    // Edges are left out because two devices may place a border or sample a texture there slightly
    // differently. In even areas the colours should agree to within 2 steps.
    CompareAwayFromEdges(a, b, 24, worst, mean);
    std::printf("OpenGL against Direct3D 9 away from edges: largest difference %d, mean %.3f\n", worst, mean);
    EXPECT_LE(worst, 2);
    EXPECT_LE(mean, 0.5);
}

// PSNR in dB of two RGB pictures of one size over `rect`.
double Psnr(const QImage& a, const QImage& b, const QRect& rect) {
    double sum = 0;
    long count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = double((p >> (8 * c)) & 255) - double((q >> (8 * c)) & 255);
                sum += d * d;
                ++count;
            }
        }
    // Equal pictures have no error to divide by, so a fixed high value takes the place of
    // infinity.
    if (sum == 0) return 99;
    // sum / count is the mean squared error per channel. A difference of 1 everywhere gives about
    // 48 dB; the 35 dB asked for below allow a typical error of about 4.5 steps.
    return 10 * std::log10(255.0 * 255.0 * count / sum);
}

TEST_F(DeviceDemo, UnfilteredTilesMatchFfmpegNearestScaling) {
    // The card's picture, turned and scaled by ffmpeg into each of the first four tiles.
    const std::string picture = m_folder / "picture.png";
    ASSERT_TRUE(devicecard::MakePicture().save(QString::fromStdString(picture)));
    struct Tile {
        int index;
        const char* filters;
    };
    // The filters turn the picture the way the tile does. A quarter turn leaves it 288 wide in a
    // tile of 512, so it is padded by (512 - 288) / 2 = 112 black columns on either side.
    const Tile tiles[] = {{0, "scale=512:384:flags=neighbor"},
                          {1, "transpose=cclock,scale=288:384:flags=neighbor,pad=512:384:112:0:black"},
                          {2, "hflip,vflip,scale=512:384:flags=neighbor"},
                          {3, "transpose=clock,scale=288:384:flags=neighbor,pad=512:384:112:0:black"}};
    std::vector<QImage> expected;
    for (const Tile& tile : tiles) {
        const std::string out = m_folder / ("expected" + std::to_string(tile.index) + ".png");
        ASSERT_EQ(program_run::QuietShell("ffmpeg -v error -y -i " + program_run::Quote(picture) + " -vf '" + tile.filters +
                                          "' -pix_fmt rgb24 " + program_run::Quote(out)),
                  0);
        expected.push_back(QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32));
        ASSERT_EQ(expected.back().size(), QSize(512, 384));
    }
    for (int render : {0, 1}) {
        const DemoRun& run = Card(render);
        ASSERT_EQ(run.status, 0) << run.log;
        const QImage& card = run.read;
        ASSERT_EQ(card.size(), QSize(1536, 768));
        const std::vector<QRect> rects = devicecard::Tiles(card.size());
        for (const Tile& tile : tiles) {
            const QImage drawn = card.copy(rects[tile.index]);
            // The overlay's frame covers 4 pixels along the window's edges, its band 40 rows above the bottom.
            const QRect inside = QRect(QPoint(0, 0), drawn.size())
                                     .intersected(QRect(4 - rects[tile.index].left(), 4 - rects[tile.index].top(),
                                                        1528, 768 - 64 - 4));
            // The compared area is the window's columns 4 to 1531 and rows 4 to 703, moved into
            // the tile's own coordinates by taking off its corner and then cut to the tile.
            const double db = Psnr(drawn, expected[tile.index], inside);
            std::printf("device %d tile %d: %.1f dB against ffmpeg\n", render, tile.index, db);
            EXPECT_GE(db, 35.0) << "device " << render << " tile " << tile.index;
        }
    }
}

TEST_F(DeviceDemo, WithoutGlxItFailsWithinTwoSecondsAndSaysWhy) {
    const std::string err = m_folder / "err";
    // A second server without GLX; only the demo's own run is timed.
    const std::string command =
        "xvfb-run -a -s '-screen 0 640x480x24 -extension GLX' sh -c 'start=$(date +%s%N); " + Demo() +
        " --render 0 --size 320x240 2> " + program_run::Quote(err) +
        "; status=$?; end=$(date +%s%N); echo $status $(( (end - start) / 1000000 ))'";
    // The command prints the exit status and the milliseconds. The clock is read inside the second
    // server's shell, so starting that server doesn't count.
    std::istringstream said(program_run::Output(command));
    int status = -1, ms = -1;
    said >> status >> ms;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(status, 0) << text.str();
    // Catches a command that never got as far as its output: ms then still has its -1, while the
    // status alone could look like an ordinary failure.
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 2000);
    EXPECT_NE(text.str().find("device-demo: "), std::string::npos) << text.str();
    EXPECT_TRUE(text.str().find("OpenGL") != std::string::npos || text.str().find("GLX") != std::string::npos)
        << text.str();
}

TEST_F(DeviceDemo, WithoutAnXServerItFailsWithinTwoSecondsAndSaysWhy) {
    // Two different failures: no display named at all, and a display number on which no server is
    // expected to answer.
    for (const std::string display : {"env -u DISPLAY", "env DISPLAY=:4711"}) {
        const std::string err = m_folder / "err";
        const auto start = std::chrono::steady_clock::now();
        const int status = program_run::Shell(display + " " + Demo() + " --render 0 > /dev/null 2> " + program_run::Quote(err));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        // Exactly 1, the program's own way of giving up. A crash or a program the shell can't find
        // would end with another status.
        EXPECT_EQ(status, 1) << display << "\n" << text.str();
        EXPECT_LT(ms, 2000) << display;
        EXPECT_TRUE(text.str().find("no X server") != std::string::npos ||
                    text.str().find("could not connect to display") != std::string::npos)
            << display << "\n" << text.str();
    }
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Installed before the QApplication exists, so that messages from its start are recorded as
    // well.
    qInstallMessageHandler(Record);
    // QApplication takes writable char arrays and keeps referring to argc and argv, so they have
    // to live as long as the application does. Forcing xcb makes Qt open real X windows, whatever
    // platform the environment asks for.
    static char platformOption[] = "-platform";
    static char platformName[] = "xcb";
    int qtArgc = 3;
    char* qtArgv[] = {argv[0], platformOption, platformName, nullptr};
    // Checked before the QApplication is built, because Qt ends the process when it can't reach a
    // display. 77 is the exit status that Automake's test runner, among others, takes for a
    // skipped test.
    if (!std::getenv("DISPLAY")) {
        std::printf("skipped: no X server (run through run_under_xvfb.sh)\n");
        return 77;
    }
    QApplication app(qtArgc, qtArgv);
    const int status = RUN_ALL_TESTS();
#if defined(HALVIK_SANITIZED)
    // Checked while the GL driver is loaded: unloaded with the display, its blocks look like leaks.
    __lsan_do_leak_check();
#endif
    return status;
}
