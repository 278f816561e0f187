// The software Direct3D 9 on its own: device types, loss and reset, the fill rule, sampling,
// YV12 conversion, clipping and presents into headless windows. Expected pixels are worked out by
// hand from the rules (pixel centres on whole coordinates, BT.601 limited range, box mipmaps).
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9sw/d3d9.h"
#include "platform/d3d9sw/testing.h"

namespace {

using namespace d3d9sw;
namespace sw = d3d9sw::testing;

// The member order is the memory layout that D3DFVF_XYZ, D3DFVF_DIFFUSE and D3DFVF_TEX1 describe:
// 12 bytes of position, 4 of colour, 8 of texture coordinates, 24 in all. sizeof(Vertex) is passed
// as the stride, so a member moved or added here has to be matched by the SetFVF calls.
struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Restores one environment variable when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again, not left as an empty string, since the two
    // can mean different things to whoever reads it.
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Empty when the variable did not exist, which differs from one that existed with an empty
    // value.
    std::optional<std::string> m_old;
};

D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

// Screen pixels to clip space for a w x h target, in the row-vector form: one unit a pixel.
D3DMATRIX PixelProjection(int w, int h) {
    // Row 3 holds the translation because vectors are rows, and the y scale is negative because
    // screen rows grow downwards. For w = 16, x = 4 gives 4 * 0.125 - 1 = -0.5, which a 16 pixel
    // viewport maps back to 4. z passes through unchanged and w stays 1, so a vertex z from 0 to 1
    // lies between the near and far planes.
    D3DMATRIX m{};
    m.m[0][0] = 2.0f / w;
    m.m[1][1] = -2.0f / h;
    m.m[2][2] = 1;
    m.m[3][0] = -1;
    m.m[3][1] = 1;
    m.m[3][3] = 1;
    return m;
}

class D3D9SwTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fault switches are free functions tied to no device, so they are cleared before the
        // first call that could meet one as well as in TearDown.
        sw::ResetFaults();
        // An invented handle that is only registered as a headless window. The 16 x 16 client size
        // matters: back buffers created with size 0 take it, and many tests index pixels as y * 16
        // + x.
        m_window = reinterpret_cast<HWND>(std::uintptr_t(0x5A5A01));
        sw::RegisterHeadlessWindow(m_window, 16, 16);
        m_d3d.Attach(Direct3DCreate9(D3D_SDK_VERSION));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies may use
        // m_d3d without checking it.
        ASSERT_TRUE(m_d3d);
    }
    // The device goes first, then the interface that made it, and the window is unregistered only
    // after both, because the device presents into it. Surfaces and textures held by a test body
    // are locals and are already gone by now.
    void TearDown() override {
        m_device.Release();
        m_d3d.Release();
        sw::UnregisterHeadlessWindow(m_window);
        sw::ResetFaults();
    }

    // Width and height stay 0 and so follow the window's client size; tests wanting another size
    // change the returned copy. D3DSWAPEFFECT_COPY is the swap effect that allows source and
    // destination rectangles in Present and keeps the back buffer's contents afterwards.
    D3DPRESENT_PARAMETERS Params() const {
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.hDeviceWindow = m_window;
        p.Windowed = 1;
        return p;
    }

    // Gives the device the common starting state of the drawing tests. ReleaseAndGetAddressOf
    // drops a device from an earlier call first, so a test can call this repeatedly and get
    // default states again each time. It returns void because ASSERT_EQ needs that.
    void CreateDevice() {
        D3DPRESENT_PARAMETERS p = Params();
        ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p,
                                      m_device.ReleaseAndGetAddressOf()),
                  D3D_OK);
        m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        // The Direct3D default culls counter-clockwise triangles; with culling off, winding plays
        // no part until a test turns it on.
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        const D3DMATRIX view = Identity();
        m_device->SetTransform(D3DTS_VIEW, &view);
        // Fits the 16 x 16 back buffer. A test that draws into a target or viewport of another
        // size must set its own projection, or its pixel coordinates are scaled.
        const D3DMATRIX projection = PixelProjection(16, 16);
        m_device->SetTransform(D3DTS_PROJECTION, &projection);
        // SELECTARG1 passes on the first argument alone, where the default operation would
        // multiply texture and diffuse colour. A bound texture therefore shows its own texels,
        // while tests with no texture bound expect the colour of the vertices.
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }

    // Corners in pixels (already shifted as the caller wants).
    void Quad(float left, float top, float right, float bottom, uint32_t colour, float u0 = 0, float v0 = 0,
              float u1 = 1, float v1 = 1) {
        // The fan makes triangles 0-1-2 and 0-2-3, sharing the diagonal from top left to bottom
        // right, both clockwise on the screen. Pixel centres are whole numbers, so filling columns
        // 0 to 3 takes left = -0.5 and right = 3.5. The texture coordinates belong to the corners,
        // so those same edges also put texel centres on pixel centres at one to one.
        const Vertex quad[4] = {{left, top, 0.5f, colour, u0, v0},
                                {right, top, 0.5f, colour, u1, v0},
                                {right, bottom, 0.5f, colour, u1, v1},
                                {left, bottom, 0.5f, colour, u0, v1}};
        // The count is of triangles, not vertices. The array lives on the stack, which is allowed
        // because a draw from user memory needs its vertices only until the call returns.
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex)), D3D_OK);
    }

    // Reads the swap chain's back buffer, whatever render target is set, and returns its pixels
    // without row padding, so pixel (x, y) is at y * width + x. The picture goes through a system
    // memory surface because GetRenderTargetData writes to one, and it must match in size and
    // format. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::vector<uint32_t> BackBuffer() {
        ComPtr<IDirect3DSurface9> back, copy;
        m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                        copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->GetRenderTargetData(back.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> pixels(desc.Width * desc.Height);
        // Copied row by row because the pitch is a byte count that may be larger than width * 4.
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[y * desc.Width], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                        desc.Width * 4);
        copy->UnlockRect();
        return pixels;
    }

    // An off-screen plain surface in the default pool: an upload surface, or a plain copy to read.
    ComPtr<IDirect3DSurface9> PlainSurface(int w, int h, D3DFORMAT format = D3DFMT_A8R8G8B8) {
        // On failure this records the error and still returns the pointer, so callers that go on
        // to use the surface test it first where it matters.
        ComPtr<IDirect3DSurface9> surface;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, surface.ReleaseAndGetAddressOf(),
                                                        nullptr),
                  D3D_OK);
        return surface;
    }

    // A texture of w x h filled from texels, through an upload surface as our device does.
    ComPtr<IDirect3DTexture9> MakeTexture(int w, int h, const std::vector<uint32_t>& texels, bool mipmaps) {
        // Needs at least w * h texels, packed without row padding.
        ComPtr<IDirect3DTexture9> texture;
        // With mipmaps the level count is 0, meaning a full chain that the device fills in from
        // level 0; without them there is a single level and the sampler has nothing smaller to
        // read.
        const DWORD usage = mipmaps ? D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET : D3DUSAGE_DYNAMIC;
        EXPECT_EQ(m_device->CreateTexture(w, h, mipmaps ? 0 : 1, usage, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                          texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ComPtr<IDirect3DSurface9> surface = PlainSurface(w, h), level;
        D3DLOCKED_RECT locked{};
        // The old contents may be discarded because the loop below writes each of the h rows in
        // full.
        surface->LockRect(&locked, nullptr, D3DLOCK_DISCARD);
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * w], w * 4);
        surface->UnlockRect();
        texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        // Null rectangles mean the whole of both images, and as the sizes match, point filtering
        // carries the texels over unchanged. The upload surface is a local and is released on
        // return, even if the copy is still queued.
        EXPECT_EQ(m_device->StretchRect(surface.Get(), nullptr, level.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
        return texture;
    }

    HWND m_window = nullptr;
    ComPtr<IDirect3D9> m_d3d;
    // Empty until CreateDevice succeeds, which the refusal tests use to check that a failed call
    // hands out nothing.
    ComPtr<IDirect3DDevice9> m_device;
};

// Asks the same format question of both device types, so the type is the one difference that can
// explain the different answers, and then checks what a created device reports about itself.
TEST_F(D3D9SwTest, HardwareIsRefusedAndTheReferenceDeviceServes) {
    D3DPRESENT_PARAMETERS p = Params();
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, 0, &p, m_device.ReleaseAndGetAddressOf()),
              D3DERR_NOTAVAILABLE);
    // A refused creation must leave the pointer null.
    EXPECT_FALSE(m_device);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                       D3DFMT_YV12),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                       D3DFMT_YV12),
              D3D_OK);
    CreateDevice();
    D3DCAPS9 caps{};
    ASSERT_EQ(m_device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
    EXPECT_EQ(caps.MaxAnisotropy, 16u);
    // Back buffer size 0: the window's client size.
    ComPtr<IDirect3DSurface9> back;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 16u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
}

