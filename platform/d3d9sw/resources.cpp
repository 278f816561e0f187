// Surfaces and textures of the software Direct3D 9: their pixels, locks and mipmap chains.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d9sw/objects.h"

namespace d3d9sw::detail {

bool IsRgbFormat(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

// A width x height image is one block of zeroed bytes. For YV12 the luma plane comes first,
// followed by two chroma planes of equal size.
void Image::Allocate(D3DFORMAT imageFormat, int imageWidth, int imageHeight) {
    format = imageFormat;
    width = imageWidth;
    height = imageHeight;
    if (imageFormat == D3DFMT_YV12) {
        // An even pitch keeps the chroma rows at exactly half of it.
        pitch = (imageWidth + 1) & ~1;
        const std::size_t luma = static_cast<std::size_t>(pitch) * imageHeight;
        // Odd heights round up so the last luma row still has chroma. A 5 x 3 image gets pitch 6,
        // 18 luma bytes and two planes of 3 * 2 = 6 bytes, 30 in all.
        const std::size_t chroma = static_cast<std::size_t>(pitch / 2) * ((imageHeight + 1) / 2);
        bytes.Assign(luma + 2 * chroma, 0);
    } else {
        pitch = imageWidth * 4;
        // X8R8G8B8 surfaces read back with an opaque fourth byte.
        bytes.Assign(static_cast<std::size_t>(pitch) * imageHeight, 0);
        if (imageFormat == D3DFMT_X8R8G8B8)
            for (int y = 0; y < imageHeight; ++y) std::fill_n(Row(y), imageWidth, 0xFF000000u);
    }
}

// An external reference counts in both m_external and m_total, an internal one in m_total alone.
// The object is deleted when m_total reaches zero, so internal users can keep it after the last
// external release.
ULONG RefCount::AddExternal() {
    ++m_total;
    return static_cast<ULONG>(++m_external);
}

ULONG RefCount::ReleaseExternal() {
    const long left = --m_external;
    // A release too many is refused as before: the object stays.
    if (left < 0) return 0;
    // Runs before m_total drops, while the object is certain to exist; the delete below may follow
    // at once or much later.
    if (left == 0) OnExternalGone();
    if (--m_total == 0) delete this;
    return static_cast<ULONG>(left);
}

void RefCount::AddInternal() { ++m_total; }

void RefCount::ReleaseInternal() {
    if (--m_total == 0) delete this;
}

namespace {

// A null rectangle means the whole image. Right and bottom are exclusive, so they may equal the
// size, while empty or inverted rectangles are refused.
bool ValidRect(const RECT* rect, int width, int height) {
    if (!rect) return true;
    return rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
           rect->right <= width && rect->bottom <= height;
}

}  // namespace

// Writes rows first to end - 1 of the next smaller level, each texel the rounded mean of a 2 x 2
// block. Rows depend only on the source image, so separate bands can be made at the same time.
void DownsampleRows(const Image& from, Image& to, int first, int end) {
    for (int y = first; y < end; ++y) {
        // The clamp matters when the source is one row high: both pointers then name row 0 and the
        // mean is taken across the width alone.
        const uint32_t* row0 = from.Row(std::min(2 * y, from.height - 1));
        const uint32_t* row1 = from.Row(std::min(2 * y + 1, from.height - 1));
        uint32_t* out = to.Row(y);
        int x = 0;
#if defined(__SSE2__)
        // Two texels at a time while both blocks lie inside the row, a channel to a 16-bit lane.
        const __m128i zero = _mm_setzero_si128();
        // Each step reads source texels 2x to 2x + 3, hence the second condition. Whatever
        // remains, such as a target one texel wide, falls to the scalar loop.
        for (; x + 1 < to.width && 2 * x + 3 < from.width; x += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 2 * x));
            const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            // left holds the column sums of source texels 0 and 1, right those of 2 and 3.
            // Regrouping the halves adds 0 to 1 and 2 to 3, giving one block sum per output texel.
            const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
            // Adding 2 before the shift rounds to nearest, exactly as the scalar loop does, so a
            // texel does not depend on which loop made it.
            const __m128i means = _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(2)), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(means, means));
        }
#endif
        for (; x < to.width; ++x) {
            const int x0 = std::min(2 * x, from.width - 1);
            const int x1 = std::min(2 * x + 1, from.width - 1);
            // Two channels at a time, each in its own 16-bit lane: four bytes sum to at most 1020.
            constexpr uint32_t kLanes = 0x00FF00FFu;
            const uint32_t a = row0[x0], b = row0[x1], c = row1[x0], d = row1[x1];
            // 0x00020002 adds the rounding 2 to both lanes: channel values 1, 2, 2, 2 sum to 7,
            // and (7 + 2) >> 2 gives 2.
            const uint32_t even = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes) + 0x00020002u;
            const uint32_t odd = ((a >> 8) & kLanes) + ((b >> 8) & kLanes) + ((c >> 8) & kLanes) +
                                 ((d >> 8) & kLanes) + 0x00020002u;
            // The shift moves the upper lane's two lowest bits into the top of the lower lane; the
            // mask removes them.
            out[x] = ((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8);
        }
    }
}

