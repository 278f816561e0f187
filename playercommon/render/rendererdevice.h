#pragma once
// The one graphics device the renderer draws through, and the textures it hands out.
// Pixels crossing this contract are 32-bit B,G,R,A in memory order, rows top-down, explicit stride.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>

class QWidget;

namespace render {

// Row after row; points are column vectors, so a translation lies in the last column.
struct Matrix4d {
    double m[4][4] = {};
};

struct Vector4d {
    double x = 0, y = 0, z = 0, w = 0;
};

// 64 bytes: position (w always 0), texture coordinates, two unused doubles.
struct MeshVertex {
    double x = 0, y = 0, z = 0, w = 0;
    double u = 0, v = 0;
    double unused0 = 0, unused1 = 0;
};
static_assert(sizeof(MeshVertex) == 64);

class IRestorableResource {
public:
    virtual ~IRestorableResource() = default;
    virtual void ReleaseDeviceObjects() = 0;
    virtual void RestoreDeviceObjects() = 0;
};

class IGraphicArea {
public:
    virtual ~IGraphicArea() = default;
    // rects null: the whole picture from (0, 0).
    virtual void Update(const uint8_t* pixels, const QSize& size, int stride, const QList<QRect>* rects) = 0;
};

class ITexture : public IRestorableResource, public IGraphicArea {
public:
    // Null when the texture keeps no picture; the caller then skips writing.
    virtual uint8_t* Lock(const QSize& size, int& pitch, bool planar) = 0;
    virtual void Unlock() = 0;
    virtual void ReadPixels(const QRect& rect, uint8_t* destination, int stride) = 0;
    virtual QRectF GetTextureRect() const = 0;
    virtual QSize GetPictureSize() const = 0;
    virtual bool SupportsYuv() const = 0;
};

class IRendererDevice {
public:
    virtual ~IRendererDevice() = default;
    virtual bool IsReady() const = 0;
    // Throws a standard exception on failure; created tells whether textures must be made anew.
    virtual void Init(QWidget* window, const QSize& clientSize, bool& created) = 0;
    virtual void Resize(const QSize& clientSize) = 0;
    // The drawing thread's last call: lets go of what is bound to that thread (a current GL context).
    virtual void Close() {}
    virtual std::string GetDescription() const = 0;
    virtual void BeginDraw() = 0;
    virtual void EndDraw() = 0;
    // 0 opaque, 1 vertex-colour alpha, 2 premultiplied texture.
    virtual void SetBlendMode(int mode) = 0;
    virtual void SetViewport(const QRect& rect) = 0;
    virtual void DrawRect(const QRectF& destination, const QRectF& source, uint32_t colour, int rotation) = 0;
    virtual void DrawTriangleStrip(const uint8_t* vertices, std::size_t bytes) = 0;
    virtual void PrepareVertices(const std::vector<MeshVertex>& mesh, std::vector<uint8_t>& bytes) = 0;
    virtual void CopyToScreen(const QRect& region) = 0;
    // False: the device was lost or failed and has marked itself not ready.
    virtual bool Present(const QRect& region) = 0;
    virtual void ReadPixels(const QRect& rect, uint8_t* destination, int stride) = 0;
    virtual std::shared_ptr<ITexture> CreateTexture(const QSize& granularity, bool filtered) = 0;
    virtual void SetTexture(std::shared_ptr<ITexture> texture, bool filtered) = 0;
    virtual void PushState() = 0;
    virtual void PopState() = 0;
    // kind 0 view, 1 projection.
    virtual void LoadMatrix(const Matrix4d& matrix, int kind) = 0;
};

}  // namespace render
