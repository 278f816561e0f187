// The software Direct3D 9 interface and device: creation, loss and reset, states, drawing,
// surface copies and presents.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/d3d9sw/objects.h"
#include "platform/d3d9sw/presenter.h"
#include "platform/d3d9sw/raster.h"

namespace d3d9sw::detail {

namespace {

// The one vertex layout the device draws: position, colour and one set of texture coordinates.
// SetFVF and DrawPrimitiveUP both test for exactly this value.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Bounds each side of a texture, surface or back buffer, and is what GetDeviceCaps reports. Sizes
// are tested against it as UINT before they are cast to int, so the casts can't turn negative.
constexpr int kMaxTextureSize = 16384;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

// Cuts the rectangle to [0, width) by [0, height) in place and tells whether anything is left.
// After false the rectangle may be inside out and must not be used.
bool ClipRect(RECT& rect, int width, int height) {
    rect.left = std::max(rect.left, 0);
    rect.top = std::max(rect.top, 0);
    rect.right = std::min(rect.right, width);
    rect.bottom = std::min(rect.bottom, height);
    return rect.left < rect.right && rect.top < rect.bottom;
}

// An unchecked cast: the pointer must be a surface made by this implementation. Null stays null.
SurfaceImpl* AsSurface(IDirect3DSurface9* surface) { return static_cast<SurfaceImpl*>(surface); }

// Present moves None to Lost, TestCooperativeLevel moves Lost to NotReset, and a successful Setup,
// run by Reset, returns to None.
enum class Loss { None, Lost, NotReset };

class DeviceImpl final : public IDirect3DDevice9, public RefCount {
public:
    DeviceImpl(D3DDEVTYPE type, HWND window, std::unique_ptr<Presenter> presenter)
        : m_shared(std::make_shared<DeviceShared>(CurrentFaults().drawingBands)), m_type(type), m_window(window),
          m_presenter(std::move(presenter)) {}

    // Queued work still points at surfaces and textures, so it is finished before the bindings and
    // the device's own reference to the back buffer are given up.
    ~DeviceImpl() override {
        Finish();
        Unbind();
        if (m_pBackBuffer) m_pBackBuffer->ReleaseExternal();
    }

    // Shared by CreateDevice and Reset. Everything that can be refused is tested before anything
    // changes, so after a failure the old back buffer, states and loss state stand as they were.
    HRESULT Setup(const D3DPRESENT_PARAMETERS& params) {
        D3DPRESENT_PARAMETERS p = params;
        if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
            int width = 0, height = 0;
            // The window is asked only when a side is missing, and only the missing side is taken
            // from it: 0 x 480 in a client area of 800 x 600 gives 800 x 480.
            if (!m_presenter->ClientSize(width, height) || width <= 0 || height <= 0) return D3DERR_INVALIDCALL;
            if (p.BackBufferWidth == 0) p.BackBufferWidth = static_cast<UINT>(width);
            if (p.BackBufferHeight == 0) p.BackBufferHeight = static_cast<UINT>(height);
        }
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
        if (!IsRgbFormat(p.BackBufferFormat) || p.BackBufferWidth > kMaxTextureSize ||
            p.BackBufferHeight > kMaxTextureSize)
            return D3DERR_INVALIDCALL;
        // The old back buffer may still be the bound target, so the bindings go before the
        // device's own reference and before the new surface takes its place.
        Unbind();
        if (m_pBackBuffer) m_pBackBuffer->ReleaseExternal();
        // The device's own reference: not counted against Reset.
        m_pBackBuffer = new SurfaceImpl(nullptr, p.BackBufferFormat, static_cast<int>(p.BackBufferWidth),
                                        static_cast<int>(p.BackBufferHeight), D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                                        false);
        m_params = p;
        // The order counts: BindTarget needs the new back buffer and sets the viewport to its full
        // size, and the loss is cleared only when the device can draw again.
        DefaultStates();
        BindTarget(m_pBackBuffer);
        m_loss = Loss::None;
        return D3D_OK;
    }

    ULONG AddRef() override { return AddExternal(); }
    ULONG Release() override { return ReleaseExternal(); }

