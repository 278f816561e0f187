/*
 * Keeps a picture in system memory and moves it into a Direct3D texture when it is bound. Writers
 * fill m_staging through Lock and Unlock or through Update, which leave the changed rectangles in
 * m_dirty; Bind then creates whatever objects the picture needs, uploads and empties the list.
 * Planar and filtered pictures travel through an upload surface, plain 32-bit ones straight into
 * the texture. Since m_staging outlives the device objects, a reset needs only a new upload.
 * m_mutex guards the state the two sides share.
 */
#include "render/d3dtexture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "log/halviklogger.h"
#include "render/d3drendererdevice.h"
#include "render/nulldevice.h"

using namespace d3d9sw;

namespace render {

namespace {

// The largest picture a texture takes: the device's texture limit.
constexpr int kMaxPictureSide = 16384;

void Check(HRESULT hr, const char* call) {
    if (FAILED(hr)) throw std::runtime_error(call);
}

RECT ToRect(const QRect& rect) { return RECT{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1}; }

// A picture of odd width or height has one chroma column or row more than the half-size planes
// carry; it repeats its neighbour, so the last pixels get their own colour and not stale bytes.
void RepeatLastChroma(uint8_t* planes, int pitch, int rows, const QSize& size) {
    // For a 5x3 picture with pitch 8 and 4 rows, the chroma planes have pitch 4 and 2 rows, and 2
    // columns and 1 row of them are filled. Column 2 then repeats column 1, and row 1 repeats row
    // 0.
    const int chromaPitch = (pitch + 1) / 2;
    const int chromaRows = (rows + 1) / 2;
    const int half = size.width() / 2, halfRows = size.height() / 2;
    uint8_t* plane = planes + static_cast<std::ptrdiff_t>(pitch) * rows;
    for (int k = 0; k < 2; ++k, plane += static_cast<std::ptrdiff_t>(chromaPitch) * chromaRows) {
        if (size.width() % 2 && half > 0 && half < chromaPitch)
            for (int r = 0; r < halfRows; ++r) plane[r * chromaPitch + half] = plane[r * chromaPitch + half - 1];
        // Runs after the column step, so the copied row already includes the repeated corner
        // pixel.
        if (size.height() % 2 && halfRows > 0 && halfRows < chromaRows)
            std::memcpy(plane + halfRows * chromaPitch, plane + (halfRows - 1) * chromaPitch,
                        static_cast<std::size_t>(std::min((size.width() + 1) / 2, chromaPitch)));
    }
}

}  // namespace

// Creates no device objects, so a texture can be built before there is a device.
D3DTexture::D3DTexture(D3DRendererDevice* owner, const QSize& granularity, bool filtered)
    : m_pOwner(owner), m_granularity(granularity), m_bFiltered(filtered) {}

D3DTexture::~D3DTexture() {
    m_pSurface.Release();
    m_pTexture.Release();
}

// The staging copy and its sizes stay. Resetting the texture size and kind makes the next upload
// create new objects.
void D3DTexture::ReleaseDeviceObjects() {
    std::lock_guard lock(m_mutex);
    m_pTexture.Release();
    m_pSurface.Release();
    m_textureSize = QSize(-1, -1);
    m_bTexturePlanar = false;
}

// Unlock takes m_mutex itself, so the check has its own scope. A texture that never held a picture
// has nothing to mark.
void D3DTexture::RestoreDeviceObjects() {
    bool hasPicture;
    {
        std::lock_guard lock(m_mutex);
        hasPicture = !m_staging.empty();
    }
    if (hasPicture) Unlock();
}

// Returns the staging buffer for a picture of `size`, or null for a refused size, which leaves the
// former picture in place. The pointer holds until a later Lock has to enlarge the buffer. An
// allocation of 1024x576 needs 884736 bytes and pitch 1024 when planar, 2359296 bytes and pitch
// 4096 when 32-bit.
uint8_t* D3DTexture::Lock(const QSize& size, int& pitch, bool planar) {
    if (size.width() < 1 || size.height() < 1 || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide) {
        HalvikLog::MainLogger()->Warning("Picture of %dx%d refused by the Direct3D texture", size.width(),
                                         size.height());
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    m_pictureSize = size;
    const QSize alloc = GrowToCover(m_allocSize, size, m_granularity);
    if (alloc != m_allocSize || planar != m_bPlanar) {
        m_allocSize = alloc;
        const std::size_t luma = static_cast<std::size_t>(alloc.width()) * alloc.height();
        const std::size_t needed = planar ? luma * 3 / 2 : luma * 4;
        if (m_staging.size() < needed) m_staging.resize(needed);
        m_nPitch = planar ? alloc.width() : alloc.width() * 4;
        m_bPlanar = planar;
    }
    pitch = m_nPitch;
    return m_staging.data();
}

// Replaces the list with one rectangle for the whole picture. The planar upload relies on this, as
// it takes the picture's size from the first entry.
void D3DTexture::Unlock() {
    std::lock_guard lock(m_mutex);
    m_dirty.clear();
    m_dirty.append(QRect(QPoint(0, 0), m_pictureSize));
}

void D3DTexture::Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) {
    int pitch = 0;
    uint8_t* staging = Lock(size, pitch, false);
    if (!staging) return;
    const QRect whole(QPoint(0, 0), size);
    if (rects) {
        // Only the part inside the picture is copied; the rectangle goes to the dirty list as
        // given, and the upload skips one that reaches beyond the texture.
        for (const QRect& rect : *rects) {
            const QRect inside = rect.intersected(whole);
            if (!inside.isEmpty()) CopyRect32(pixels, stride, staging, pitch, inside, inside.topLeft());
        }
    } else {
        CopyRect32(pixels, stride, staging, pitch, whole, QPoint(0, 0));
    }
    // The rectangles are listed only after their pixels are in place. Partial ones join those
    // still waiting, while a whole picture replaces them.
    std::lock_guard lock(m_mutex);
    if (rects)
        m_dirty.append(*rects);
    else
        m_dirty = QList<QRect>{whole};
}

// Uploads what is waiting and returns the texture, which is null if nothing was ever uploaded.
// Without waiting changes `filtered` has no effect and the former mode stays. It uses the device,
// so it belongs on the render thread.
ComPtr<IDirect3DTexture9> D3DTexture::Bind(bool filtered) {
    std::lock_guard lock(m_mutex);
    if (!m_dirty.isEmpty()) {
        const bool previous = m_bFiltered;
        m_bFiltered = filtered;
        try {
            // A picture that changed between planar and RGB32 needs objects of the other kind too:
            // a planar copy must never land in a 32-bit upload surface.
            if (!m_pTexture || m_textureSize != m_allocSize || filtered != previous ||
                m_bPlanar != m_bTexturePlanar) {
                IDirect3DDevice9* device = m_pOwner->GetDevice();
                if (!device) throw std::runtime_error("no device");
                // A filtered texture needs its mip chain generated, and both it and a planar one
                // are filled by StretchRect, which writes only to render targets. A plain one is
                // locked directly, which a default pool texture allows only when dynamic.
                const DWORD usage = filtered    ? D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET
                                    : m_bPlanar ? D3DUSAGE_RENDERTARGET
                                                : D3DUSAGE_DYNAMIC;
                Check(device->CreateTexture(static_cast<UINT>(m_allocSize.width()),
                                            static_cast<UINT>(m_allocSize.height()), filtered ? 0 : 1, usage,
                                            D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, m_pTexture.ReleaseAndGetAddressOf(),
                                            nullptr),
                      "CreateTexture");
                m_textureSize = m_allocSize;
                m_bTexturePlanar = m_bPlanar;
                // An existing surface is replaced too, since it still has the former size or
                // format.
                if (m_pSurface || m_bPlanar || filtered) {
                    m_pSurface.Release();
                    Check(device->CreateOffscreenPlainSurface(
                              static_cast<UINT>(m_allocSize.width()), static_cast<UINT>(m_allocSize.height()),
                              m_bPlanar ? D3DFMT_YV12 : D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                              m_pSurface.ReleaseAndGetAddressOf(), nullptr),
                          "CreateOffscreenPlainSurface");
                }
            }
            Upload();
        } catch (...) {
            // A picture that fails is dropped, so the next Bind does not run into the same error
            // again.
            m_dirty.clear();
            throw;
        }
        m_dirty.clear();
    }
    return m_pTexture;
}

// Expects m_mutex to be held and the objects to fit the picture, both of which Bind sees to.
void D3DTexture::Upload() {
    if (m_bPlanar || m_bFiltered) {
        const QRect first = m_dirty.front();
        D3DLOCKED_RECT locked;
        Check(m_pSurface->LockRect(&locked, nullptr, D3DLOCK_DISCARD), "LockRect");
        try {
            auto* bits = static_cast<uint8_t*>(locked.pBits);
            if (m_bPlanar) {
                // The planes lie close together by picture height, not by allocated height: pitch
                // 1024 and height 576 put the chroma planes at 589824 and 737280. They are passed
                // on in this order, so the writer must already store them as YV12 does, V before
                // U.
                const std::size_t h = static_cast<std::size_t>(first.height());
                const uint8_t* const planes[3] = {m_staging.data(), m_staging.data() + m_nPitch * h,
                                                  m_staging.data() + m_nPitch * h * 5 / 4};
                const int pitches[3] = {m_nPitch, m_nPitch / 2, m_nPitch / 2};
                // Source and target are equal, so no pixels are left out. The row count is the
                // texture's, which places the chroma planes where the surface expects them.
                CopyPlanes(planes, pitches, first.size(), bits, locked.Pitch, m_textureSize.height(), first.size());
                RepeatLastChroma(bits, locked.Pitch, m_textureSize.height(), first.size());
            } else {
                CopyRect32(m_staging.data(), m_nPitch, bits, locked.Pitch, first, QPoint(0, 0));
            }
        } catch (...) {
            // Without this the surface would stay locked after a failed copy and the next upload
            // could not lock it.
            m_pSurface->UnlockRect();
            throw;
        }
        Check(m_pSurface->UnlockRect(), "UnlockRect");
        ComPtr<IDirect3DSurface9> level;
        Check(m_pTexture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), "GetSurfaceLevel");
        // Turns YV12 into the texture's 32-bit format; for a filtered texture, writing level 0 is
        // also what the generated mip levels are built from.
        Check(m_pOwner->GetDevice()->StretchRect(m_pSurface.Get(), nullptr, level.Get(), nullptr, D3DTEXF_POINT),
              "StretchRect");
        return;
    }
    for (const QRect& rect : m_dirty) {
        // Only rectangles inside the texture; one reaching its edge or beyond is skipped.
        if (rect.left() < 0 || rect.top() < 0 || rect.right() >= m_textureSize.width() ||
            rect.bottom() >= m_textureSize.height())
            continue;
        const RECT area = ToRect(rect);
        D3DLOCKED_RECT locked;
        Check(m_pTexture->LockRect(0, &locked, &area, 0), "LockRect");
        // pBits already points at the rectangle's corner, so the offset applies to the staging
        // side only.
        CopyRect32(m_staging.data(), m_nPitch, static_cast<uint8_t*>(locked.pBits), locked.Pitch, rect, QPoint(0, 0));
        Check(m_pTexture->UnlockRect(0), "UnlockRect");
    }
}

