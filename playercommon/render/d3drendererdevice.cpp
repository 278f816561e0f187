/*
 * Draws textured rectangles and meshes through Direct3D 9 and shows them in a window. Init creates
 * or resets the device, rebuilds the off-screen target and sets the fixed states; only then is
 * m_bReady set, and Resize or a failed Present clears it so that the next Init resets. A frame
 * runs from BeginDraw through SetViewport and the draw calls to EndDraw, then CopyToScreen and
 * Present. The textures it hands out are remembered weakly, because a reset must release and
 * restore them.
 */
#include "render/d3drendererdevice.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <QWidget>

#include "log/halviklogger.h"
#include "platform/process/debug_output.h"
#include "render/d3dtexture.h"
#include "render/matrices.h"
#include "render/nulldevice.h"

using namespace d3d9sw;

namespace render {

namespace {

// Describes Vertex to the device: position, diffuse colour, one pair of texture coordinates. The
// fields of Vertex must keep this order.
constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x142

struct Vertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
// 12 bytes of position, 4 of colour and 8 of texture coordinates. Padding would break the stride
// given to the draw calls.
static_assert(sizeof(Vertex) == 24);

// A failing Direct3D call: nothing reads the text beyond a log.
void Check(HRESULT hr, const char* call) {
    // FAILED is true for error codes only, so success codes other than D3D_OK pass.
    if (FAILED(hr)) throw std::runtime_error(call);
}

Matrix4d Identity() { return MakeFrameMatrix(Vector4d{}, Vector4d{1, 0, 0, 0}, Vector4d{0, 1, 0, 0}); }

// QRect's right and bottom are the last pixel, RECT's lie one past it: a 100x50 rectangle at (10,
// 20) has right 109 and bottom 69 and becomes 110 and 70.
RECT ToRect(const QRect& region) {
    return RECT{region.left(), region.top(), region.right() + 1, region.bottom() + 1};
}

}  // namespace

// Makes no device yet; that waits for Init, which has the window. A null Direct3D object is not an
// error here, as CreateDevice tries again.
D3DRendererDevice::D3DRendererDevice() {
    m_pDirect3D.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    m_matrices[0] = m_matrices[1] = Identity();
    m_savedMatrices[0] = m_savedMatrices[1] = Identity();
}

D3DRendererDevice::~D3DRendererDevice() {
    {
        std::lock_guard lock(m_resourcesMutex);
        m_resources.clear();
    }
    // The target goes before the device that made it, and the device before the Direct3D object.
    m_pTarget.Release();
    m_pDevice.Release();
    m_pDirect3D.Release();
}

HWND D3DRendererDevice::WindowHandle(QWidget* window) {
    if (!window) return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window->effectiveWinId()));
}

bool D3DRendererDevice::IsReady() const { return m_bReady; }

