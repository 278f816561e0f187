#pragma once
// The objects behind the software Direct3D 9 interfaces. Private to platform/d3d9sw.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/d3d9sw/bands.h"
#include "platform/d3d9sw/d3d9.h"
#include "platform/d3d9sw/queue.h"
#include "platform/memory/stream_copy.h"

namespace d3d9sw::detail {

// The bytes of one image. A whole copy onto an image of the same layout (the upload of a
// filtered picture onto level 0) shares them instead, until either image is written: every
// writer calls Own first, on the thread that writes, before any band starts.
class ImageBytes {
public:
    ImageBytes() : m_bytes(std::make_shared<std::vector<uint8_t>>()) {}
    // Copies of an image are images of their own; only ShareFrom shares.
    ImageBytes(const ImageBytes& other) : m_bytes(std::make_shared<std::vector<uint8_t>>(*other.m_bytes)) {}
    ImageBytes& operator=(const ImageBytes& other) {
        if (this != &other) {
            m_bytes = std::make_shared<std::vector<uint8_t>>(*other.m_bytes);
            m_spare.reset();
        }
        return *this;
    }
    ImageBytes(ImageBytes&&) noexcept = default;
    ImageBytes& operator=(ImageBytes&&) noexcept = default;
    ~ImageBytes() = default;
    // `count` bytes of `value`, its own.
    void Assign(std::size_t count, uint8_t value) {
        m_bytes = std::make_shared<std::vector<uint8_t>>(count, value);
        m_spare.reset();
    }
    std::size_t size() const { return m_bytes->size(); }
    uint8_t* data() { return m_bytes->data(); }
    const uint8_t* data() const { return m_bytes->data(); }
    uint8_t& operator[](std::size_t index) { return (*m_bytes)[index]; }
    const uint8_t& operator[](std::size_t index) const { return (*m_bytes)[index]; }
    bool Shared() const { return m_bytes.use_count() > 1; }
    // Before the image is written: bytes of its own again. With `discard` the old pixels need not
    // survive, so the bytes it gave up when it was last shared serve when nothing else holds them.
    void Own(bool discard) {
        if (!Shared()) return;
        if (discard && m_spare && m_spare.use_count() == 1 && m_spare->size() == m_bytes->size()) {
            m_bytes = std::move(m_spare);
            m_spare.reset();
            return;
        }
        m_bytes = std::make_shared<std::vector<uint8_t>>(*m_bytes);
    }
    // Takes `source`'s bytes, and gives it its own to reuse at its next discarding write.
    void ShareFrom(ImageBytes& source) {
        if (m_bytes == source.m_bytes) return;
        source.m_spare = std::move(m_bytes);
        m_bytes = source.m_bytes;
    }
    // A copy of `source`'s bytes, of its own.
    void CopyFrom(const ImageBytes& source) {
        Own(true);
        *m_bytes = *source.m_bytes;
    }

private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
    std::shared_ptr<std::vector<uint8_t>> m_spare;
};

// Pixels of one surface. A8R8G8B8 and X8R8G8B8: 4 bytes (B, G, R, A) a pixel. YV12: the luma
// plane, then V and then U, each of half the pitch and (height + 1) / 2 rows.
struct Image {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    int width = 0;
    int height = 0;
    int pitch = 0;
    ImageBytes bytes;

    void Allocate(D3DFORMAT imageFormat, int imageWidth, int imageHeight);
    uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(bytes.data() + static_cast<std::size_t>(y) * pitch); }
    const uint32_t* Row(int y) const {
        return reinterpret_cast<const uint32_t*>(bytes.data() + static_cast<std::size_t>(y) * pitch);
    }
};

bool IsRgbFormat(D3DFORMAT format);

// Rows [first, end) of the next level of a box-filtered mipmap chain: each texel the rounded mean
// of a 2 x 2 block of `from` (the block is clamped at an odd edge).
void DownsampleRows(const Image& from, Image& to, int first, int end);

// A row of pixels copied past the caches, for pixels nothing reads again soon; StreamFence()
// orders such rows before whatever hands them to another thread.
inline void StreamRow(uint32_t* out, const uint32_t* in, int count) {
    linuxhost::StreamBytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<const uint8_t*>(in),
                           static_cast<std::size_t>(count) * 4);
}
using linuxhost::StreamFence;

// What every resource of one device shares with it: the count of application references to
// resources in the default pool, which Reset requires to be zero, and the threads that draw.
struct DeviceShared {
    // bands > 0 splits every call into that many bands, however small (for tests); 0 lets the
    // size of each call decide.
    explicit DeviceShared(int drawingBands)
        : bands(drawingBands > 0 ? drawingBands : 0, drawingBands > 0 ? 1 : 16384, drawingBands > 0 ? 1 : 4) {
        // With a single thread every call draws on its caller's thread.
        if (bands.Threads() > 1) queue = std::make_unique<DrawQueue>();
    }
    std::atomic<int> liveDefaultPool{0};
    BandPool bands;
    // Gone before the bands it draws with; null when every call draws where it is made.
    std::unique_ptr<DrawQueue> queue;
};

