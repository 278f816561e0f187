// Presents of the software Direct3D 9 into a real X window (run under Xvfb; skipped without an X
// server). The window's pixels are read back from outside the device with GetImage.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define HALVIK_TEST_HAS_XCB 1
#endif

#include "platform/d3d9sw/d3d9.h"

namespace {

#if HALVIK_TEST_HAS_XCB

using namespace d3d9sw;

// The field order and sizes have to match the FVF set below: XYZ is 12 bytes, DIFFUSE 4 and TEX1
// 8, so the stride is 24. The draw call passes raw memory, so a reordered or padded field would
// shift each later value.
struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

TEST(D3D9SwX11, PresentPutsTheRegionIntoTheWindow) {
    const char* display = std::getenv("DISPLAY");
    // An unset and an empty DISPLAY both mean skip, so a machine without a server does not report
    // a failure.
    if (!display || !*display) GTEST_SKIP() << "no X server";
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer.
    ASSERT_FALSE(xcb_connection_has_error(connection));
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    const xcb_window_t window = xcb_generate_id(connection);
    // The server fills the window with this pixel, so whatever Present leaves alone reads back as
    // 0 in the final comparison.
    const uint32_t values[] = {screen->black_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 48, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(connection, window);
    // A round trip: the window is mapped before the device looks at it.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    // The window handle is simply the X window id widened to pointer size.
    const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    ComPtr<IDirect3D9> d3d;
    d3d.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    // The back buffer width and height stay zero, so a windowed device takes them from the window;
    // the size checks below depend on that.
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    // Direct3D 9 accepts source and destination rectangles in Present only with the COPY swap
    // effect.
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.hDeviceWindow = handle;
    params.Windowed = 1;
    ComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, handle, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                device.ReleaseAndGetAddressOf()),
              D3D_OK);
    ComPtr<IDirect3DSurface9> back;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 64u);  // the window's client size
    EXPECT_EQ(desc.Height, 48u);

    // Maps pixel coordinates to clip space with row vectors: x becomes 2x/64 - 1 and y becomes 1 -
    // 2y/48. So x = 31.5 gives -0.015625, which the viewport turns back into 31.5.
    D3DMATRIX projection{};
    projection.m[0][0] = 2.0f / 64;
    projection.m[1][1] = -2.0f / 48;
    projection.m[2][2] = 1;
    projection.m[3][0] = -1;
    projection.m[3][1] = 1;
    projection.m[3][3] = 1;
    device->SetTransform(D3DTS_PROJECTION, &projection);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // The projection flips y and with it the winding, so culling is turned off to keep both quads.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Left half orange (255, 128, 0), right half teal (0, 128, 128).
    const Vertex quads[2][4] = {
        {{-0.5f, -0.5f, 0.5f, 0xFFFF8000, 0, 0},
         {31.5f, -0.5f, 0.5f, 0xFFFF8000, 0, 0},
         {31.5f, 47.5f, 0.5f, 0xFFFF8000, 0, 0},
         {-0.5f, 47.5f, 0.5f, 0xFFFF8000, 0, 0}},
        {{31.5f, -0.5f, 0.5f, 0xFF008080, 0, 0},
         {63.5f, -0.5f, 0.5f, 0xFF008080, 0, 0},
         {63.5f, 47.5f, 0.5f, 0xFF008080, 0, 0},
         {31.5f, 47.5f, 0.5f, 0xFF008080, 0, 0}},
    };
    device->BeginScene();
    // Four fan vertices make two triangles. Pixel centres lie on whole numbers in Direct3D 9, so
    // the shared edge at 31.5 leaves column 31 orange and column 32 teal, with no centre on an
    // edge.
    for (const auto& quad : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(Vertex));
    device->EndScene();
    // Only the rectangle (16, 8)-(47, 39) is presented.
    const RECT region{16, 8, 48, 40};
    // Right and bottom are exclusive, and using one rectangle for source and destination rules out
    // scaling or shifting.
    ASSERT_EQ(device->Present(&region, &region, nullptr, nullptr), D3D_OK);

    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 64, 48, ~0u), nullptr);
    ASSERT_NE(image, nullptr);
    const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
    // The reading loop assumes four bytes a pixel, 12288 in all; a shallower screen stops here
    // instead of being read past its end.
    ASSERT_GE(xcb_get_image_data_length(image), 64 * 48 * 4);
    int wrong = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool presented = x >= 16 && x < 48 && y >= 8 && y < 40;
            const uint32_t expected = !presented ? 0u : x < 32 ? 0xFF8000u : 0x008080u;
            // The top byte carries no colour and is masked off. Mismatches are counted, so a
            // broken picture gives one failure and not thousands.
            wrong += (pixels[y * 64 + x] & 0xFFFFFFu) != expected;
        }
    EXPECT_EQ(wrong, 0);
    std::free(image);
    // Released by hand, because at scope end the window and the connection would already be gone.
    device.Release();
    d3d.Release();
    xcb_destroy_window(connection, window);
    xcb_disconnect(connection);
}

#endif

}  // namespace