    HRESULT TestCooperativeLevel() override {
        switch (m_loss) {
        case Loss::None:
            return D3D_OK;
        case Loss::Lost:
            // Answers "lost" as many times as the scheduled loss asked for, then moves on. With 2
            // scheduled, two calls give D3DERR_DEVICELOST and the third and later ones
            // D3DERR_DEVICENOTRESET until Reset succeeds.
            if (m_nLostAnswers > 0) {
                --m_nLostAnswers;
                return D3DERR_DEVICELOST;
            }
            m_loss = Loss::NotReset;
            return D3DERR_DEVICENOTRESET;
        case Loss::NotReset:
            return D3DERR_DEVICENOTRESET;
        }
        return D3D_OK;
    }

    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override {
        if (!pCaps) return D3DERR_INVALIDCALL;
        *pCaps = D3DCAPS9{m_type, 0, kMaxTextureSize, kMaxTextureSize, 16};
        return D3D_OK;
    }

    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override {
        if (!pPresentationParameters) return D3DERR_INVALIDCALL;
        // A lost device must first be polled into NotReset. A device that was never lost may be
        // reset too, for instance to change the size of its back buffer.
        if (m_loss == Loss::Lost) return D3DERR_DEVICELOST;
        // Queued work keeps its surfaces and textures bound until it is done, so the count of live
        // resources below is read after the queue has drained.
        Finish();
        // Every default-pool resource must be gone first, as on Windows.
        if (m_shared->liveDefaultPool.load() != 0) return D3DERR_INVALIDCALL;
        return Setup(*pPresentationParameters);
    }

    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion) override {
        // Tested before the scheduled loss is taken, so a Present refused inside a scene doesn't
        // use one up.
        if (m_bInScene) return D3DERR_INVALIDCALL;
        const int scheduled = TakeScheduledLoss();
        // A negative number means no loss is due. Zero is a loss too, one that
        // TestCooperativeLevel reports as ready for Reset at its first call.
        if (scheduled >= 0) {
            m_loss = Loss::Lost;
            m_nLostAnswers = scheduled;
        }
        if (m_loss != Loss::None) return D3DERR_DEVICELOST;
        // The frame is whole before any of it reaches the window.
        Finish();
        Image& back = m_pBackBuffer->Pixels();
        RECT source = pSourceRect ? *pSourceRect : RECT{0, 0, back.width, back.height};
        // Without a destination the picture lands at the source's own coordinates, not at the
        // window's corner.
        RECT destination = pDestRect ? *pDestRect : source;
        // The copy swap effect copies pixel for pixel; a destination of another size keeps its corner.
        const int offsetX = destination.left - source.left, offsetY = destination.top - source.top;
        // Nothing to show is no error: an empty source, a window without a size to give, and a
        // destination outside the window all answer D3D_OK.
        if (!ClipRect(source, back.width, back.height)) return D3D_OK;
        int windowWidth = 0, windowHeight = 0;
        if (!m_presenter->ClientSize(windowWidth, windowHeight)) return D3D_OK;
        RECT placed{source.left + offsetX, source.top + offsetY, source.right + offsetX, source.bottom + offsetY};
        // A smaller destination cuts the picture at the right and bottom; a larger one changes
        // nothing, since the copy never stretches.
        placed.right = std::min(placed.right, destination.right);
        placed.bottom = std::min(placed.bottom, destination.bottom);
        if (!ClipRect(placed, windowWidth, windowHeight)) return D3D_OK;
        // Worked back from the clipped destination, so both rectangles have the same size. If the
        // window in the example above is 150 wide, placed ends at 150 and from at 150 - 110 = 40.
        const RECT from{placed.left - offsetX, placed.top - offsetY, placed.right - offsetX, placed.bottom - offsetY};
        m_presenter->Put(back, from, placed, m_shared->bands);
        return D3D_OK;
    }

    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override {
        if (!ppBackBuffer || iSwapChain != 0 || iBackBuffer != 0 || Type != D3DBACKBUFFER_TYPE_MONO)
            return D3DERR_INVALIDCALL;
        // The caller gets a reference of its own and has to release it; the device's reference
        // stays.
        m_pBackBuffer->AddExternal();
        *ppBackBuffer = m_pBackBuffer;
        return D3D_OK;
    }

    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override {
        if (!ppTexture || pSharedHandle) return D3DERR_INVALIDCALL;
        if (Width == 0 || Height == 0 || Width > kMaxTextureSize || Height > kMaxTextureSize)
            return D3DERR_INVALIDCALL;
        // Planar pictures arrive through an off-screen surface; textures hold 32-bit pixels.
        if (Format != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
        // Render targets and textures that make their own levels live in the default pool alone,
        // and so must be released before a Reset.
        if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP)) && Pool != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        if ((Usage & D3DUSAGE_DYNAMIC) && (Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
        *ppTexture = new TextureImpl(m_shared, static_cast<int>(Width), static_cast<int>(Height), Levels, Usage,
                                     Format, Pool);
        return D3D_OK;
    }

    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override {
        if (!ppSurface || pSharedHandle || !IsRgbFormat(Format) || MultiSample != D3DMULTISAMPLE_NONE)
            return D3DERR_INVALIDCALL;
        if (Width == 0 || Height == 0 || Width > kMaxTextureSize || Height > kMaxTextureSize)
            return D3DERR_INVALIDCALL;
        *ppSurface = new SurfaceImpl(m_shared, Format, static_cast<int>(Width), static_cast<int>(Height),
                                     D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, Lockable != 0);
        return D3D_OK;
    }

    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override {
        if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
        if (Format != D3DFMT_A8R8G8B8 && Format != D3DFMT_X8R8G8B8 && Format != D3DFMT_YV12)
            return D3DERR_INVALIDCALL;
        if (Width == 0 || Height == 0 || Width > kMaxTextureSize || Height > kMaxTextureSize)
            return D3DERR_INVALIDCALL;
        if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
        // Refused with "not available" rather than "invalid", the same answer CheckDeviceFormat
        // gives for this format, so a caller can fall back to another one.
        if (Format == D3DFMT_YV12 && CurrentFaults().refuseYv12) return D3DERR_NOTAVAILABLE;
        *ppSurface = new SurfaceImpl(m_shared, Format, static_cast<int>(Width), static_cast<int>(Height), Pool, 0,
                                     true);
        return D3D_OK;
    }

    // Checks everything at once and leaves the pixels to CopyPixels, which may run later on the
    // queue. Errors are therefore reported here, and the queued part has no way to fail a call.
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                        const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override {
        if (!pSourceSurface || !pDestSurface || pSourceSurface == pDestSurface) return D3DERR_INVALIDCALL;
        if (CurrentFaults().failStretchRect) return D3DERR_INVALIDCALL;
        SurfaceImpl* source = AsSurface(pSourceSurface);
        SurfaceImpl* dest = AsSurface(pDestSurface);
        if (source->Pool() != D3DPOOL_DEFAULT || dest->Pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
        // A locked surface's pixels are the caller's until it unlocks them.
        if (source->IsLocked() || dest->IsLocked()) return D3DERR_INVALIDCALL;
        Image& from = source->Pixels();
        Image& to = dest->Pixels();
        // The destination must hold 32-bit pixels. A planar source is fine and is converted on the
        // way.
        if (!IsRgbFormat(to.format)) return D3DERR_INVALIDCALL;
        const RECT s = pSourceRect ? *pSourceRect : RECT{0, 0, from.width, from.height};
        const RECT d = pDestRect ? *pDestRect : RECT{0, 0, to.width, to.height};
        // Rectangles are refused rather than clipped: CopyPixels indexes rows with them and makes
        // no bounds checks of its own.
        if (s.left < 0 || s.top < 0 || s.right > from.width || s.bottom > from.height || s.left >= s.right ||
            s.top >= s.bottom)
            return D3DERR_INVALIDCALL;
        if (d.left < 0 || d.top < 0 || d.right > to.width || d.bottom > to.height || d.left >= d.right ||
            d.top >= d.bottom)
            return D3DERR_INVALIDCALL;
        const bool linear = Filter == D3DTEXF_LINEAR || Filter == D3DTEXF_ANISOTROPIC;
        // The rectangles are captured by value, as the caller's pointers may be gone when the work
        // runs. Both surfaces are named so that Submit can bind them and tell the queue which
        // images are used.
        Submit([this, source, dest, s, d, linear] { CopyPixels(source, dest, s, d, linear); }, {source, dest}, nullptr);
        return D3D_OK;
    }

    // The pixels of a StretchRect whose rectangles are checked.
    void CopyPixels(SurfaceImpl* source, SurfaceImpl* dest, const RECT s, const RECT d, bool linear) {
        const Image& from = source->Pixels();
        Image& to = dest->Pixels();
        const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
        const bool planar = from.format == D3DFMT_YV12;
        // Offsets of the planes in the one buffer: luma, then V, then U. With a pitch of 64 and 48
        // rows, luma takes 3072 bytes and each chroma plane 32 * 24 = 768, so V starts at 3072 and
        // U at 3840. An odd height rounds the chroma rows up.
        const std::size_t lumaBytes = static_cast<std::size_t>(from.pitch) * from.height;
        const std::size_t chromaBytes = static_cast<std::size_t>(from.pitch / 2) * ((from.height + 1) / 2);
        // Reads one source pixel as 32-bit colour in surface coordinates, whatever the source
        // format, so the general route needs no planar version.
        auto fetch = [&](int x, int y) -> uint32_t {
            if (!planar) return from.Row(y)[x];
            const uint8_t luma = from.bytes[static_cast<std::size_t>(y) * from.pitch + x];
            // Four luma samples share one chroma sample: x of 6 or 7 with y of 2 or 3 all read
            // column 3 of chroma row 1.
            const std::size_t chroma = static_cast<std::size_t>(y / 2) * (from.pitch / 2) + x / 2;
            const uint8_t v = from.bytes[lumaBytes + chroma];
            const uint8_t u = from.bytes[lumaBytes + chromaBytes + chroma];
            return YuvToBgra(luma, u, v);
        };
        // A copy that fills level 0 of a texture making its own chain makes the next level or two
        // as well, from the rows each band has just written: the picture is read once, not once
        // a level, and the bands are woken once. A band takes whole rows of the deepest level and
        // the rows of the levels above that they are made from.
        const bool whole = d.left == 0 && d.top == 0 && dw == to.width && dh == to.height;
        TextureImpl* chain = whole ? dest->ChainStart() : nullptr;
        // twin: an image whose pixels level 0 takes unchanged, or null. The next level is then
        // made from the twin's rows, still in the cache, and level 0 is written past it.
        auto copyRows = [&](std::size_t cost, const std::function<void(int, int)>& rows, const Image* twin) {
            // No chain to fill: the bands are simply the destination's rows, and cost is the work
            // of one row in pixels.
            if (!chain) {
                m_shared->bands.Run(dh, cost, rows);
                dest->Touched();
                return;
            }
            // Level 2 is made in the same pass only if it exists and has at least 16 rows, as its
            // rows are what the bands are cut from; with fewer there would be little to share out.
            const int deepest = chain->Levels().size() > 2 && chain->Level(2).height >= 16 ? 2 : 1;
            const int bandRows = chain->Level(deepest).height;
            // Gives the rows of a level that belong to a band counted in rows of the deepest
            // level. With heights of 67, 33 and 16, the last band [8, 16) covers rows 32 to 66 of
            // level 0 and 16 to 32 of level 1. Shifting alone would end at 64 and 32 and leave the
            // odd rows at the bottom unmade.
            auto span = [&](int level, int first, int end) {
                const int height = chain->Level(level).height, shift = deepest - level;
                return std::pair{std::min(first << shift, height), end == bandRows ? height : std::min(end << shift, height)};
            };
            // One row of the deepest level stands for 2 or 4 rows of level 0, hence the shift. The
            // added dw pays for the downsampling: a plain copy 1000 wide with deepest at 2 counts
            // (1000 + 1000) * 4 = 8000 pixels for each band row.
            m_shared->bands.Run(bandRows, (cost + static_cast<std::size_t>(dw)) << deepest, [&](int first, int end) {
                const auto [top, bottom] = span(0, first, end);
                // Level 0 first, then downwards, since a level is made from the rows this same
                // band has just put in the level above. Bands run in no set order and must not
                // read each other's rows.
                rows(top, bottom);
                for (int level = 1; level <= deepest; ++level) {
                    const auto [from, until] = span(level, first, end);
                    const Image& above = level == 1 && twin ? *twin : chain->Level(level - 1);
                    DownsampleRows(above, chain->Level(level), from, until);
                }
                if (twin) StreamFence();
            });
            dest->Touched();
            // Comes after Touched and takes a count of levels, level 0 included: 3 when level 2
            // was made, otherwise 2.
            chain->LevelsWritten(static_cast<std::size_t>(deepest) + 1);
        };
        // The corner must be even because a chroma sample covers two columns and two rows; from an
        // odd corner the pairs would be split. Such pictures, and scaled ones, take the general
        // route, where fetch finds the chroma for each pixel.
        if (planar && sw == dw && sh == dh && s.left % 2 == 0 && s.top % 2 == 0) {
            // The colour conversion of a whole planar picture, row by row.
            to.bytes.Own(whole);
            // Counted as two pixels of work for each pixel, as converting costs more than copying.
            copyRows(static_cast<std::size_t>(dw) * 2, [&](int first, int end) {
                for (int y = first; y < end; ++y) {
                    const int sy = s.top + y;
                    // Two luma rows read the same chroma row: sy of 6 and 7 both give row 3.
                    const std::size_t chroma = static_cast<std::size_t>(sy / 2) * (from.pitch / 2) + s.left / 2;
                    // U is passed before V although V lies first in the buffer; swapping them
                    // would exchange blue and red tints.
                    YuvRowToBgra(&from.bytes[static_cast<std::size_t>(sy) * from.pitch + s.left],
                                 &from.bytes[lumaBytes + chromaBytes + chroma], &from.bytes[lumaBytes + chroma],
                                 to.Row(d.top + y) + d.left, dw);
                }
            }, nullptr);
            return;
        }
        // Copying into a format without alpha from one with it sets the top byte, so 0x80123456 is
        // stored as 0xFF123456. For other pairs fill is 0 and the bytes can go over unchanged.
        if (!planar && sw == dw && sh == dh) {
            // Pixel for pixel: the copy of a changed region to the back buffer every frame.
            const uint32_t fill = to.format == D3DFMT_X8R8G8B8 && from.format != D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
            // A whole picture into a whole level 0 of a chain, byte for byte (the upload of a
            // filtered picture).
            const bool twin = chain && fill == 0 && s.left == 0 && s.top == 0 && sw == from.width && sh == from.height;
            // Sharing needs the same layout as well as the same pixels: with another pitch, the
            // rows of level 0 would be looked for in the wrong places.
            if (twin && from.pitch == to.pitch && from.bytes.size() == to.bytes.size()) {
                // Level 0 takes the picture's bytes as they are; only the next levels are made.
                to.bytes.ShareFrom(source->Pixels().bytes);
                // The row function is empty since level 0 already has its bytes, and the levels
                // below are made from the source picture.
                copyRows(static_cast<std::size_t>(dw), [](int, int) {}, &from);
                return;
            }
            // Comes before the first write, as an earlier copy may have left these bytes shared
            // with another image. The argument tells whether the copy covers the whole picture.
            to.bytes.Own(whole);
            // A large copy (a whole frame to the back buffer) would only push out of the caches
            // what the next calls read.
            const bool stream = twin || (fill == 0 && static_cast<std::size_t>(dw) * dh >= (std::size_t{1} << 20));
            copyRows(static_cast<std::size_t>(dw), [&](int first, int end) {
                for (int y = first; y < end; ++y) {
                    const uint32_t* in = from.Row(s.top + y) + s.left;
                    uint32_t* out = to.Row(d.top + y) + d.left;
                    // The size limit for streaming is 1024 * 1024 pixels: a copy of 1920 x 1080
                    // (2073600) is streamed, one of 1280 x 720 (921600) goes through memcpy unless
                    // it feeds a chain.
                    if (stream)
                        StreamRow(out, in, dw);
                    else if (fill == 0)
                        std::memcpy(out, in, static_cast<std::size_t>(dw) * 4);
                    else
                        for (int x = 0; x < dw; ++x) out[x] = in[x] | fill;
                }
                // Inside the band, on the thread that wrote the rows, and before Run can count the
                // band as done.
                if (stream) StreamFence();
            }, twin ? &from : nullptr);
            return;
        }
        to.bytes.Own(whole);
        // Sampling is weighted as four pixels of work for each one written. This route fills only
        // the destination rectangle and makes no further levels.
        m_shared->bands.Run(dh, static_cast<std::size_t>(dw) * 4, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                uint32_t* out = to.Row(d.top + y);
                for (int x = 0; x < dw; ++x) {
                    uint32_t pixel;
                    // At equal sizes each sample falls on a pixel's centre, so blending would
                    // change nothing. When scaling, the centre of the output pixel picks the
                    // source pixel: from 100 to 50 wide, x = 0 reads 0.5 * 2 = 1 and x = 49 reads
                    // 99, always inside the source.
                    if (!linear || (sw == dw && sh == dh)) {
                        const int sx = s.left + static_cast<int>((x + 0.5) * sw / dw);
                        const int sy = s.top + static_cast<int>((y + 0.5) * sh / dh);
                        pixel = fetch(sx, sy);
                    } else {
                        // The half is taken off because pixel values sit at pixel centres. From 2
                        // to 4 wide, x = 0 gives -0.25, clamped to 0, and x = 1 gives 0.25: three
                        // quarters of pixel 0 and one quarter of pixel 1.
                        const double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
                        const double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, sh - 1.0);
                        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
                        // The neighbour is held inside the source rectangle, not just the surface,
                        // so pixels beside the rectangle can't bleed into its edge.
                        const int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                        const double ax = fx - x0, ay = fy - y0;
                        const uint32_t p00 = fetch(s.left + x0, s.top + y0), p01 = fetch(s.left + x1, s.top + y0);
                        const uint32_t p10 = fetch(s.left + x0, s.top + y1), p11 = fetch(s.left + x1, s.top + y1);
                        pixel = 0;
                        // Blends the four bytes of a pixel one by one. The weights add up to 1, so
                        // a byte stays at or below 255 after rounding and can't spill into the
                        // next.
                        for (int c = 0; c < 32; c += 8) {
                            const double top = ((p00 >> c) & 0xFF) * (1 - ax) + ((p01 >> c) & 0xFF) * ax;
                            const double bottom = ((p10 >> c) & 0xFF) * (1 - ax) + ((p11 >> c) & 0xFF) * ax;
                            pixel |= static_cast<uint32_t>(std::floor(top * (1 - ay) + bottom * ay + 0.5)) << c;
                        }
                    }
                    // The unused byte is kept opaque, as in the same-size route, so a later read
                    // finds full alpha there.
                    if (to.format == D3DFMT_X8R8G8B8) pixel |= 0xFF000000u;
                    out[d.left + x] = pixel;
                }
            }
        });
        dest->Touched();
    }

    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override {
        if (!pRenderTarget || !pDestSurface) return D3DERR_INVALIDCALL;
        // The pixels are read on the calling thread, so queued draws to the target have to land
        // first.
        Finish();
        SurfaceImpl* source = AsSurface(pRenderTarget);
        SurfaceImpl* dest = AsSurface(pDestSurface);
        if (!(source->Usage() & D3DUSAGE_RENDERTARGET) || dest->Pool() != D3DPOOL_SYSTEMMEM)
            return D3DERR_INVALIDCALL;
        const Image& from = source->Pixels();
        Image& to = dest->Pixels();
        // A plain copy of bytes: there is no scaling or conversion, so size and format have to
        // match exactly.
        if (from.width != to.width || from.height != to.height || from.format != to.format) return D3DERR_INVALIDCALL;
        to.bytes.CopyFrom(from.bytes);
        return D3D_OK;
    }

    // A null target is refused, so after Setup there is always one to draw to. A successful call
    // also sets the viewport to the whole of the new target.
    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override {
        if (RenderTargetIndex != 0 || !pRenderTarget) return D3DERR_INVALIDCALL;
        SurfaceImpl* target = AsSurface(pRenderTarget);
        if (!(target->Usage() & D3DUSAGE_RENDERTARGET) || !IsRgbFormat(target->Pixels().format))
            return D3DERR_INVALIDCALL;
        BindTarget(target);
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        if (m_bInScene) return D3DERR_INVALIDCALL;
        m_bInScene = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        if (!m_bInScene) return D3DERR_INVALIDCALL;
        m_bInScene = false;
        return D3D_OK;
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override {
        if (!pMatrix) return D3DERR_INVALIDCALL;
        // Only stored here; DrawPrimitiveUP multiplies view and projection, so the two may be set
        // in either order.
        if (State == D3DTS_VIEW)
            m_view = *pMatrix;
        else if (State == D3DTS_PROJECTION)
            m_projection = *pMatrix;
        else
            return D3DERR_INVALIDCALL;
        return D3D_OK;
    }

    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override {
        if (!pViewport || !m_pTarget) return D3DERR_INVALIDCALL;
        const Image& target = m_pTarget->Pixels();
        // Added in 64 bits: an X of 0xFFFFFFFF with a Width of 2 would wrap round to 1 in 32 bits
        // and pass the test. An empty viewport is refused.
        if (pViewport->Width == 0 || pViewport->Height == 0 ||
            static_cast<uint64_t>(pViewport->X) + pViewport->Width > static_cast<uint64_t>(target.width) ||
            static_cast<uint64_t>(pViewport->Y) + pViewport->Height > static_cast<uint64_t>(target.height))
            return D3DERR_INVALIDCALL;
        m_viewport = *pViewport;
        return D3D_OK;
    }

    // Values are stored as they come and copied with each draw, so a change affects later draws
    // and not those already queued.
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override {
        switch (State) {
        case D3DRS_ALPHABLENDENABLE:
            m_raster.blend = Value != 0;
            return D3D_OK;
        case D3DRS_SRCBLEND:
            m_raster.srcBlend = Value;
            return D3D_OK;
        case D3DRS_DESTBLEND:
            m_raster.destBlend = Value;
            return D3D_OK;
        case D3DRS_CULLMODE:
            m_raster.cullMode = Value;
            return D3D_OK;
        case D3DRS_LIGHTING:
            // Vertices carry their own colour; there is nothing to light.
            return D3D_OK;
        }
        return D3DERR_INVALIDCALL;
    }

    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override {
        if (Stage != 0) return D3DERR_INVALIDCALL;
        auto* texture = static_cast<TextureImpl*>(pTexture);
        // The new binding is added before the old one is dropped, so setting the texture that is
        // already bound never leaves it without one. Null just unbinds.
        if (texture) texture->AddBinding();
        if (m_pTexture) m_pTexture->DropBinding();
        m_pTexture = texture;
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override {
        if (Stage != 0) return D3DERR_INVALIDCALL;
        switch (Type) {
        case D3DTSS_COLORARG1:
            m_raster.colourArg = Value;
            return D3D_OK;
        case D3DTSS_ALPHAARG1:
            m_raster.alphaArg = Value;
            return D3D_OK;
        case D3DTSS_COLOROP:
        case D3DTSS_ALPHAOP:
            // Stage 0 selects its first argument; that is all our renderer asks of it.
            return Value == D3DTOP_SELECTARG1 ? D3D_OK : D3DERR_INVALIDCALL;
        }
        return D3DERR_INVALIDCALL;
    }

    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override {
        if (Sampler != 0) return D3DERR_INVALIDCALL;
        switch (Type) {
        case D3DSAMP_ADDRESSU:
            m_raster.addressU = Value;
            return D3D_OK;
        case D3DSAMP_ADDRESSV:
            m_raster.addressV = Value;
            return D3D_OK;
        case D3DSAMP_MAGFILTER:
            m_raster.magFilter = Value;
            return D3D_OK;
        case D3DSAMP_MINFILTER:
            m_raster.minFilter = Value;
            return D3D_OK;
        case D3DSAMP_MIPFILTER:
            m_raster.mipFilter = Value;
            return D3D_OK;
        case D3DSAMP_MAXANISOTROPY:
            // Anisotropic filtering samples bilinearly here; the value is kept by no one.
            return D3D_OK;
        }
        return D3DERR_INVALIDCALL;
    }

    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override {
        // The stride must match because the vertices are read as an array of FvfVertex. Setup
        // clears m_fvf, so SetFVF is needed again after each Reset.
        if (!m_bInScene || !pVertexStreamZeroData || m_fvf != kFvf || VertexStreamZeroStride != sizeof(FvfVertex))
            return D3DERR_INVALIDCALL;
        if (PrimitiveCount == 0) return D3D_OK;
        m_indices.clear();
        if (PrimitiveType == D3DPT_TRIANGLESTRIP) {
            // Triangle 0 takes vertices 0, 1, 2, triangle 1 takes 2, 1, 3 and triangle 2 takes 2,
            // 3, 4. Without the swap, culling would drop every second triangle.
            for (UINT i = 0; i < PrimitiveCount; ++i) {
                // Every second triangle of a strip is turned back to the strip's winding.
                if (i % 2 == 0)
                    m_indices.insert(m_indices.end(), {i, i + 1, i + 2});
                else
                    m_indices.insert(m_indices.end(), {i + 1, i, i + 2});
            }
        } else if (PrimitiveType == D3DPT_TRIANGLEFAN) {
            // Every triangle starts at vertex 0: 0, 1, 2, then 0, 2, 3, and so on.
            for (UINT i = 0; i < PrimitiveCount; ++i) m_indices.insert(m_indices.end(), {0u, i + 1, i + 2});
        } else {
            return D3DERR_INVALIDCALL;
        }
        // Placed after the checks, so a wrong call is still reported while the device is lost.
        if (m_loss != Loss::None) return D3D_OK;  // a lost device draws nothing
        m_raster.target = &m_pTarget->Pixels();
        m_raster.viewport = m_viewport;
        // View times projection, which for row vectors applies the view first. The sums are kept
        // in double, so multiplying the float matrices adds hardly any rounding of its own.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int k = 0; k < 4; ++k) sum += double(m_view.m[r][k]) * double(m_projection.m[k][c]);
                m_raster.transform[r][c] = sum;
            }
        // The rasteriser brings the levels it reads up to date.
        m_raster.texture = m_pTexture ? &m_pTexture->Levels() : nullptr;
        m_raster.chain = m_pTexture && m_pTexture->MakesItsChain() ? m_pTexture : nullptr;
        m_raster.bands = &m_shared->bands;
        // The vertices are the caller's only until we return.
        const auto* first = static_cast<const FvfVertex*>(pVertexStreamZeroData);
        // Strips and fans of n triangles use n + 2 vertices, so this many must be readable at the
        // caller's pointer.
        std::vector<FvfVertex> vertices(first, first + PrimitiveCount + 2);
        SurfaceImpl* target = m_pTarget;
        // The work owns copies of the states, vertices and indices, since the next call changes
        // m_raster and refills m_indices. Target and texture stay pointers, which hold good
        // through the bindings Submit takes.
        Submit(
            [state = m_raster, vertices = std::move(vertices), indices = m_indices, target] {
                // Done when the work runs, after earlier queued copies that may have shared the
                // target's bytes. Triangles may cover just part of the target, hence false.
                state.target->bytes.Own(false);
                DrawTriangles(state, vertices.data(), indices);
                target->Touched();
            },
            {target}, m_pTexture);
        return D3D_OK;
    }

    HRESULT SetFVF(DWORD FVF) override {
        if (FVF != kFvf) return D3DERR_INVALIDCALL;
        m_fvf = FVF;
        return D3D_OK;
    }

private:
    // The objects a piece of queued work draws with, bound until it is done.
    struct Held {
        std::vector<SurfaceImpl*> surfaces;
        TextureImpl* texture = nullptr;
        Held() = default;
        // A copy would drop each binding a second time.
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            for (SurfaceImpl* surface : surfaces) surface->DropBinding();
            if (texture) texture->DropBinding();
        }
    };

    // Does the pixel work of a call now, or queues it when the device draws on threads of its
    // own; `surfaces` and `texture` are every object it reads or writes.
    void Submit(std::function<void()> work, std::initializer_list<SurfaceImpl*> surfaces, TextureImpl* texture) {
        DrawQueue* queue = m_shared->queue.get();
        if (!queue) {
            // Without a queue the call returns with its pixels done, and no bindings are needed,
            // as nothing can be released meanwhile.
            work();
            return;
        }
        std::vector<const Image*> uses;
        // Held through a shared pointer because std::function needs work it can copy, and Held
        // itself can't be copied.
        auto held = std::make_shared<Held>();
        for (SurfaceImpl* surface : surfaces) {
            surface->AddImages(uses);
            surface->AddBinding();
            held->surfaces.push_back(surface);
        }
        if (texture) {
            // All levels are listed, not just level 0, since a draw may read any of them and bring
            // them up to date.
            for (const Image& level : texture->Levels()) uses.push_back(&level);
            texture->AddBinding();
            held->texture = texture;
        }
        // The held objects travel inside the queued function, so the bindings are dropped when the
        // function is destroyed, and not before the work has run.
        queue->Push([held = std::move(held), work = std::move(work)] { work(); }, std::move(uses));
    }

    // Every queued call done: before pixels leave the device or its objects change.
    void Finish() {
        if (m_shared->queue) m_shared->queue->Finish();
    }

    // Also closes a scene left open, so after a Reset the caller starts again with BeginScene.
    void DefaultStates() {
        m_raster = RasterState{};
        m_fvf = 0;
        m_view = Identity();
        m_projection = Identity();
        m_bInScene = false;
    }

    void BindTarget(SurfaceImpl* target) {
        // Added before the old one is dropped, so binding the current target again is harmless and
        // only resets the viewport.
        target->AddBinding();
        if (m_pTarget) m_pTarget->DropBinding();
        m_pTarget = target;
        const Image& image = target->Pixels();
        m_viewport = D3DVIEWPORT9{0, 0, static_cast<DWORD>(image.width), static_cast<DWORD>(image.height), 0.0f, 1.0f};
    }

    // Leaves no target, which drawing can't do without: Setup binds the new back buffer soon
    // after, and the destructor draws no more.
    void Unbind() {
        if (m_pTarget) m_pTarget->DropBinding();
        m_pTarget = nullptr;
        if (m_pTexture) m_pTexture->DropBinding();
        m_pTexture = nullptr;
    }

    // Handed to the textures and surfaces as well, so the shared state can outlive the device
    // while they are still held.
    std::shared_ptr<DeviceShared> m_shared;
    D3DDEVTYPE m_type;
    HWND m_window;
    std::unique_ptr<Presenter> m_presenter;
    D3DPRESENT_PARAMETERS m_params{};
    // One counted reference, owned by the device; the target and texture below are held by
    // bindings instead.
    SurfaceImpl* m_pBackBuffer = nullptr;
    SurfaceImpl* m_pTarget = nullptr;
    TextureImpl* m_pTexture = nullptr;
    // Gathers the states between draws. The target, viewport, transform and texture are filled in
    // by each draw.
    RasterState m_raster;
    DWORD m_fvf = 0;
    D3DMATRIX m_view = Identity();
    D3DMATRIX m_projection = Identity();
    D3DVIEWPORT9 m_viewport{};
    bool m_bInScene = false;
    Loss m_loss = Loss::None;
    int m_nLostAnswers = 0;
    // Kept between draws so that its memory is reused.
    std::vector<uint32_t> m_indices;
};

