#pragma once
// The device that draws nothing and keeps no pictures: the window-less road runs the renderer on it.
#include "render/rendererdevice.h"

namespace render {

class NullTexture : public ITexture {
public:
    void ReleaseDeviceObjects() override {}
    void RestoreDeviceObjects() override {}
    void Update(const uint8_t*, const QSize&, int, const QList<QRect>*) override {}
    uint8_t* Lock(const QSize&, int&, bool) override { return nullptr; }
    void Unlock() override {}
    void ReadPixels(const QRect&, uint8_t*, int) override {}
    QRectF GetTextureRect() const override { return QRectF(0, 0, 0, 0); }
    QSize GetPictureSize() const override { return QSize(-1, -1); }
    bool SupportsYuv() const override { return false; }
};

class NullRendererDevice : public IRendererDevice {
public:
    bool IsReady() const override { return m_bReady; }
    void Init(QWidget* window, const QSize& clientSize, bool& created) override;
    void Resize(const QSize&) override {}
    std::string GetDescription() const override { return {}; }
    void BeginDraw() override {}
    void EndDraw() override {}
    void SetBlendMode(int) override {}
    void SetViewport(const QRect&) override {}
    void DrawRect(const QRectF&, const QRectF&, uint32_t, int) override {}
    void DrawTriangleStrip(const uint8_t*, std::size_t) override {}
    void PrepareVertices(const std::vector<MeshVertex>&, std::vector<uint8_t>&) override {}
    void CopyToScreen(const QRect&) override {}
    bool Present(const QRect&) override { return true; }
    void ReadPixels(const QRect&, uint8_t*, int) override {}
    std::shared_ptr<ITexture> CreateTexture(const QSize& granularity, bool filtered) override;
    void SetTexture(std::shared_ptr<ITexture> texture, bool filtered) override;
    void PushState() override {}
    void PopState() override {}
    void LoadMatrix(const Matrix4d&, int) override {}

private:
    bool m_bReady = false;
};

// Copies rect (inclusive corners) of 4-byte pixels to destination with its top-left at point.
void CopyRect32(const uint8_t* source, int sourceStride, uint8_t* destination, int destinationStride,
                const QRect& rect, const QPoint& point);
// A 4:2:0 picture (Y, V, U planes with their pitches) into one buffer holding the three planes one
// after another: luma rows of destinationPitch bytes, destinationRows of them, then the chroma
// planes at half pitch and half rows. A null plane fills with 128; a smaller destination size
// takes every a-th byte of every b-th row (whole factors, no filtering).
void CopyPlanes(const uint8_t* const planes[3], const int pitches[3], const QSize& sourceSize, uint8_t* destination,
                int destinationPitch, int destinationRows, const QSize& destinationSize);
// current when wanted fits in both dimensions; else each dimension the larger of the two, rounded
// up to a multiple of step (both dimensions, also the one that fitted).
QSize GrowToCover(const QSize& current, const QSize& wanted, const QSize& step);

}  // namespace render
