#pragma once
// What one fisheye or panomorph channel needs to be shown dewarped: the lens, where its circle lies
// in the picture, and one triangle-strip mesh per view (0 PTZ, 1 perimeter) in the device's vertex
// format, plus the PTZ view's projection and the mouse-to-view-angle mapping.
//
// Locking: the settings are written on the GUI thread and read by the render thread while it
// draws. Every member function that writes, and every reader on the render thread, runs under the
// renderer's m_mutex; the writers take a RendererLockHeld to say so at the call site.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include <QPointF>
#include <QRect>
#include <QRectF>

#include "render/dewarpview.h"
#include "render/rendererdevice.h"

class QImage;
struct Vertex3D;

namespace render {

struct Quaternion {
    double x = 0, y = 0, z = 0, w = 0;
};

struct ViewParams {
    double m_fovX = 0, m_fovY = 0;
    double m_tanX = 0, m_tanY = 0;
    double m_pan = 0, m_tilt = 0;
    double m_eye = 0;
};

// The lens circle of the camera settings: x, y, width, height as fractions of the picture.
struct LensCircle {
    double x = 0, y = 0, w = 0, h = 0;
};

class Dewarper final : public DewarpView {
public:
    enum View { kPtzView = 0, kPerimeterView = 1 };
    enum Mount { kCeiling = 0, kWall = 1, kFloor = 2 };

    Dewarper() = default;

    // The controller's write of the camera settings; the next draw rebuilds the meshes.
    void SetSettings(const RendererLockHeld&, int lens, int pos, const LensCircle& circle);
    // Circle and both meshes for the picture (32-bit RGB), on the render thread. textureRect is
    // the part of the texture the picture fills (ITexture::GetTextureRect): the device bytes carry
    // texture coordinates scaled into it, so a padded texture is sampled inside the picture.
    void Update(const RendererLockHeld&, const QImage& picture, IRendererDevice& device,
                const QRectF& textureRect) override;
    void Update(const RendererLockHeld& held, const QImage& picture, IRendererDevice& device) {
        Update(held, picture, device, QRectF(0, 0, 1, 1));
    }
    // The texture part the device bytes were made for.
    QRectF BytesTextureRect() const override { return m_bytesTextureRect; }

    int Lens() const override { return m_nLens; }
    int Position() const { return m_nPos; }
    int MountPosition() const override { return m_nPos; }
    bool NeedsUpdate() const override { return m_bNeedsUpdate; }
    QPointF Centre() const { return QPointF(m_centre[0], m_centre[1]); }
    QPointF Radius() const { return QPointF(m_radius[0], m_radius[1]); }
    const std::vector<MeshVertex>& Mesh(int view) const { return m_meshes[view == kPerimeterView ? 1 : 0]; }
    const std::vector<uint8_t>& VertexBytes(int view) const override { return m_vertexBytes[view == kPerimeterView ? 1 : 0]; }

    Matrix4d ViewMatrix(const QRect& tile, const QRectF& view) const override;
    QRectF ClampView(const QRect& tile, const QRectF& view) const override;
    QPointF ViewAnglesAt(const QPointF& point, const QRect& tile, const QRectF& view, double weight) const override;

    // The model names of the panomorph lenses, Lens 3 onwards; null for any other lens.
    static const char* PanomorphLensName(int lens);

    // The builders, public for the tests: each appends to mesh.
    void BuildSphere(std::vector<MeshVertex>& mesh) const;
    void BuildWallPanorama(std::vector<MeshVertex>& mesh) const;
    void BuildPanorama360(std::vector<MeshVertex>& mesh, double sign) const;
    bool BuildPanomorphMeshes(const QImage& picture);

private:
    void BrightnessScan(const QImage& picture);
    bool Calibrate(const QImage& picture);
    static void AppendVertices(std::vector<MeshVertex>& mesh, const Vertex3D* vertices, int vertexCount,
                               const unsigned int* indices, int indexCount, const QImage& picture);

    int m_nLens = 0;
    int m_nPos = 0;
    std::array<double, 4> m_circle{};
    std::array<double, 2> m_centre{0.5, 0.5};
    std::array<double, 2> m_radius{0.5, 0.5};
    std::array<std::vector<MeshVertex>, 2> m_meshes;
    std::array<std::vector<uint8_t>, 2> m_vertexBytes;
    bool m_bNeedsUpdate = true;
    QRectF m_bytesTextureRect{0, 0, 1, 1};
};

Quaternion AxisAngleQuaternion(const Vector4d& axis, double angle);
Quaternion MultiplyQuaternions(const Quaternion& a, const Quaternion& b);
Matrix4d MultiplyMatrices(const Matrix4d& a, const Matrix4d& b);
ViewParams ComputeViewParams(const QRect& tile, const QRectF& view);
// The point's horizontal and vertical view coordinates; a blends the spherical angles (0) with
// the flat ones (1).
std::array<double, 2> ViewAnglesAt(const QPointF& point, const QRect& tile, const QRectF& view, double a);

}  // namespace render