TEST_F(D3D9SwTest, RefusalsFollowTheSwitches) {
    // The switch acts on the interface SetUp has already created. The query is the one that
    // succeeds in the test above, so the switch alone accounts for the refusal.
    sw::RefuseYv12(true);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                       D3DFMT_YV12),
              D3DERR_NOTAVAILABLE);
    // REF is the type the other tests create their devices with, so refusing it leaves the caller
    // with no device at all.
    sw::RefuseDeviceType(D3DDEVTYPE_REF, true);
    D3DPRESENT_PARAMETERS p = Params();
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, m_window, 0, &p, m_device.ReleaseAndGetAddressOf()),
              D3DERR_NOTAVAILABLE);
}

TEST_F(D3D9SwTest, NoDeviceOnWaylandOrWithoutAnXServer) {
    // Not registered as headless, so creation cannot take the headless path and the environment
    // decides. Both cases below must fail without leaving a device behind.
    const HWND unknown = reinterpret_cast<HWND>(std::uintptr_t(0x7777));
    D3DPRESENT_PARAMETERS p = Params();
    p.hDeviceWindow = unknown;
    {
        // Each case has its own block, so the variables are put back before the next case sets its
        // own.
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
        ScopedEnv display("DISPLAY", nullptr);
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, unknown, 0, &p, m_device.ReleaseAndGetAddressOf()),
                  D3DERR_NOTAVAILABLE);
    }
    {
        // Both Wayland hints are cleared so that a desktop session running the tests cannot decide
        // the outcome; what is left is a display number on which no X server is expected.
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
        ScopedEnv display("DISPLAY", ":9731");
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, unknown, 0, &p, m_device.ReleaseAndGetAddressOf()),
                  D3DERR_NOTAVAILABLE);
    }
    EXPECT_FALSE(m_device);
}