// Application references (AddRef/Release) and the device's own references (bindings) are
// counted apart, so a bound but released resource does not block Reset, as on Windows.
class RefCount {
public:
    virtual ~RefCount() = default;
    ULONG AddExternal();
    ULONG ReleaseExternal();
    void AddInternal();
    void ReleaseInternal();

protected:
    // Called when the application reference count drops to zero.
    virtual void OnExternalGone() {}

private:
    std::atomic<long> m_external{1};
    // External and internal references together: the one that takes it to zero deletes, even
    // when the device's queue drops its reference on its own thread.
    std::atomic<long> m_total{1};
};

class TextureImpl;

class SurfaceImpl final : public IDirect3DSurface9, public RefCount {
public:
    // A standalone surface (render target, back buffer, off-screen plain surface).
    SurfaceImpl(std::shared_ptr<DeviceShared> shared, D3DFORMAT format, int width, int height, D3DPOOL pool,
                DWORD usage, bool lockable);
    // Level `level` of a texture: its counts are the container's.
    SurfaceImpl(TextureImpl* container, UINT level);
    ~SurfaceImpl() override;

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;

    Image& Pixels();
    // Level 0 of an automatic mipmap chain was written.
    void Touched();
    bool IsLockable() const { return m_bLockable; }
    bool IsLocked() const { return m_bLocked; }
    D3DPOOL Pool() const { return m_pool; }
    DWORD Usage() const { return m_usage; }
    void AddBinding() { Container().AddInternal(); }
    void DropBinding() { Container().ReleaseInternal(); }
    // The texture whose level 0 this surface is when that texture makes its own chain.
    TextureImpl* ChainStart() const;
    // Every image whose pixels a draw into or a copy from or to this surface may touch.
    void AddImages(std::vector<const Image*>& images);

protected:
    void OnExternalGone() override;

private:
    RefCount& Container();
    std::shared_ptr<DeviceShared> m_shared;
    TextureImpl* m_pContainer = nullptr;
    UINT m_nLevel = 0;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    DWORD m_usage = 0;
    bool m_bLockable = true;
    bool m_bLocked = false;
    bool m_bWriteLock = false;
    Image m_image;
};

class TextureImpl final : public IDirect3DTexture9, public RefCount {
public:
    TextureImpl(std::shared_ptr<DeviceShared> shared, int width, int height, UINT levels, DWORD usage,
                D3DFORMAT format, D3DPOOL pool);
    ~TextureImpl() override;

    ULONG AddRef() override { return AddExternal(); }
    ULONG Release() override { return ReleaseExternal(); }
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;

    // The levels the application can reach (1 with an automatic chain).
    UINT VisibleLevels() const;
    // The chain the sampler reads, brought up to date after level 0 changed.
    const std::vector<Image>& SampledLevels();
    // The chain as it stands: levels of an automatic chain past those brought up to date may be
    // stale.
    const std::vector<Image>& Levels() const { return m_levels; }
    // Brings the first `count` levels up to date in bands: a draw that reads only a few levels of
    // a minified picture need not build the rest of the chain. Not while rows are being drawn.
    void FreshenLevels(std::size_t count);
    // Brings levels up to `index` up to date from any thread drawing rows, on that thread.
    void EnsureLevel(std::size_t index) {
        if (index >= m_nFreshLevels.load(std::memory_order_acquire)) MakeLevels(index + 1);
    }
    Image& Level(UINT level) { return m_levels[level]; }
    void LevelZeroChanged() { m_nFreshLevels = 1; }
    // Level 0 and the levels after it up to `count` were written together.
    void LevelsWritten(std::size_t count) { m_nFreshLevels = std::min(count, m_levels.size()); }
    // True when level 0 is the start of a chain the texture makes itself.
    bool MakesItsChain() const { return (m_usage & D3DUSAGE_AUTOGENMIPMAP) && m_levels.size() > 1; }
    DWORD Usage() const { return m_usage; }
    D3DPOOL Pool() const { return m_pool; }
    void AddBinding() { AddInternal(); }
    void DropBinding() { ReleaseInternal(); }
    DeviceShared* Shared() const { return m_shared.get(); }

protected:
    void OnExternalGone() override;

private:
    std::shared_ptr<DeviceShared> m_shared;
    DWORD m_usage;
    D3DPOOL m_pool;
    std::vector<Image> m_levels;
    std::vector<std::unique_ptr<SurfaceImpl>> m_surfaces;
    void MakeLevels(std::size_t count);

    // Levels [0, m_nFreshLevels) are up to date; kept only for an automatic chain.
    std::atomic<std::size_t> m_nFreshLevels{0};
    std::mutex m_chainMutex;  // one thread makes the missing levels
};

}  // namespace d3d9sw::detail