namespace {

// One step of the chain, in bands of rows when a pool is given.
void Downsample(const Image& from, Image& to, BandPool* bands) {
    auto rows = [&](int first, int end) { DownsampleRows(from, to, first, end); };
    if (bands)
        bands->Run(to.height, static_cast<std::size_t>(to.width) * 4, rows);
    else
        rows(0, to.height);
}

}  // namespace

SurfaceImpl::SurfaceImpl(std::shared_ptr<DeviceShared> shared, D3DFORMAT format, int width, int height,
                         D3DPOOL pool, DWORD usage, bool lockable)
    : m_shared(std::move(shared)), m_pool(pool), m_usage(usage), m_bLockable(lockable) {
    m_image.Allocate(format, width, height);
    if (m_shared && m_pool == D3DPOOL_DEFAULT) ++m_shared->liveDefaultPool;
}

// A level surface holds no pixels of its own and leaves m_shared unset, so the live default-pool
// count includes the texture once and not its levels.
SurfaceImpl::SurfaceImpl(TextureImpl* container, UINT level) : m_pContainer(container), m_nLevel(level) {
    m_pool = container->Pool();
    m_usage = container->Usage();
    m_bLockable = (m_usage & D3DUSAGE_RENDERTARGET) == 0;
}

SurfaceImpl::~SurfaceImpl() = default;

// References to a level surface are counted on its texture. Holding one level therefore keeps the
// whole texture alive, and the level is destroyed only with the texture that owns it.
RefCount& SurfaceImpl::Container() {
    if (m_pContainer) return *m_pContainer;
    return *this;
}

ULONG SurfaceImpl::AddRef() { return Container().AddExternal(); }
ULONG SurfaceImpl::Release() { return Container().ReleaseExternal(); }

// The count falls when the last external reference goes, even if internal references keep the
// object alive longer.
void SurfaceImpl::OnExternalGone() {
    if (m_shared && m_pool == D3DPOOL_DEFAULT) --m_shared->liveDefaultPool;
}

Image& SurfaceImpl::Pixels() { return m_pContainer ? m_pContainer->Level(m_nLevel) : m_image; }

TextureImpl* SurfaceImpl::ChainStart() const {
    return m_pContainer && m_nLevel == 0 && m_pContainer->MakesItsChain() ? m_pContainer : nullptr;
}

void SurfaceImpl::AddImages(std::vector<const Image*>& images) {
    if (!m_pContainer) {
        images.push_back(&m_image);
        return;
    }
    // A level of a chain is read and written with the levels beside it.
    for (const Image& level : m_pContainer->Levels()) images.push_back(&level);
}

// Only level 0 is the source of a generated chain, so writes to other levels report nothing.
void SurfaceImpl::Touched() {
    if (m_pContainer && m_nLevel == 0) m_pContainer->LevelZeroChanged();
}

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    const Image& image = Pixels();
    *pDesc = D3DSURFACE_DESC{image.format,  D3DRTYPE_SURFACE, m_usage,   m_pool, D3DMULTISAMPLE_NONE, 0,
                             static_cast<UINT>(image.width), static_cast<UINT>(image.height)};
    return D3D_OK;
}

HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    Image& image = Pixels();
    // Refused before the wait below, so a call that fails here does not stall on queued drawing.
    if (!pLockedRect || m_bLocked || !m_bLockable) return D3DERR_INVALIDCALL;
    // Queued drawing still reading or writing these pixels finishes first.
    if (DeviceShared* shared = m_pContainer ? m_pContainer->Shared() : m_shared.get(); shared && shared->queue)
        shared->queue->FinishIfUsing(&image);
    if (!ValidRect(pRect, image.width, image.height)) return D3DERR_INVALIDCALL;
    // Planar surfaces are locked whole.
    if (pRect && image.format == D3DFMT_YV12) return D3DERR_INVALIDCALL;
    const int left = pRect ? pRect->left : 0;
    const int top = pRect ? pRect->top : 0;
    // Must come before data() is read, because the pointer handed out has to belong to the storage
    // as it stands after this call. Read-only locks skip it.
    if ((Flags & D3DLOCK_READONLY) == 0) image.bytes.Own((Flags & D3DLOCK_DISCARD) != 0);
    pLockedRect->Pitch = image.pitch;
    // Four bytes a pixel holds here because YV12 arrives only without a rectangle, with left at 0.
    // In a 16-pixel-wide image, left 3 and top 2 give 2 * 64 + 12 = 140.
    pLockedRect->pBits = image.bytes.data() + static_cast<std::size_t>(top) * image.pitch + left * 4;
    m_bLocked = true;
    m_bWriteLock = (Flags & D3DLOCK_READONLY) == 0;
    return D3D_OK;
}

