#pragma once
// A picture of the Direct3D device: a staging copy in memory, uploaded when the render thread
// binds it. Planar and filtered pictures go through one surface copy, so that the colour
// conversion and the mipmaps are the adapter's work.
#include <mutex>
#include <vector>

#include "platform/d3d9sw/d3d9.h"
#include "render/rendererdevice.h"

namespace render {

class D3DRendererDevice;

class D3DTexture : public ITexture {
public:
    D3DTexture(D3DRendererDevice* owner, const QSize& granularity, bool filtered);
    ~D3DTexture() override;
    D3DTexture(const D3DTexture&) = delete;
    D3DTexture& operator=(const D3DTexture&) = delete;

    void ReleaseDeviceObjects() override;
    void RestoreDeviceObjects() override;
    void Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) override;
    uint8_t* Lock(const QSize& size, int& pitch, bool planar) override;
    void Unlock() override;
    void ReadPixels(const QRect& rect, uint8_t* destination, int stride) override;
    QRectF GetTextureRect() const override;
    QSize GetPictureSize() const override;
    bool SupportsYuv() const override;

    // Uploads the pending rectangles (render thread) and gives the Direct3D texture, or null.
    d3d9sw::ComPtr<d3d9sw::IDirect3DTexture9> Bind(bool filtered);
    bool IsFiltered() const;
    QSize GetTextureSize() const;

private:
    void Upload();

    D3DRendererDevice* m_pOwner;
    d3d9sw::ComPtr<d3d9sw::IDirect3DTexture9> m_pTexture;
    d3d9sw::ComPtr<d3d9sw::IDirect3DSurface9> m_pSurface;
    QSize m_textureSize{-1, -1};
    QSize m_allocSize{-1, -1};
    QSize m_pictureSize{-1, -1};
    QSize m_granularity;
    int m_nPitch = 0;
    std::vector<uint8_t> m_staging;
    QList<QRect> m_dirty;
    mutable std::mutex m_mutex;
    bool m_bPlanar = false;
    bool m_bFiltered;
    // The kind of picture the Direct3D objects were made for.
    bool m_bTexturePlanar = false;
};

}  // namespace render