// Binding first brings waiting changes into the texture, with the current filter mode so that
// nothing else changes. Bind takes m_mutex itself, so the lock comes after it.
void D3DTexture::ReadPixels(const QRect& rect, uint8_t* destination, int stride) {
    ComPtr<IDirect3DTexture9> texture = Bind(m_bFiltered);
    std::lock_guard lock(m_mutex);
    if (!texture) return;
    if (!m_bPlanar && !m_bFiltered) {
        const RECT area = ToRect(rect);
        D3DLOCKED_RECT locked;
        Check(m_pTexture->LockRect(0, &locked, &area, D3DLOCK_READONLY), "LockRect");
        CopyRect32(static_cast<const uint8_t*>(locked.pBits), locked.Pitch, destination, stride,
                   QRect(0, 0, rect.width(), rect.height()), QPoint(0, 0));
        Check(m_pTexture->UnlockRect(0), "UnlockRect");
        return;
    }
    // These textures can't be locked, so the upload surface is copied into a 32-bit one, which
    // also converts YV12.
    IDirect3DDevice9* device = m_pOwner->GetDevice();
    ComPtr<IDirect3DSurface9> copy;
    Check(device->CreateOffscreenPlainSurface(static_cast<UINT>(m_textureSize.width()),
                                              static_cast<UINT>(m_textureSize.height()), D3DFMT_A8R8G8B8,
                                              D3DPOOL_DEFAULT, copy.ReleaseAndGetAddressOf(), nullptr),
          "CreateOffscreenPlainSurface");
    Check(device->StretchRect(m_pSurface.Get(), nullptr, copy.Get(), nullptr, D3DTEXF_POINT), "StretchRect");
    D3DLOCKED_RECT locked;
    Check(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), "LockRect");
    // The whole surface is locked here, so `rect` selects the source pixels, unlike the branch
    // above.
    CopyRect32(static_cast<const uint8_t*>(locked.pBits), locked.Pitch, destination, stride, rect, QPoint(0, 0));
    copy->UnlockRect();
}

// The part of the texture the picture fills, in the fractions DrawRect takes as its source:
// 1920x1080 in an allocation of 2048x1280 gives 0.9375 by 0.84375. Both sizes come from Lock.
QRectF D3DTexture::GetTextureRect() const {
    std::lock_guard lock(m_mutex);
    return QRectF(0, 0, double(m_pictureSize.width()) / m_allocSize.width(),
                  double(m_pictureSize.height()) / m_allocSize.height());
}

QSize D3DTexture::GetPictureSize() const {
    std::lock_guard lock(m_mutex);
    return m_pictureSize;
}

bool D3DTexture::SupportsYuv() const { return m_pOwner->IsYuvSupported(); }

// The mode of the last upload, or the constructor's value before the first one.
bool D3DTexture::IsFiltered() const {
    std::lock_guard lock(m_mutex);
    return m_bFiltered;
}

// The size of the texture that exists now. It can differ from the allocated size between Lock and
// Bind, and is (-1, -1) after a release.
QSize D3DTexture::GetTextureSize() const {
    std::lock_guard lock(m_mutex);
    return m_textureSize;
}

}  // namespace render