// Walks a device through its whole life: working, lost, ready for reset, reset. The order of the
// calls is part of the test, because each TestCooperativeLevel moves the script on.
TEST_F(D3D9SwTest, LossIsScriptedAndResetNeedsTheDefaultPoolEmpty) {
    CreateDevice();
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // Bound but released later: the binding does not count against Reset.
    m_device->SetTexture(0, texture.Get());
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // The argument is how many TestCooperativeLevel calls still report the device as lost after
    // the failing present. With 2, the first and second return D3DERR_DEVICELOST and the third
    // returns D3DERR_DEVICENOTRESET. The Reset tried between them fails and does not use up a
    // step.
    sw::LoseDeviceAtNextPresent(2);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS p = Params();
    EXPECT_EQ(m_device->Reset(&p), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Being ready for reset does not make presents work again: they report the loss until a Reset
    // succeeds.
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

    // The device could be reset now, but the test still holds a texture in the default pool, so
    // the call is refused. The device stays in its state and the same Reset can be tried again
    // after the release.
    EXPECT_EQ(m_device->Reset(&p), D3DERR_INVALIDCALL);
    texture.Release();
    // A size unlike the 16 x 16 window shows that Reset takes the new parameters and does not keep
    // the old back buffer.
    p.BackBufferWidth = 32;
    p.BackBufferHeight = 24;
    EXPECT_EQ(m_device->Reset(&p), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ComPtr<IDirect3DSurface9> back;
    // Fetched only after the Reset, because a back buffer reference held across it would itself
    // stand in the way.
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 24u);
}

TEST_F(D3D9SwTest, NeighbouringShapesCoverEveryPixelExactlyOnce) {
    CreateDevice();
    // Alpha 0 with ONE and INVSRCALPHA adds the colour: a pixel drawn twice shows 2 x 16.
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // Each pixel becomes source + destination * (1 - 0). Starting from black, a missed pixel stays
    // 0, one drawn once is 0x10 and one drawn twice is 0x20, so gaps and overlaps both differ from
    // the expected value.
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Takes alpha from the vertex colour, whose top byte is 0; any other alpha would scale the
    // destination down and hide an overlap.
    m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // Columns split at fractional edges and at pixel centres; each quad is two triangles whose
    // shared diagonal is covered once too.
    const float cuts[] = {-0.5f, 2.3f, 5.0f, 7.5f, 11.0f, 15.5f};
    // Six cuts make five columns, each split again at y = 6.0. Cuts on a centre test the tie: a
    // left or top edge owns the pixel, so column 5 belongs to the quad that starts at 5.0 and row
    // 6 to the lower quads. The cut at 2.3 gives column 2 to the left quad and column 3 to the
    // right one.
    for (int i = 0; i + 1 < 6; ++i) {
        Quad(cuts[i], -0.5f, cuts[i + 1], 6.0f, 0x00000010);
        Quad(cuts[i], 6.0f, cuts[i + 1], 15.5f, 0x00000010);
    }
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const auto pixels = BackBuffer();
    int wrong = 0;
    // The mask drops the unused top byte of X8R8G8B8. Counting gives one message for a failure
    // that could affect all 256 pixels.
    for (uint32_t p : pixels) wrong += (p & 0xFFFFFF) != 0x10;
    EXPECT_EQ(wrong, 0);
}

TEST_F(D3D9SwTest, FractionalRectangleCoversThePixelsWhoseCentresLieInside) {
    CreateDevice();
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // x from 2.3 to 7.8: centres 3..7; y from 1.0 (a centre, on the top edge: in) to 4.0 (on the
    // bottom edge: out): rows 1..3.
    Quad(2.3f, 1.0f, 7.8f, 4.0f, 0xFFFFFFFF);
    m_device->EndScene();
    const auto pixels = BackBuffer();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The expected range is written in whole pixels, apart from the fractional corners
            // above. Nothing clears the target, so the zeros outside also rely on a new back
            // buffer being black.
            const bool inside = x >= 3 && x <= 7 && y >= 1 && y <= 3;
            EXPECT_EQ(pixels[y * 16 + x] & 0xFFFFFF, inside ? 0xFFFFFFu : 0u) << x << "," << y;
        }
}

TEST_F(D3D9SwTest, PointSamplingCopiesAndMagnifiesTexels) {
    CreateDevice();
    std::vector<uint32_t> texels(4 * 4);
    // The low bytes run 0x01, 0x11, 0x21 up to 0xF1, so no two texels are alike and a misplaced
    // one is noticed. Alpha is 0xFF so that whole 32-bit values can be compared.
    for (int i = 0; i < 16; ++i) texels[i] = 0xFF000000u | uint32_t(i * 16 + 1);
    auto texture = MakeTexture(4, 4, texels, false);
    // No filter is set: Direct3D's default for both minification and magnification is point
    // sampling, which is what this test wants.
    m_device->SetTexture(0, texture.Get());
    m_device->BeginScene();
    Quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFFFFFFFF);   // one to one at (0, 0)
    // Here 8 pixels span 4 texels. Pixel 3 of the quad sits at (3 + 0.5) / 8 * 4 = 1.75 and so
    // takes texel 1, which is the 3 / 2 of the check below.
    Quad(7.5f, 7.5f, 15.5f, 15.5f, 0xFFFFFFFF);   // twice the size at (8, 8)
    m_device->EndScene();
    const auto pixels = BackBuffer();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(pixels[y * 16 + x], texels[y * 4 + x]);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[(8 + y) * 16 + 8 + x], texels[(y / 2) * 4 + x / 2]);
}

TEST_F(D3D9SwTest, BilinearSamplingWrapsAtTheEdges) {
    CreateDevice();
    auto texture = MakeTexture(2, 1, {0xFF000000u, 0xFF0000FFu}, false);
    m_device->SetTexture(0, texture.Get());
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_device->BeginScene();
    // Drawn with the default addressing mode, which wraps. At x = 0 the position -0.25 mixes 0.75
    // of texel 0 with 0.25 of the texel to its left, which wraps round to 255: 63.75, rounded to
    // 64. At x = 3 the same happens on the right: 0.75 * 255 = 191.25, giving 191.
    Quad(-0.5f, -0.5f, 3.5f, 0.5f, 0xFFFFFFFF);
    // Changed between two draws of one scene, so the first quad must keep the mode that was set
    // when it was drawn. Clamping repeats the edge texel, which turns the outer pixels into pure 0
    // and 255. Only U needs it, as the texture has a single row.
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Quad(-0.5f, 0.5f, 3.5f, 1.5f, 0xFFFFFFFF);
    m_device->EndScene();
    const auto pixels = BackBuffer();
    // Texel positions u * 2 - 0.5 = -0.25, 0.25, 0.75, 1.25 between texels 0 and 255.
    const uint32_t wrapped[4] = {64, 64, 191, 191};
    const uint32_t clamped[4] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(pixels[x] & 0xFF, wrapped[x]) << x;
        EXPECT_EQ(pixels[16 + x] & 0xFF, clamped[x]) << x;
    }
}