class Direct3DImpl final : public IDirect3D9, public RefCount {
public:
    ULONG AddRef() override { return AddExternal(); }
    ULONG Release() override { return ReleaseExternal(); }

    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override {
        if (Adapter != D3DADAPTER_DEFAULT || !pMode) return D3DERR_INVALIDCALL;
        int width = 0, height = 0;
        DisplaySize(width, height);
        *pMode = D3DDISPLAYMODE{static_cast<UINT>(width), static_cast<UINT>(height), 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }

    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override {
        if (Adapter != D3DADAPTER_DEFAULT || AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
        // Read once, so one answer is based on one set of values even if they change meanwhile.
        const Faults faults = CurrentFaults();
        if ((DeviceType == D3DDEVTYPE_HAL && faults.refuseHal) || (DeviceType == D3DDEVTYPE_REF && faults.refuseRef))
            return D3DERR_NOTAVAILABLE;
        if (RType != D3DRTYPE_TEXTURE && RType != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
        if (CheckFormat == D3DFMT_YV12) return faults.refuseYv12 ? D3DERR_NOTAVAILABLE : D3D_OK;
        if (IsRgbFormat(CheckFormat)) return D3D_OK;
        return D3DERR_NOTAVAILABLE;
    }

    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override {
        if (Adapter != D3DADAPTER_DEFAULT || !pPresentationParameters || !ppReturnedDeviceInterface)
            return D3DERR_INVALIDCALL;
        *ppReturnedDeviceInterface = nullptr;
        const Faults faults = CurrentFaults();
        // There is no hardware behind this layer: the hardware type is refused and the reference
        // rasteriser serves.
        if ((DeviceType == D3DDEVTYPE_HAL && faults.refuseHal) || (DeviceType == D3DDEVTYPE_REF && faults.refuseRef))
            return D3DERR_NOTAVAILABLE;
        if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_INVALIDCALL;
        // The device window wins over the focus window when both are given.
        HWND window = pPresentationParameters->hDeviceWindow ? pPresentationParameters->hDeviceWindow : hFocusWindow;
        std::unique_ptr<Presenter> presenter = OpenPresenter(window);
        if (!presenter) return D3DERR_NOTAVAILABLE;
        auto* device = new DeviceImpl(DeviceType, window, std::move(presenter));
        const HRESULT hr = device->Setup(*pPresentationParameters);
        // Release gives up the half-made device with its presenter. The out-parameter was set to
        // null earlier and stays so.
        if (FAILED(hr)) {
            device->Release();
            return hr;
        }
        *ppReturnedDeviceInterface = device;
        return D3D_OK;
    }
};

}  // namespace

}  // namespace d3d9sw::detail

namespace d3d9sw {

// The caller owns the reference it gets and ends it with Release.
IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    if (SDKVersion != D3D_SDK_VERSION) return nullptr;
    return new detail::Direct3DImpl();
}

}  // namespace d3d9sw