// The copy swap effect is what lets Present take a source and a destination rectangle, and it
// keeps the back buffer's content between frames. The size stays zero, which in windowed mode
// means the window's client area; ResetDevice fills in its own. If the display mode can't be read,
// the whole structure stays zero.
D3DPRESENT_PARAMETERS D3DRendererDevice::BuildPresentParameters(HWND window) const {
    D3DPRESENT_PARAMETERS params;
    std::memset(&params, 0, sizeof(params));
    D3DDISPLAYMODE mode;
    if (m_pDirect3D && SUCCEEDED(m_pDirect3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) {
        params.BackBufferFormat = mode.Format;
        params.SwapEffect = D3DSWAPEFFECT_COPY;
        params.hDeviceWindow = window;
        params.Windowed = 1;
        params.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    return params;
}

// Gives (-1, -1) while there is no device. The surface reference ends with the call, so it can't
// stand in the way of a later Reset.
QSize D3DRendererDevice::BackBufferSize() const {
    if (!m_pDevice) return QSize(-1, -1);
    ComPtr<IDirect3DSurface9> back;
    Check(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), "GetBackBuffer");
    D3DSURFACE_DESC desc;
    Check(back->GetDesc(&desc), "GetDesc");
    return QSize(static_cast<int>(desc.Width), static_cast<int>(desc.Height));
}

// With a device present this resets it, either because it was lost or because Resize asked for a
// larger back buffer, in which case the level is D3D_OK. When the device is still lost, `created`
// and m_bReady keep their values. A failing step throws before m_bReady is set.
void D3DRendererDevice::Init(QWidget* window, const QSize& clientSize, bool& created) {
    const HWND handle = WindowHandle(window);
    if (m_pDevice) {
        const HRESULT level = m_pDevice->TestCooperativeLevel();
        // Still lost: try again on the next pass.
        if (level != D3D_OK && level != D3DERR_DEVICENOTRESET) return;
        ResetDevice(handle, clientSize);
        created = false;
    } else {
        CreateDevice(handle);
        created = true;
    }

    ComPtr<IDirect3DSurface9> back;
    Check(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), "GetBackBuffer");
    D3DSURFACE_DESC desc;
    Check(back->GetDesc(&desc), "GetDesc");
    // Same size, format and multisampling as the back buffer, so CopyToScreen copies one to one
    // and ReadPixels can describe its system memory copy by the back buffer. The target is not
    // lockable.
    Check(m_pDevice->CreateRenderTarget(desc.Width, desc.Height, desc.Format, desc.MultiSampleType,
                                        desc.MultiSampleQuality, 0, m_pTarget.ReleaseAndGetAddressOf(), nullptr),
          "CreateRenderTarget");
    // Creation and reset both put the states back to their defaults, so they are set on each pass.
    // The destination factor serves every blend mode; SetBlendMode changes only the source factor.
    Check(m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), "SetRenderState");
    Check(m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), "SetRenderState");
    // The vertices carry no normals, so lighting has to be off for their own colour to be used.
    Check(m_pDevice->SetRenderState(D3DRS_LIGHTING, 0), "SetRenderState");
    D3DCAPS9 caps;
    Check(m_pDevice->GetDeviceCaps(&caps), "GetDeviceCaps");
    Check(m_pDevice->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, caps.MaxAnisotropy), "SetSamplerState");
    // A new or reset device samples by points; make it match the mode we remember, or the first
    // filtered picture would be drawn unfiltered.
    SetSamplerFilters(m_bSamplerFiltered);
    Check(m_pDevice->SetFVF(kVertexFormat), "SetFVF");
    // Colour comes from the first argument alone, by default the texture, so the vertex colour
    // does not tint a picture. SetBlendMode picks the first alpha argument.
    Check(m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), "SetTextureStageState");
    Check(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), "SetTextureStageState");
    m_bReady = true;
    linuxhost::DebugOutput("Device created");
}

// Reset fails while objects in the default pool exist, so the textures and the target let go of
// theirs first. The strong references in `live` keep each texture alive from release to restore
// and let the callbacks run without m_resourcesMutex.
void D3DRendererDevice::ResetDevice(HWND window, const QSize& clientSize) {
    std::vector<std::shared_ptr<IRestorableResource>> live;
    {
        std::lock_guard lock(m_resourcesMutex);
        m_resources.erase(std::remove_if(m_resources.begin(), m_resources.end(),
                                         [](const std::weak_ptr<IRestorableResource>& r) { return r.expired(); }),
                          m_resources.end());
        for (const auto& weak : m_resources)
            if (auto resource = weak.lock()) live.push_back(std::move(resource));
    }
    for (const auto& resource : live) resource->ReleaseDeviceObjects();
    m_pTarget.Release();
    D3DPRESENT_PARAMETERS params = BuildPresentParameters(window);
    // Must match the calculation in Resize; if the two differed, Resize could find the size wrong
    // again after each reset.
    const QSize size = GrowToCover(BackBufferSize(), clientSize, QSize(256, 256));
    params.BackBufferWidth = static_cast<UINT>(size.width());
    params.BackBufferHeight = static_cast<UINT>(size.height());
    Check(m_pDevice->Reset(&params), "Reset");
    // This only marks the pictures for upload; the textures themselves are made again in their
    // next Bind.
    for (const auto& resource : live) resource->RestoreDeviceObjects();
}