TEST_F(D3D9SwTest, TrilinearMinificationReadsTheBoxFilteredChain) {
    CreateDevice();
    // A 4 x 4 checker of 0 and 255: every 2 x 2 box holds two of each, (510 + 2) / 4 = 128.
    std::vector<uint32_t> checker(16);
    // Neighbours differ in both directions, so a box of any two columns by two rows has the same
    // average. Level 1 is 128 throughout, and so is level 2, made from four texels of 128.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) checker[y * 4 + x] = ((x + y) % 2) ? 0xFFFFFFFFu : 0xFF000000u;
    auto texture = MakeTexture(4, 4, checker, true);
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(texture->GetLevelDesc(1, &desc), D3DERR_INVALIDCALL);  // the chain is the adapter's
    m_device->SetTexture(0, texture.Get());
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
    m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    m_device->BeginScene();
    Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFF);  // 4 texels a pixel: level 2
    Quad(1.5f, -0.5f, 3.5f, 1.5f, 0xFFFFFFFF);   // 2 texels a pixel: level 1
    m_device->EndScene();
    const auto pixels = BackBuffer();
    // These are the one pixel of the first quad and the four of the second, in columns 2 and 3 of
    // rows 0 and 1. The inner loop visits blue, green and red; the tolerance of 1 leaves room for
    // rounding in the filter.
    for (uint32_t p : {pixels[0], pixels[2], pixels[3], pixels[16 + 2], pixels[16 + 3]})
        for (int c = 0; c < 24; c += 8) EXPECT_NEAR(int((p >> c) & 0xFF), 128, 1);
}

TEST_F(D3D9SwTest, Yv12SurfaceIsConvertedWithBt601LimitedRange) {
    CreateDevice();
    ComPtr<IDirect3DSurface9> planar, target;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 2, D3DFMT_YV12, D3DPOOL_DEFAULT,
                                                    planar.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(4, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                    target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(planar->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    // The plane offsets below hold only for this pitch: two luma rows of 4 take bytes 0 to 7, then
    // each chroma plane is one row of 2 samples, V at 8 and U at 10.
    ASSERT_EQ(locked.Pitch, 4);
    auto* bytes = static_cast<uint8_t*>(locked.pBits);
    // Luma: left block 81, right block 235 / 16; V plane then U plane, one sample a 2 x 2 block.
    const uint8_t luma[8] = {81, 81, 235, 16, 81, 81, 235, 16};
    std::memcpy(bytes, luma, 8);
    bytes[8] = 240, bytes[9] = 128;    // V
    bytes[10] = 90, bytes[11] = 128;   // U
    planar->UnlockRect();
    ASSERT_EQ(m_device->StretchRect(planar.Get(), nullptr, target.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Indexed as packed rows of 4 pixels, so out[5] is column 1 of row 1. It lies in the same 2 x
    // 2 block as out[0] and must use the same chroma sample.
    const auto* out = static_cast<const uint32_t*>(locked.pBits);
    // (81, 90, 240): R 1.0011, G -0.0042, B 0.0002 -> red.
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[5], 0xFFFF0000u);
    // (235, 128, 128): luma 254.996, R + 0.798, G - 0.602, B + 1.009 -> (255, 254, 255).
    EXPECT_EQ(out[2], 0xFFFFFEFFu);
    // (16, 128, 128): luma 0 -> (1, 0, 1).
    EXPECT_EQ(out[3], 0xFF010001u);
    target->UnlockRect();
}

TEST_F(D3D9SwTest, NearPlaneCutsAwayWhatLiesBehindIt) {
    CreateDevice();
    const D3DMATRIX identity = Identity();
    // With view and projection both identity, the vertices are clip-space positions with w = 1,
    // and z below 0 is in front of the near plane.
    m_device->SetTransform(D3DTS_PROJECTION, &identity);
    // Clip-space quad over the whole target; z runs from -1 on the left to 1 on the right.
    const Vertex quad[4] = {{-1, 1, -1, 0xFFFFFFFF, 0, 0},
                            {1, 1, 1, 0xFFFFFFFF, 1, 0},
                            {1, -1, 1, 0xFFFFFFFF, 1, 1},
                            {-1, -1, -1, 0xFFFFFFFF, 0, 1}};
    m_device->BeginScene();
    // Both triangles cross the near plane, so clipping has to make new vertices along the line
    // where z is 0, for each of them.
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex)), D3D_OK);
    m_device->EndScene();
    // The cut becomes a left edge exactly on the centre of column 8, which the fill rule counts as
    // inside. Depth does not change down the screen, so a single row is enough to check.
    const auto pixels = BackBuffer();
    // z = 0 at x = 0 in clip space, the screen position 8: columns 8..15 drawn.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pixels[5 * 16 + x] & 0xFFFFFF, x >= 8 ? 0xFFFFFFu : 0u) << x;
}