HRESULT SurfaceImpl::UnlockRect() {
    if (!m_bLocked) return D3DERR_INVALIDCALL;
    m_bLocked = false;
    // Reported at unlock because the caller may write through the pointer until then. A read-only
    // lock leaves the generated levels valid.
    if (m_bWriteLock) Touched();
    return D3D_OK;
}

TextureImpl::TextureImpl(std::shared_ptr<DeviceShared> shared, int width, int height, UINT levels, DWORD usage,
                         D3DFORMAT format, D3DPOOL pool)
    : m_shared(std::move(shared)), m_usage(usage), m_pool(pool) {
    UINT full = 1;
    // Counts levels down to 1 x 1, halving each side but never below 1: 8 x 2, 4 x 1, 2 x 1, 1 x 1
    // makes 4. A request for 0 levels takes them all, and a larger request is cut to that number.
    for (int w = width, h = height; w > 1 || h > 1; w = std::max(w / 2, 1), h = std::max(h / 2, 1)) ++full;
    const UINT count = levels == 0 ? full : std::min(levels, full);
    m_levels.resize(count);
    int w = width, h = height;
    for (UINT level = 0; level < count; ++level) {
        m_levels[level].Allocate(format, w, h);
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    for (UINT level = 0; level < count; ++level) m_surfaces.push_back(std::make_unique<SurfaceImpl>(this, level));
    m_nFreshLevels = m_levels.size();  // all zeros: a chain already
    if (m_shared && m_pool == D3DPOOL_DEFAULT) ++m_shared->liveDefaultPool;
}

TextureImpl::~TextureImpl() = default;

void TextureImpl::OnExternalGone() {
    if (m_shared && m_pool == D3DPOOL_DEFAULT) --m_shared->liveDefaultPool;
}

// A texture that generates its chain shows callers level 0 alone, though m_levels holds the rest.
// The level methods below check against this number, so generated levels cannot be locked or
// fetched through them.
UINT TextureImpl::VisibleLevels() const {
    return (m_usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : static_cast<UINT>(m_levels.size());
}

const std::vector<Image>& TextureImpl::SampledLevels() {
    FreshenLevels(m_levels.size());
    return m_levels;
}

// Brings the first count levels up to date, each from the one above it. With 4 levels, 1 fresh and
// count 3, it makes levels 1 and 2 and leaves 3 stale. m_nFreshLevels must be at least 1 here,
// since the loop reads level - 1.
void TextureImpl::FreshenLevels(std::size_t count) {
    if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP)) return;
    std::lock_guard lock(m_chainMutex);
    count = std::min(count, m_levels.size());
    BandPool* bands = m_shared ? &m_shared->bands : nullptr;
    for (std::size_t level = m_nFreshLevels; level < count; ++level) {
        Downsample(m_levels[level - 1], m_levels[level], bands);
        // Stored after the level's pixels are written, with release order, so a thread that reads
        // the new count with acquire order also sees those pixels.
        m_nFreshLevels.store(level + 1, std::memory_order_release);
    }
}

// Does the work of FreshenLevels entirely on the calling thread, without the band pool. Both take
// the same mutex and advance the same counter, so either can continue where the other stopped.
void TextureImpl::MakeLevels(std::size_t count) {
    if (!(m_usage & D3DUSAGE_AUTOGENMIPMAP)) return;
    std::lock_guard lock(m_chainMutex);
    count = std::min(count, m_levels.size());
    for (std::size_t level = m_nFreshLevels; level < count; ++level) {
        DownsampleRows(m_levels[level - 1], m_levels[level], 0, m_levels[level].height);
        m_nFreshLevels.store(level + 1, std::memory_order_release);
    }
}

HRESULT TextureImpl::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (Level >= VisibleLevels()) return D3DERR_INVALIDCALL;
    HRESULT hr = m_surfaces[Level]->GetDesc(pDesc);
    // The surface describes itself as a surface, so the type is replaced. The check also covers a
    // null pDesc, which GetDesc has already refused.
    if (SUCCEEDED(hr)) pDesc->Type = D3DRTYPE_TEXTURE;
    return hr;
}

HRESULT TextureImpl::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (!ppSurfaceLevel || Level >= VisibleLevels()) return D3DERR_INVALIDCALL;
    // Taken on the texture because the returned surface's Release() is forwarded there; the two
    // balance.
    AddExternal();
    *ppSurfaceLevel = m_surfaces[Level].get();
    return D3D_OK;
}

HRESULT TextureImpl::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (Level >= VisibleLevels()) return D3DERR_INVALIDCALL;
    return m_surfaces[Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT TextureImpl::UnlockRect(UINT Level) {
    if (Level >= VisibleLevels()) return D3DERR_INVALIDCALL;
    return m_surfaces[Level]->UnlockRect();
}

}  // namespace d3d9sw::detail