void D3DRendererDevice::CreateDevice(HWND window) {
    if (!m_pDirect3D) m_pDirect3D.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    if (!m_pDirect3D) throw std::runtime_error("Create device error!");
    D3DPRESENT_PARAMETERS params = BuildPresentParameters(window);
    HRESULT hr = m_pDirect3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                           D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                           m_pDevice.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        // CreateDevice may write into the parameters, so the second attempt starts from fresh
        // ones.
        params = BuildPresentParameters(window);
        hr = m_pDirect3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &params, m_pDevice.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr) || !m_pDevice) {
        // Without a device pointer the next Init comes back here and does not try a reset.
        m_pDevice.Release();
        throw std::runtime_error("Create device error!");
    }
    D3DDISPLAYMODE mode;
    Check(m_pDirect3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), "GetAdapterDisplayMode");
    // Asks whether a YV12 texture can be a render target, HAL first and REF only if HAL says no.
    // The textures report the answer through SupportsYuv.
    for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
        const bool supported = SUCCEEDED(m_pDirect3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, type, mode.Format,
                                                                        D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE,
                                                                        D3DFMT_YV12));
        HalvikLog::MainLogger()->Info("IDirectD3D helper format: Usage devtype[%i] adapterFormat[%i] supportedYUV[%i] ",
                                      static_cast<int>(type), static_cast<int>(mode.Format), supported ? 1 : 0);
        if (supported) {
            m_bYuvSupported = true;
            break;
        }
    }
}

// Only clears the flag; the reset itself is left to the next Init. A client size that leaves the
// back buffer size unchanged costs nothing.
void D3DRendererDevice::Resize(const QSize& clientSize) {
    const QSize current = BackBufferSize();
    const QSize wanted = GrowToCover(current, clientSize, QSize(256, 256));
    if (wanted.width() != current.width() || wanted.height() != current.height()) m_bReady = false;
}

// REF is also the answer when there is no device or its capabilities can't be read.
std::string D3DRendererDevice::GetDescription() const {
    D3DCAPS9 caps{};
    const bool hardware = m_pDevice && SUCCEEDED(m_pDevice->GetDeviceCaps(&caps)) && caps.DeviceType == D3DDEVTYPE_HAL;
    return std::string("Direct3D 9.0 ") + (hardware ? "HAL" : "REF") + " renderer.";
}

// Setting a render target resets the device's viewport to the whole target, so SetViewport belongs
// after this call.
void D3DRendererDevice::BeginDraw() {
    Check(m_pDevice->SetRenderTarget(0, m_pTarget.Get()), "SetRenderTarget");
    Check(m_pDevice->BeginScene(), "BeginScene");
}

void D3DRendererDevice::EndDraw() { Check(m_pDevice->EndScene(), "EndScene"); }

// Mode 0 turns blending off. Mode 2 takes alpha from the texture and expects premultiplied colour:
// 64 with alpha 128 over 200 gives 64 + 200 * 127 / 255, about 164. Other modes weight the picture
// by the vertex colour's alpha, so 0x80 there shows it at about half strength.
void D3DRendererDevice::SetBlendMode(int mode) {
    Check(m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, mode != 0), "SetRenderState");
    if (mode == 0) return;
    Check(m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, mode == 2 ? D3DTA_TEXTURE : D3DTA_DIFFUSE),
          "SetTextureStageState");
    Check(m_pDevice->SetRenderState(D3DRS_SRCBLEND, mode == 2 ? D3DBLEND_ONE : D3DBLEND_SRCALPHA), "SetRenderState");
}

// Also replaces the projection with one spanning 0 to width and 0 to height, so later draw
// coordinates are pixels counted from the viewport's corner.
void D3DRendererDevice::SetViewport(const QRect& rect) {
    const D3DVIEWPORT9 viewport{static_cast<DWORD>(rect.left()), static_cast<DWORD>(rect.top()),
                                static_cast<DWORD>(rect.right() - rect.left() + 1),
                                static_cast<DWORD>(rect.bottom() - rect.top() + 1), 0.0f, 1.0f};
    Check(m_pDevice->SetViewport(&viewport), "SetViewport");
    m_viewport = rect;
    LoadMatrix(MakeOrtho(Vector4d{0, 0, -1000, 0}, Vector4d{double(viewport.Width), double(viewport.Height), 2000, 0},
                         true),
               1);
}