TEST_F(D3D9SwTest, ViewportScissorsAndCullingDropsTheOtherWinding) {
    CreateDevice();
    // The fields are X, Y, width, height and the depth range, so the drawable area is columns and
    // rows 4 to 11.
    const D3DVIEWPORT9 viewport{4, 4, 8, 8, 0, 1};
    ASSERT_EQ(m_device->SetViewport(&viewport), D3D_OK);
    // Sized to the viewport and not the target, so pixel coordinates now count from the viewport's
    // corner: (0, 0) in a vertex lands on (4, 4) of the back buffer.
    const D3DMATRIX projection = PixelProjection(8, 8);
    m_device->SetTransform(D3DTS_PROJECTION, &projection);
    m_device->BeginScene();
    Quad(-10, -10, 30, 30, 0xFFFFFFFF);  // far beyond the viewport
    // Set after the white quad, which has to survive. That quad is clockwise on the screen anyway,
    // so this mode would keep it too.
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // Counter-clockwise on the screen: culled.
    const Vertex ccw[3] = {{-0.5f, -0.5f, 0.5f, 0xFF0000FF, 0, 0},
                           {-0.5f, 7.5f, 0.5f, 0xFF0000FF, 0, 0},
                           {7.5f, -0.5f, 0.5f, 0xFF0000FF, 0, 0}};
    // One triangle from three vertices. It lies inside the white area and is blue, so if it were
    // drawn the white check below would fail.
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 1, ccw, sizeof(Vertex));
    m_device->EndScene();
    const auto pixels = BackBuffer();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            EXPECT_EQ(pixels[y * 16 + x] & 0xFFFFFF, inside ? 0xFFFFFFu : 0u) << x << "," << y;
        }
}

TEST_F(D3D9SwTest, PresentPutsTheRectangleIntoTheFrontImage) {
    CreateDevice();
    m_device->BeginScene();
    Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF00FF00);
    m_device->EndScene();
    // Both rectangles are 4 x 2, so nothing is scaled, and they lie in different places, so
    // swapping them or ignoring one would show.
    const RECT source{2, 3, 6, 5};
    const RECT destination{10, 12, 14, 14};
    EXPECT_EQ(m_device->Present(&source, &destination, nullptr, nullptr), D3D_OK);
    // The same present again must give the same picture, since the copying swap effect leaves the
    // back buffer as it was.
    EXPECT_EQ(m_device->Present(&source, &destination, nullptr, nullptr), D3D_OK);
    const auto front = sw::ReadFrontImage(m_window);
    ASSERT_EQ(front.width, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The front image is a byte array with 4 bytes a pixel; byte 1 is green, the one
            // channel the quad filled. Pixels outside the destination rectangle must still be 0
            // after two presents.
            const uint8_t* p = &front.pixels[(y * 16 + x) * 4];
            const bool inside = x >= 10 && x < 14 && y >= 12 && y < 14;
            EXPECT_EQ(p[1], inside ? 255 : 0) << x << "," << y;
        }
    // Inside a scene a present is refused.
    m_device->BeginScene();
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    m_device->EndScene();
}

