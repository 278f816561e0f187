#pragma once
// A picture of the OpenGL device: a staging copy in memory, uploaded when the render thread binds it.
#include <memory>
#include <mutex>
#include <vector>

#include "render/rendererdevice.h"

namespace render {

class OGLRendererDevice;
struct OGLShared;

class OGLTexture : public ITexture {
public:
    OGLTexture(OGLRendererDevice* owner, std::shared_ptr<OGLShared> shared, const QSize& granularity, bool filtered);
    ~OGLTexture() override;
    OGLTexture(const OGLTexture&) = delete;
    OGLTexture& operator=(const OGLTexture&) = delete;

    void ReleaseDeviceObjects() override {}
    void RestoreDeviceObjects() override {}
    void Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) override;
    uint8_t* Lock(const QSize& size, int& pitch, bool planar) override;
    void Unlock() override;
    void ReadPixels(const QRect& rect, uint8_t* destination, int stride) override;
    QRectF GetTextureRect() const override;
    QSize GetPictureSize() const override;
    bool SupportsYuv() const override;

    // Render thread only.
    void Bind(bool filtered);
    // Before a draw of `source` (texture coordinates) into `destination` pixels, turned by
    // `rotation` degrees: makes the mipmaps of the last upload when the draw shrinks the picture.
    void PrepareDraw(const QSizeF& destination, const QRectF& source, int rotation);
    // Makes the framebuffer current with this texture as its colour; false when none could be made.
    bool BindFramebuffer();
    bool IsPlanar() const { return m_bPlanar; }
    bool IsFiltered() const { return m_bFiltered; }
    QSize GetTextureSize() const;
    // The device's frame: a picture of the window's size that has no staging bytes.
    void SizeAsTarget(const QSize& size);
    bool IsSpecified() const { return m_bSpecified; }
    void MarkWhole();

private:
    void Layout(const QSize& size, bool planar, bool withStaging);

    OGLRendererDevice* m_pOwner;
    std::shared_ptr<OGLShared> m_pShared;
    unsigned m_nTarget;
    QSize m_textureSize{-1, -1};
    QSize m_pictureSize{-1, -1};
    QSize m_allocSize{-1, -1};
    QSize m_granularity;
    int m_nPitch = 0;
    std::vector<uint8_t> m_staging;
    QList<QRect> m_dirty;
    mutable std::mutex m_mutex;
    bool m_bSpecified = false;
    unsigned m_names[3] = {0, 0, 0};
    unsigned m_nFramebuffer = 0;
    bool m_bPlanar = false;
    bool m_bFiltered;
    // Mipmaps are made at the first draw that shrinks the picture after an upload, not at every
    // upload: a picture drawn at its size or larger never reads them, and on a software OpenGL
    // each making costs a flush of the frame drawn so far, once per tile and frame.
    bool m_bMipmapsStale = false;
    bool m_bHasMipmaps = false;
};

}  // namespace render