// `source` is in texture coordinates, as fractions of the texture. The rotation moves the source
// corners round while the destination stays: 90 gives one turn, so the top left corner shows the
// source's top right, a counterclockwise quarter. -90 gives three turns, and 135 is cut to one.
void D3DRendererDevice::DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) {
    const QPointF corners[4] = {destination.topLeft(), destination.topRight(), destination.bottomRight(),
                                destination.bottomLeft()};
    const QPointF sources[4] = {source.topLeft(), source.topRight(), source.bottomRight(), source.bottomLeft()};
    const int turns = ((rotation / 90) % 4 + 4) % 4;
    Vertex vertices[4];
    for (int i = 0; i < 4; ++i) {
        const QPointF& s = sources[(i + turns) % 4];
        // Pixel centres lie on whole coordinates in Direct3D 9.
        vertices[i] = Vertex{static_cast<float>(corners[i].x() - 0.5), static_cast<float>(corners[i].y() - 0.5), 1.0f,
                             colour, static_cast<float>(s.x()), static_cast<float>(s.y())};
    }
    // The fan makes triangles 0-1-2 and 0-2-3. The vertices come from plain memory, so there is no
    // vertex buffer to restore after a reset.
    Check(m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, vertices, sizeof(Vertex)), "DrawPrimitiveUP");
}

// Takes bytes laid out by PrepareVertices. A strip of n vertices holds n - 2 triangles, so 96
// bytes are 4 vertices and 2 triangles; below 3 the unsigned subtraction would have nothing valid
// to give.
void D3DRendererDevice::DrawTriangleStrip(const uint8_t* vertices, std::size_t bytes) {
    const std::size_t count = bytes / sizeof(Vertex);
    if (count < 3) return;
    Check(m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, static_cast<UINT>(count - 2), vertices, sizeof(Vertex)),
          "DrawPrimitiveUP");
}

// Touches neither the device nor any member. The coordinates are taken as they are, without the
// half pixel shift of DrawRect, and the colour's full alpha keeps the mesh opaque in the modes
// that read it.
void D3DRendererDevice::PrepareVertices(const std::vector<MeshVertex>& mesh, std::vector<uint8_t>& bytes) {
    bytes.resize(mesh.size() * sizeof(Vertex));
    for (std::size_t i = 0; i < mesh.size(); ++i) {
        const Vertex vertex{static_cast<float>(mesh[i].x), static_cast<float>(mesh[i].y), static_cast<float>(mesh[i].z),
                            0xFFFF00FFu, static_cast<float>(mesh[i].u), static_cast<float>(mesh[i].v)};
        std::memcpy(bytes.data() + i * sizeof(Vertex), &vertex, sizeof(Vertex));
    }
}

// Uses the same rectangle on both sides, so nothing is scaled. A failure is only logged and the
// back buffer keeps its older content there.
void D3DRendererDevice::CopyToScreen(const QRect& region) {
    const RECT rect = ToRect(region);
    ComPtr<IDirect3DSurface9> back;
    Check(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), "GetBackBuffer");
    if (FAILED(m_pDevice->StretchRect(m_pTarget.Get(), &rect, back.Get(), &rect, D3DTEXF_NONE)))
        linuxhost::DebugOutput("StretchRect failed");
}

// Any result but D3D_OK sends the device back to Init. False is also returned after a successful
// present if Resize has cleared m_bReady since.
bool D3DRendererDevice::Present(const QRect& region) {
    const RECT rect = ToRect(region);
    if (m_pDevice->Present(&rect, &rect, nullptr, nullptr) != D3D_OK) {
        m_bReady = false;
        return false;
    }
    return m_bReady;
}