// Copies, YV12 conversions, mipmap chains, drawing and presents split into bands of rows on the
// device's threads give the bytes of one thread.
TEST_F(D3D9SwTest, DrawingInBandsGivesTheBytesOfOneThread) {
    // A fixed seed makes each run use the same noise. It must not be 0, because the shifts and
    // exclusive ors below would then return 0 for ever.
    uint32_t seed = 0x2545F491u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    std::vector<uint32_t> texels(13 * 11);
    for (uint32_t& texel : texels) texel = next();
    // Sized for a 9 x 7 YV12 picture: luma rows are padded to 10 bytes, 10 * 7 = 70, and the two
    // chroma planes have 5 bytes a row and 4 rows, 7 halved and rounded up, for another 40.
    std::vector<uint8_t> planes(10 * 7 + 2 * 5 * 4);
    for (uint8_t& byte : planes) byte = static_cast<uint8_t>(next());

    std::vector<uint8_t> oneThread;
    // One band must come first because its result is what the others are compared with. Three and
    // five do not divide the 16 rows evenly, so bands of unequal height are covered too.
    for (int bands : {1, 2, 3, 5}) {
        sw::SetDrawingBands(bands);
        // A new device each round brings back the default states; otherwise the blending turned on
        // further down would carry over into the next round's first quad.
        CreateDevice();
        ComPtr<IDirect3DSurface9> planar, converted, back;
        ASSERT_EQ(m_device->CreateOffscreenPlainSurface(9, 7, D3DFMT_YV12, D3DPOOL_DEFAULT,
                                                        planar.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ASSERT_EQ(m_device->CreateOffscreenPlainSurface(9, 7, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                        converted.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(planar->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
        // The planes are copied as one block laid out for a pitch of 10, so any other pitch would
        // shift the rows and the chroma.
        ASSERT_EQ(locked.Pitch, 10);
        std::memcpy(locked.pBits, planes.data(), planes.size());
        planar->UnlockRect();
        m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
        // Whole conversion, then stretched copies of both kinds into the back buffer.
        ASSERT_EQ(m_device->StretchRect(planar.Get(), nullptr, converted.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
        // The left half of the back buffer is filled from the converted surface and the right half
        // straight from the planar one, each stretched from 9 x 7 to 8 x 16 with filtering.
        const RECT left{0, 0, 8, 16}, right{8, 0, 16, 16};
        ASSERT_EQ(m_device->StretchRect(converted.Get(), nullptr, back.Get(), &left, D3DTEXF_LINEAR), D3D_OK);
        ASSERT_EQ(m_device->StretchRect(planar.Get(), nullptr, back.Get(), &right, D3DTEXF_LINEAR), D3D_OK);
        // A filtered picture read from its chain, turned, and a translucent one blended over it.
        auto texture = MakeTexture(13, 11, texels, true);
        m_device->SetTexture(0, texture.Get());
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        m_device->BeginScene();
        // u runs from 1 to 0, so the picture is mirrored from left to right.
        Quad(1.5f, 0.5f, 9.5f, 15.5f, 0xFFFFFFFF, 1, 0, 0, 1);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // The texels have random alpha, so the blend factor is taken from the vertex colour
        // instead: 0x80, about half.
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // Texture coordinates up to 2 repeat the picture twice in each direction, so wrapping and
        // minification are also compared. The quad partly covers the one before it, which makes
        // the drawing order matter.
        Quad(4.5f, 2.5f, 15.5f, 12.5f, 0x80FFFFFF, 0, 0, 2, 2);
        m_device->EndScene();
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        const auto front = sw::ReadFrontImage(m_window);
        ASSERT_EQ(front.pixels.size(), 16u * 16u * 4u);
        if (bands == 1)
            oneThread = front.pixels;
        else
            EXPECT_EQ(front.pixels, oneThread) << bands << " bands";
        texture.Release();
        m_device->SetTexture(0, nullptr);
    }
}

// A whole picture copied into level 0 of a texture that makes its own chain (which makes level 1
// with the copy) draws as the same picture written into a locked level 0, whose chain is made from
// level 0 alone: RGB32 and YV12 pictures, odd sizes, one thread and bands.
TEST_F(D3D9SwTest, CopyIntoAnAutomaticChainDrawsAsALockedLevel) {
    uint32_t seed = 0x3C6EF372u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    // Odd sizes, unlike the window's, so the back buffer size has to be given explicitly below.
    constexpr int kW = 61, kH = 47;
    int compared = 0;
    // Covers odd sizes on both sides, even ones, a single row, a single column and a picture
    // larger than the target. A side of 1 cannot be halved further while the other still shrinks.
    for (const auto& [w, h] : {std::pair{37, 23}, {64, 36}, {6, 1}, {1, 7}, {130, 95}})
        for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_YV12})
            for (int bands : {0, 3}) {
                sw::SetDrawingBands(bands);
                D3DPRESENT_PARAMETERS p = Params();
                p.BackBufferWidth = kW;
                p.BackBufferHeight = kH;
                m_device.Release();
                // The fixture's CreateDevice is not used because its back buffer and projection
                // are 16 x 16; the states it sets are repeated here and should be kept in step
                // with it.
                ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, m_window, 0, &p, m_device.ReleaseAndGetAddressOf()),
                          D3D_OK);
                m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
                m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
                const D3DMATRIX view = Identity(), projection = PixelProjection(kW, kH);
                m_device->SetTransform(D3DTS_VIEW, &view);
                m_device->SetTransform(D3DTS_PROJECTION, &projection);
                m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
                m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
                // Linear filtering within and between levels mixes neighbouring texels and two
                // levels of the chain, so a difference in either chain reaches the pixels.
                m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
                m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
                m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);

                // The picture in an upload surface, and as 32-bit texels read back from a plain copy.
                ComPtr<IDirect3DSurface9> upload = PlainSurface(w, h, format), plain = PlainSurface(w, h);
                ASSERT_TRUE(upload && plain);
                D3DLOCKED_RECT locked{};
                ASSERT_EQ(upload->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
                // The YV12 size is the luma plane plus two chroma planes of half the pitch and
                // half the rows, rounded up. With a pitch of 38 and h = 23 that is 38 * 23 + 2 *
                // 19 * 12 = 1330 bytes. Padding is filled with noise as well.
                const std::size_t bytes = format == D3DFMT_YV12
                                              ? std::size_t(locked.Pitch) * h + 2 * std::size_t(locked.Pitch / 2) * ((h + 1) / 2)
                                              : std::size_t(locked.Pitch) * h;
                for (std::size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(locked.pBits)[i] = uint8_t(next());
                upload->UnlockRect();
                // The device's own conversion supplies the texels for the second texture, so both
                // start from the same level 0 and the comparison does not depend on how YV12 is
                // rounded.
                ASSERT_EQ(m_device->StretchRect(upload.Get(), nullptr, plain.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
                ASSERT_EQ(plain->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
                std::vector<uint32_t> texels(std::size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    std::memcpy(&texels[std::size_t(y) * w], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                                std::size_t(w) * 4);
                plain->UnlockRect();

                ComPtr<IDirect3DTexture9> copied, written;
                ComPtr<IDirect3DSurface9> level;
                ASSERT_EQ(m_device->CreateTexture(w, h, 0, D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET,
                                                  D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, copied.ReleaseAndGetAddressOf(),
                                                  nullptr),
                          D3D_OK);
                copied->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
                ASSERT_EQ(m_device->StretchRect(upload.Get(), nullptr, level.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
                // D3DUSAGE_DYNAMIC is what makes level 0 of a default pool texture lockable; the
                // other texture is a render target and gets its picture by StretchRect.
                ASSERT_EQ(m_device->CreateTexture(w, h, 0, D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_DEFAULT, written.ReleaseAndGetAddressOf(), nullptr),
                          D3D_OK);
                ASSERT_EQ(written->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
                for (int y = 0; y < h; ++y)
                    std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[std::size_t(y) * w],
                                std::size_t(w) * 4);
                written->UnlockRect(0);

                // Magnified, then minified by about 1.3, 2.6 and 6 texels a pixel.
                std::vector<uint32_t> pictures[2];
                // Both textures go through the same four draws. There is no clear in between: the
                // first quad covers the whole 61 x 47 target without blending, so nothing of the
                // earlier picture can show through.
                for (int i = 0; i < 2; ++i) {
                    m_device->SetTexture(0, i == 0 ? copied.Get() : written.Get());
                    m_device->BeginScene();
                    // A quarter of the texture in each direction over the whole target: even for
                    // the 130 texel width that is 32.5 texels across 61 pixels, so it is still
                    // magnified.
                    Quad(-0.5f, -0.5f, 60.5f, 46.5f, 0xFFFFFFFF, 0, 0, 0.25f, 0.25f);
                    // The scale is fixed and the size follows the texture, so large pictures run
                    // past the edge of the target and are clipped: 130 / 1.3 is 100 pixels wide.
                    Quad(2.5f, 3.5f, 2.5f + w / 1.3f, 3.5f + h / 1.3f, 0xFFFFFFFF);
                    Quad(30.5f, 1.5f, 30.5f + w / 2.6f, 1.5f + h / 2.6f, 0xFFFFFFFF);
                    Quad(40.5f, 30.5f, 40.5f + w / 6.0f, 30.5f + h / 6.0f, 0xFFFFFFFF);
                    m_device->EndScene();
                    pictures[i] = BackBuffer();
                }
                m_device->SetTexture(0, nullptr);
                EXPECT_EQ(pictures[0], pictures[1]) << w << "x" << h << (format == D3DFMT_YV12 ? " YV12" : " RGB32")
                                                    << ", " << bands << " bands";
                ++compared;
            }
    // Five sizes, two formats and two band counts make 20 comparisons; a combination that dropped
    // out of the loops would be noticed here.
    EXPECT_EQ(compared, 5 * 2 * 2);
}

// The device draws on threads of its own after a call returns; what the caller sees never shows
// it. A copy queued behind large fills reads its source as it was at the call, even when the
// caller locks and rewrites the source at once, and a lock of the copy's destination gives the
// copied pixels.
TEST_F(D3D9SwTest, QueuedCopiesReadTheirSourceAsItWasAtTheCall) {
    sw::SetDrawingBands(4);
    CreateDevice();
    ComPtr<IDirect3DSurface9> large, source, level;
    // Each full fill of this target is 1024 * 1024 pixels, about a million, so drawing takes long
    // enough for later calls to find work still waiting.
    ASSERT_EQ(m_device->CreateRenderTarget(1024, 1024, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           large.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                    source.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      texture.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    // Each fill discards the old contents and writes the full 8 x 8 surface. The pitch is in
    // bytes, hence the division by 4 when indexing 32-bit pixels.
    auto fillSource = [&](uint32_t colour) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(source->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) static_cast<uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = colour;
        source->UnlockRect();
    };
    const D3DMATRIX projection = PixelProjection(1024, 1024);
    m_device->SetTransform(D3DTS_PROJECTION, &projection);
    // Direct3D 9 sets the viewport to the whole of a new render target, so only the projection has
    // to be given the new size by hand.
    m_device->SetRenderTarget(0, large.Get());
    for (uint32_t round = 0; round < 20; ++round) {
        // A different colour each round. The last, for round 19, is 0x0A0B0C * 19 + 0x102030 =
        // 0xCEF214, so the sum never spills into the alpha byte and is never the white written
        // afterwards.
        const uint32_t colour = 0xFF000000u | (round * 0x0A0B0Cu + 0x102030u);
        fillSource(colour);
        // A backlog of a few million pixels before the copy.
        m_device->BeginScene();
        for (int i = 0; i < 4; ++i) Quad(-0.5f, -0.5f, 1023.5f, 1023.5f, 0xFF000000u | (round << 8) | i);
        m_device->EndScene();
        ASSERT_EQ(m_device->StretchRect(source.Get(), nullptr, level.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
        // Rewritten at once: the copy must already have what it reads, or wait for it.
        fillSource(0xFFFFFFFFu);
        D3DLOCKED_RECT locked{};
        // The lock has to wait for the queued copy. White here would mean that the copy read its
        // source too late, and the previous round's colour that the lock did not wait.
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(static_cast<const uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x], colour)
                    << "round " << round << " at " << x << "," << y;
        texture->UnlockRect(0);
    }
}

// A texture and a surface released while their drawing is still queued stay until it is done, and
// the frame presented is the one drawn with them.
TEST_F(D3D9SwTest, ObjectsReleasedWhileTheirDrawingIsQueuedStayUntilItIsDone) {
    sw::SetDrawingBands(4);
    CreateDevice();
    std::vector<uint32_t> texels(4 * 4, 0xFF336699u);
    ComPtr<IDirect3DSurface9> back;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    ComPtr<IDirect3DSurface9> target;
    ASSERT_EQ(m_device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // Drawing goes to a separate target, so that the copy into the back buffer later depends on an
    // object the test has already let go of.
    m_device->SetRenderTarget(0, target.Get());
    {
        // The block ends this texture's lifetime right after the draw that uses it, with no call
        // in between that waits for the drawing.
        auto texture = MakeTexture(4, 4, texels, false);
        m_device->SetTexture(0, texture.Get());
        m_device->BeginScene();
        Quad(-0.5f, -0.5f, 15.5f, 7.5f, 0xFFFFFFFFu);
        m_device->EndScene();
        // Without this the device's binding would keep the texture alive past the block, and the
        // release would not be put to the test.
        m_device->SetTexture(0, nullptr);
    }
    m_device->BeginScene();
    m_device->SetTexture(0, nullptr);
    // With the diffuse argument chosen, the lower half takes the green of its vertices and needs
    // no texture.
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Quad(-0.5f, 7.5f, 15.5f, 15.5f, 0xFF00FF00u);
    m_device->EndScene();
    ASSERT_EQ(m_device->StretchRect(target.Get(), nullptr, back.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    // The render target goes too: only the queued copy still holds it.
    m_device->SetRenderTarget(0, back.Get());
    target.Release();
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const auto front = sw::ReadFrontImage(m_window);
    ASSERT_EQ(front.width, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Four bytes a pixel, blue first: 0xFF336699 is stored as 0x99, 0x66, 0x33. The quads
            // meet at y = 7.5, so rows 0 to 7 are textured and rows 8 to 15 are green.
            const uint8_t* p = &front.pixels[(y * 16 + x) * 4];
            if (y < 8)
                EXPECT_TRUE(p[0] == 0x99 && p[1] == 0x66 && p[2] == 0x33) << x << "," << y;
            else
                EXPECT_TRUE(p[0] == 0 && p[1] == 0xFF && p[2] == 0) << x << "," << y;
        }
}

// A whole copy of an upload surface onto level 0 of a chain leaves two pictures that are written
// apart: a discarding or keeping lock of the surface, a lock of level 0's twin copy and a draw into
// level 0 each change only the image written, on one thread and with the queue.
TEST_F(D3D9SwTest, UploadSurfaceAndLevelZeroStayApartWhenEitherIsWritten) {
    constexpr int kSide = 8;
    for (int bands : {1, 4}) {
        // Adds the band count to any failure message from the lambdas below, which cannot tell by
        // themselves which round they run in.
        SCOPED_TRACE(bands);
        sw::SetDrawingBands(bands);
        m_device.Release();
        CreateDevice();
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(m_device->CreateTexture(kSide, kSide, 0, D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET,
                                          D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        ComPtr<IDirect3DSurface9> upload = PlainSurface(kSide, kSide), plain = PlainSurface(kSide, kSide), level;
        ASSERT_TRUE(upload && plain);
        texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        // Writes `colour` over the whole surface, or over its first pixel only.
        auto write = [&](IDirect3DSurface9* surface, DWORD flags, uint32_t colour, bool whole) {
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(surface->LockRect(&locked, nullptr, flags), D3D_OK);
            // The partial form touches pixel (0, 0) alone, so the other 63 show whether the lock
            // kept what was there.
            for (int y = 0; y < (whole ? kSide : 1); ++y)
                for (int x = 0; x < (whole ? kSide : 1); ++x)
                    static_cast<uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = colour;
            surface->UnlockRect();
        };
        // The pixels of an image: the surface's own, level 0's through a plain copy.
        auto read = [&](IDirect3DSurface9* surface) {
            // Level 0 belongs to a texture that is not dynamic and is not locked directly: it is
            // first copied into `plain`, which each such read overwrites.
            IDirect3DSurface9* readable = surface;
            if (surface == level.Get()) {
                EXPECT_EQ(m_device->StretchRect(level.Get(), nullptr, plain.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
                readable = plain.Get();
            }
            D3DLOCKED_RECT locked{};
            EXPECT_EQ(readable->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            std::vector<uint32_t> pixels;
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                    pixels.push_back(static_cast<const uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x]);
            readable->UnlockRect();
            return pixels;
        };
        // The expected image: one colour throughout except for the first pixel, the one that
        // partial writes and the small quad change.
        auto filled = [](uint32_t colour, uint32_t first) {
            std::vector<uint32_t> pixels(kSide * kSide, colour);
            pixels[0] = first;
            return pixels;
        };
        constexpr uint32_t kA = 0xFF102030u, kB = 0xFF405060u, kC = 0xFF708090u, kD = 0xFFA0B0C0u,
                           kE = 0xFF00FF00u;
        auto copy = [&] {
            ASSERT_EQ(m_device->StretchRect(upload.Get(), nullptr, level.Get(), nullptr, D3DTEXF_POINT), D3D_OK);
        };

        write(upload.Get(), D3DLOCK_DISCARD, kA, true);
        copy();
        // If the copy had left both sharing one image, this write would turn level 0 to kB as
        // well; it must stay kA.
        write(upload.Get(), D3DLOCK_DISCARD, kB, true);
        EXPECT_EQ(read(level.Get()), filled(kA, kA));
        EXPECT_EQ(read(upload.Get()), filled(kB, kB));
        copy();
        EXPECT_EQ(read(level.Get()), filled(kB, kB));
        // A lock that keeps the pixels finds the picture just copied.
        write(upload.Get(), 0, kC, false);
        EXPECT_EQ(read(upload.Get()), filled(kB, kC));
        EXPECT_EQ(read(level.Get()), filled(kB, kB));

        // Level 0 written by a draw while it holds the surface's picture.
        copy();
        ComPtr<IDirect3DSurface9> back;
        m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
        // Level 0 is 8 x 8, so the projection is fitted to it and the small quad below covers
        // pixel (0, 0) and no other.
        const D3DMATRIX projection = PixelProjection(kSide, kSide);
        m_device->SetTransform(D3DTS_PROJECTION, &projection);
        ASSERT_EQ(m_device->SetRenderTarget(0, level.Get()), D3D_OK);
        m_device->SetTexture(0, nullptr);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m_device->BeginScene();
        Quad(-0.5f, -0.5f, 0.5f, 0.5f, kE);
        m_device->EndScene();
        // Level 0 stops being the render target before it is read back as the source of a copy.
        ASSERT_EQ(m_device->SetRenderTarget(0, back.Get()), D3D_OK);
        EXPECT_EQ(read(level.Get()), filled(kB, kE));
        EXPECT_EQ(read(upload.Get()), filled(kB, kC));

        // The surface written with a discarding lock after level 0 took its picture once more.
        write(upload.Get(), D3DLOCK_DISCARD, kD, true);
        copy();
        // Only level 0 is checked after this. A discarding lock gives no promise about the pixels
        // that are not rewritten, so the surface has no fixed expected image here.
        write(upload.Get(), D3DLOCK_DISCARD, kA, false);
        EXPECT_EQ(read(level.Get()), filled(kD, kD));

        // A locked surface takes part in no copy.
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(upload->LockRect(&locked, nullptr, 0), D3D_OK);
        // The copy is refused while the lock is held; it is the same call that succeeds in `copy`,
        // so the lock is the only difference.
        EXPECT_EQ(m_device->StretchRect(upload.Get(), nullptr, level.Get(), nullptr, D3DTEXF_POINT),
                  D3DERR_INVALIDCALL);
        upload->UnlockRect();
    }
}

TEST_F(D3D9SwTest, StretchRectCanBeMadeToFail) {
    CreateDevice();
    ComPtr<IDirect3DSurface9> target, back;
    ASSERT_EQ(m_device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    // Succeeds first with the same arguments, so the refusal that follows can only come from the
    // switch. TearDown clears the switch again for the next test.
    EXPECT_EQ(m_device->StretchRect(target.Get(), nullptr, back.Get(), nullptr, D3DTEXF_NONE), D3D_OK);
    sw::FailStretchRect(true);
    EXPECT_EQ(m_device->StretchRect(target.Get(), nullptr, back.Get(), nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // A render target is not lockable.
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
}

}  // namespace