// Reads the off-screen target; the back buffer only supplies the size and format that
// GetRenderTargetData needs to match. Leaves `destination` untouched while the device is not
// ready.
void D3DRendererDevice::ReadPixels(const QRect& rect, uint8_t* destination, int stride) {
    if (!m_bReady) return;
    ComPtr<IDirect3DSurface9> back;
    Check(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), "GetBackBuffer");
    D3DSURFACE_DESC desc;
    Check(back->GetDesc(&desc), "GetDesc");
    ComPtr<IDirect3DSurface9> copy;
    Check(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                 copy.ReleaseAndGetAddressOf(), nullptr),
          "CreateOffscreenPlainSurface");
    Check(m_pDevice->GetRenderTargetData(m_pTarget.Get(), copy.Get()), "GetRenderTargetData");
    // Locking an area makes pBits point at its top left pixel, so the copy below starts at (0, 0).
    const RECT area = ToRect(rect);
    D3DLOCKED_RECT locked;
    Check(copy->LockRect(&locked, &area, D3DLOCK_READONLY), "LockRect");
    CopyRect32(static_cast<const uint8_t*>(locked.pBits), locked.Pitch, destination, stride,
               QRect(0, 0, rect.width(), rect.height()), QPoint(0, 0));
    copy->UnlockRect();
}

// The caller owns the texture and the list holds it weakly. The texture gets a plain pointer to
// this device, so it must not be bound once the device is gone.
std::shared_ptr<ITexture> D3DRendererDevice::CreateTexture(const QSize& granularity, bool filtered) {
    auto texture = std::make_shared<D3DTexture>(this, granularity, filtered);
    std::lock_guard lock(m_resourcesMutex);
    m_resources.push_back(texture);
    return texture;
}

// Linear mip filtering goes with the mip chain that Bind creates for filtered textures; the others
// have a single level. The flag changes last, after the device took all three states.
void D3DRendererDevice::SetSamplerFilters(bool filtered) {
    Check(m_pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, filtered ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT),
          "SetSamplerState");
    Check(m_pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, filtered ? D3DTEXF_ANISOTROPIC : D3DTEXF_POINT),
          "SetSamplerState");
    Check(m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, filtered ? D3DTEXF_LINEAR : D3DTEXF_NONE),
          "SetSamplerState");
    m_bSamplerFiltered = filtered;
}

// A null texture, or one of another type, unbinds the stage. Bind takes on `filtered` only when it
// has something to upload, so the sampler follows IsFiltered, asked after Bind, and not the
// argument.
void D3DRendererDevice::SetTexture(std::shared_ptr<ITexture> texture, bool filtered) {
    ComPtr<IDirect3DTexture9> bound;
    if (auto* d3dTexture = dynamic_cast<D3DTexture*>(texture.get())) {
        bound = d3dTexture->Bind(filtered);
        if (d3dTexture->IsFiltered() != m_bSamplerFiltered) SetSamplerFilters(d3dTexture->IsFiltered());
    }
    Check(m_pDevice->SetTexture(0, bound.Get()), "SetTexture");
}

// Keeps a single level: a second call before PopState overwrites the first. Blend mode, texture
// and sampler are not part of it.
void D3DRendererDevice::PushState() {
    m_savedMatrices[0] = m_matrices[0];
    m_savedMatrices[1] = m_matrices[1];
    m_savedViewport = m_viewport;
}

// Sets the viewport directly, because SetViewport would replace the projection just restored.
void D3DRendererDevice::PopState() {
    LoadMatrix(m_savedMatrices[1], 1);
    LoadMatrix(m_savedMatrices[0], 0);
    const QRect& rect = m_savedViewport;
    const D3DVIEWPORT9 viewport{static_cast<DWORD>(rect.left()), static_cast<DWORD>(rect.top()),
                                static_cast<DWORD>(rect.right() - rect.left() + 1),
                                static_cast<DWORD>(rect.bottom() - rect.top() + 1), 0.0f, 1.0f};
    Check(m_pDevice->SetViewport(&viewport), "SetViewport");
    m_viewport = m_savedViewport;
}

// Kind 0 is the view matrix and any other value the projection. Direct3D multiplies row vectors,
// hence the transposed values. Without a device the matrix is only remembered.
void D3DRendererDevice::LoadMatrix(const Matrix4d& matrix, int kind) {
    const std::array<float, 16> values = ToFloatTransposed(matrix);
    D3DMATRIX d3dMatrix;
    std::memcpy(d3dMatrix.m, values.data(), sizeof(d3dMatrix.m));
    if (m_pDevice) Check(m_pDevice->SetTransform(kind == 0 ? D3DTS_VIEW : D3DTS_PROJECTION, &d3dMatrix), "SetTransform");
    m_matrices[kind == 0 ? 0 : 1] = matrix;
}

}  // namespace render
