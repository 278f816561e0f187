/*
 * Turns a fisheye picture into textured triangle strips and works out how a tile looks at them.
 * SetSettings stores the lens, mount and circle and raises a flag; the next Update settles the
 * circle in fractions of the picture, fills one mesh for the PTZ view and one for the panorama,
 * and has the device turn both into vertex bytes. The sphere built here is a unit hemisphere
 * around the lens axis, -z. ViewMatrix, ClampView and ViewAnglesAt all start from
 * ComputeViewParams, so drawing, limits and mouse mapping agree on zoom, pan and tilt.
 */
#include "render/dewarper.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include <QImage>

#include "log/halviklogger.h"
#include "platform/calivex/calivex.h"
#include "platform/imv1/imv1.h"
#include "render/matrices.h"

namespace render {
namespace {

using std::numbers::pi;

constexpr std::array<const char*, 7> kPanomorphLenses = {"A0**V", "A1UST", "A8TRT", "B0QQV",
                                                        "B4QQV", "B5SST", "B6SST"};
// The brightness scan: a pixel is part of the picture when its mean of red, green and blue
// reaches this; a circle whose width is within 5 % of the picture's height fills the height.
constexpr int kBrightMean = 20;
constexpr double kFullHeightTolerance = 0.05;
// The work picture the panomorph library may draw into.
constexpr int kWorkWidth = 320;
constexpr int kWorkHeight = 240;

double Clamp(double v, double lo, double hi) { return v < lo ? lo : std::min(v, hi); }

// asin of a product that can pass 1 when the eye stands far behind the centre.
double SafeAsin(double v) { return std::asin(Clamp(v, -1.0, 1.0)); }

// How far from the view's axis the view reaches on the sphere, with the eye behind the centre.
double Reach(double fov, double eye) { return Clamp(SafeAsin(std::sin(fov / 2) * eye) + fov / 2, -pi / 2, pi / 2); }

Vector4d ToVector(const Quaternion& q) { return Vector4d{q.x, q.y, q.z, q.w}; }

QImage AsRgb32(const QImage& picture) {
    if (picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32) return picture;
    return picture.convertToFormat(QImage::Format_RGB32);
}

// One triangle strip of `bands` bands over `columns` + 1 columns: a band is the vertices of its
// two edges column by column, opened and closed by a repeat so that bands join through degenerate
// triangles. vertex(row, column) gives the vertex on the grid.
template <typename VertexAt>
void AppendBands(std::vector<MeshVertex>& mesh, int bands, int columns, VertexAt vertex) {
    // A band takes 2 * columns + 4 vertices, 260 for 128 columns. The count is even, so the bands
    // start on the same strip parity and keep the same winding.
    for (int i = 0; i < bands; ++i) {
        mesh.push_back(vertex(i, 0));
        for (int j = 0; j <= columns; ++j) {
            mesh.push_back(vertex(i, j));
            mesh.push_back(vertex(i + 1, j));
        }
        mesh.push_back(vertex(i + 1, columns));
    }
}

// The library's arrays are outside data: an index past its vertices makes the whole list unusable.
bool IndicesInRange(const unsigned int* indices, int indexCount, int vertexCount) {
    if (!indices || indexCount < 0 || vertexCount < 0) return false;
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= unsigned(vertexCount)) return false;
    return true;
}

void RouteLibraryLog() {
    static std::once_flag once;
    // The flag is shared by all dewarpers, so the hook is set once per process. The line is passed
    // as an argument to %s because a percent sign in it would otherwise be read as a format.
    std::call_once(once, [] {
        imv1::SetLogHook([](const std::string& line) { HalvikLog::MainLogger()->Info("%s", line.c_str()); });
    });
}

}  // namespace

RendererLockHeld::RendererLockHeld(const std::unique_lock<std::mutex>& lock) {
    if (!lock.owns_lock()) throw std::logic_error("the renderer lock is not held");
}

QPointF Dewarper::ViewAnglesAt(const QPointF& point, const QRect& tile, const QRectF& view, double weight) const {
    // The render:: prefix is needed: the bare name would find this member and not the free
    // function.
    const std::array<double, 2> angles = render::ViewAnglesAt(point, tile, view, weight);
    return QPointF(angles[0], angles[1]);
}

const char* Dewarper::PanomorphLensName(int lens) {
    // Lens 3 is entry 0 and lens 9 is entry 6, the last; lens 10 gives null, which
    // BuildPanomorphMeshes reports as a failure.
    if (lens < 3 || lens - 3 >= int(kPanomorphLenses.size())) return nullptr;
    return kPanomorphLenses[std::size_t(lens - 3)];
}

void Dewarper::SetSettings(const RendererLockHeld&, int lens, int pos, const LensCircle& circle) {
    m_nLens = lens;
    m_nPos = pos;
    m_circle = {circle.x, circle.y, circle.w, circle.h};
    m_bNeedsUpdate = true;
}

void Dewarper::Update(const RendererLockHeld&, const QImage& picture, IRendererDevice& device,
                      const QRectF& textureRect) {
    m_meshes[0].clear();
    m_meshes[1].clear();
    // The first source that works wins. Lens 3 and above asks the panomorph library, which appends
    // nothing when it fails; lenses 1 and 2 take the stored circle if it has a size; lens 2
    // without one tries Calibrate; what is left goes to BrightnessScan. The builders append, hence
    // the clearing above.
    if (!(m_nLens >= 3 && BuildPanomorphMeshes(picture))) {
        if ((m_nLens == 1 || m_nLens == 2) && m_circle[2] > 0 && m_circle[3] > 0) {
            m_centre = {m_circle[0] + m_circle[2] / 2, m_circle[1] + m_circle[3] / 2};
            m_radius = {m_circle[2] / 2, m_circle[3] / 2};
        } else if (!(m_nLens == 2 && Calibrate(picture))) {
            BrightnessScan(picture);
        }
        BuildSphere(m_meshes[0]);
        if (m_nPos == kWall)
            BuildWallPanorama(m_meshes[1]);
        else
            BuildPanorama360(m_meshes[1], m_nPos == kCeiling ? 1.0 : -1.0);
    }
    for (int view = 0; view < 2; ++view) {
        if (textureRect == QRectF(0, 0, 1, 1)) {
            device.PrepareVertices(m_meshes[view], m_vertexBytes[view]);
            continue;
        }
        // m_meshes keeps fractions of the picture; the copy alone is scaled. If the picture fills
        // 0.75 of the texture's width from 0, u = 1 becomes 0.75, the picture's edge.
        std::vector<MeshVertex> scaled = m_meshes[view];
        for (MeshVertex& v : scaled) {
            v.u = textureRect.x() + v.u * textureRect.width();
            v.v = textureRect.y() + v.v * textureRect.height();
        }
        device.PrepareVertices(scaled, m_vertexBytes[view]);
    }
    m_bytesTextureRect = textureRect;
    m_bNeedsUpdate = false;
}

bool Dewarper::Calibrate(const QImage& picture) {
    if (picture.isNull()) return false;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    double radius = 0;
    int status = -1;
    DoCalivex(grey.width(), grey.height(), int(grey.bytesPerLine()), 0, grey.constBits(), &m_centre[0], &m_centre[1],
              &radius, &status);
    // The call may already have written to m_centre. BrightnessScan, which Update runs after a
    // failure, sets centre and radius anew.
    if (status != 0) return false;
    // One length becomes two fractions because the picture need not be square: 480 in 1920 x 1080
    // gives 0.25 and 0.444.
    m_radius = {radius / grey.width(), radius / grey.height()};
    return true;
}

void Dewarper::BrightnessScan(const QImage& source) {
    m_centre = {0.5, 0.5};
    m_radius = {0.5, 0.5};
    if (source.isNull()) return;
    const QImage picture = AsRgb32(source);
    const int width = picture.width(), height = picture.height();
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(height / 2));
    const auto bright = [](QRgb p) { return (qRed(p) + qGreen(p) + qBlue(p)) >= 3 * kBrightMean; };
    // Walks inwards from both ends of the middle row to the first pair that is bright on both
    // sides; later pairs lie further in and would measure too narrow a circle. In 1920 x 1080 a
    // pair at i = 420 leaves 1080 pixels, equal to the height, so the horizontal radius is 540 /
    // 1920 = 0.28125. A width outside the tolerance, or no pair, keeps the full-picture default.
    for (int i = 0; i < width / 2; ++i) {
        if (!bright(row[i]) || !bright(row[width - 1 - i])) continue;
        if (std::abs(double(width - 2 * i) - height) / height < kFullHeightTolerance)
            m_radius[0] = height * 0.5 / width;
        return;
    }
}

void Dewarper::BuildSphere(std::vector<MeshVertex>& mesh) const {
    // Rows run from the lens axis (theta 0) to the rim (a quarter turn), columns once around. The
    // distance from the circle's centre grows evenly with theta: row 32 is 45 degrees and lies at
    // r = 0.5. y is negated because v grows downwards, and the max guards the root against
    // rounding at the rim.
    AppendBands(mesh, 64, 128, [this](int row, int column) {
        const double theta = row * pi / 128, phi = column * pi / 64;
        MeshVertex v;
        v.x = std::cos(phi) * std::sin(theta);
        v.y = -std::sin(phi) * std::sin(theta);
        v.z = -std::sqrt(std::max(0.0, 1 - v.x * v.x - v.y * v.y));
        const double r = theta * 2 / pi;
        v.u = m_centre[0] + std::cos(phi) * r * m_radius[0];
        v.v = m_centre[1] + std::sin(phi) * r * m_radius[1];
        return v;
    });
}

void Dewarper::BuildWallPanorama(std::vector<MeshVertex>& mesh) const {
    AppendBands(mesh, 64, 128, [this](int row, int column) {
        // d runs from -2/3 to 2/3 of the radius, so the top and bottom of the circle are left out.
        // e is half the chord at that height, 1 in the middle and 0.745 at the edges; each row
        // stretches its chord over the full width.
        const double d = (row / 16.0 - 2) / 3;
        const double e = std::sqrt(std::max(0.0, 1 - d * d));
        MeshVertex v;
        v.x = -column / 128.0;
        v.y = -row / 64.0;
        v.u = m_centre[0] + e * (1 - column / 64.0) * m_radius[0];
        v.v = m_centre[1] + d * m_radius[1];
        return v;
    });
}

void Dewarper::BuildPanorama360(std::vector<MeshVertex>& mesh, double s) const {
    // Each half turn covers x from -1 to 0 and has the same vertex count, since DrawPanorama finds
    // the second one at half the bytes.
    for (int half = 0; half < 2; ++half) {
        AppendBands(mesh, 64, 64, [this, s, half](int row, int k) {
            const double angle = s * k * pi / 64 + half * pi;
            // For s = 1 rho runs from 0.25 to 1, for s = -1 from 1 to 0.25. The inner quarter of
            // the radius is left out, and s also reverses the direction of the angle.
            const double rho = 0.625 - 0.375 * s + row * s * 3 / 256;
            MeshVertex v;
            v.x = -1 + k / 64.0;
            v.y = row / 128.0 - 0.5;
            v.u = m_centre[0] + std::cos(angle) * rho * m_radius[0];
            v.v = m_centre[1] + std::sin(angle) * rho * m_radius[1];
            return v;
        });
    }
}

void Dewarper::AppendVertices(std::vector<MeshVertex>& mesh, const Vertex3D* list, int vertexCount,
                              const unsigned int* indices, int indexCount, const QImage& picture) {
    // Writes the indexed list out in full. The indices must have passed IndicesInRange, as nothing
    // is checked here.
    for (int i = 0; i < indexCount; ++i) {
        const Vertex3D& p = list[indices[i]];
        MeshVertex v;
        v.x = -p.x;
        v.y = -p.y;
        v.z = p.z;
        v.u = p.u / picture.width();
        v.v = p.v / picture.height();
        mesh.push_back(v);
    }
}

bool Dewarper::BuildPanomorphMeshes(const QImage& source) {
    const char* name = PanomorphLensName(m_nLens);
    if (!name || source.isNull()) return false;
    RouteLibraryLog();
    QImage picture = AsRgb32(source);
    // AsRgb32 may return a picture that shares its pixels, and the library gets a writable
    // pointer, so it needs its own copy.
    picture.detach();
    IMV_Buffer input{static_cast<unsigned long>(picture.width()), static_cast<unsigned long>(picture.height()), 0, 0,
                     static_cast<unsigned long>(picture.bytesPerLine() / 4),
                     static_cast<unsigned long>(picture.height()), picture.bits()};
    std::vector<unsigned char> work(std::size_t(kWorkWidth) * kWorkHeight * 4);
    IMV_Buffer output{kWorkWidth, kWorkHeight, 0, 0, kWorkWidth, kWorkHeight, work.data()};
    auto camera = std::make_unique<IMV_Camera3DAPIInterface>();
    camera->SetLens(name);
    const int mount = m_nPos == kCeiling ? imv1::kMountCeiling : m_nPos == kWall ? imv1::kMountWall : imv1::kMountFloor;
    camera->SetVideoParams(&input, &output, imv1::kFormatRgb32, 0, mount);
    camera->GetACS();
    camera->GetACSStatusString(camera->GetACSStatus());

    Vertex3D* vertices = nullptr;
    Vertex3D* secondVertices = nullptr;
    unsigned int* indices = nullptr;
    int vertexCount = 0, indexCount = 0;
    // This must fail before anything is appended, because Update then builds its own meshes from
    // the start.
    if (camera->GetPTZ3DModel(&vertices, &secondVertices, &vertexCount, &indices, &indexCount, 0, 0) != 0 ||
        !vertices || !IndicesInRange(indices, indexCount, vertexCount))
        return false;
    AppendVertices(m_meshes[0], vertices, vertexCount, indices, indexCount, picture);

    unsigned int* secondIndices = nullptr;
    vertices = nullptr;
    indices = nullptr;
    vertexCount = indexCount = 0;
    // The panorama is optional: if this fails, its mesh stays empty and the PTZ mesh still counts
    // as success. A second index list that is out of range drops both halves.
    if (camera->GetPerimetric3DModel(&vertices, &vertexCount, &indices, &secondIndices, &indexCount, 0, 0) == 0 &&
        vertices && IndicesInRange(indices, indexCount, vertexCount) &&
        (!secondIndices || IndicesInRange(secondIndices, indexCount, vertexCount))) {
        AppendVertices(m_meshes[1], vertices, vertexCount, indices, indexCount, picture);
        if (secondIndices) AppendVertices(m_meshes[1], vertices, vertexCount, secondIndices, indexCount, picture);
        for (MeshVertex& v : m_meshes[1]) {
            // Together with the negation in AppendVertices this makes x = p.x - 1 and y = p.y, so
            // p.x from 0 to 1 lands on -1 to 0, as in the built panoramas.
            v.x = -1 - v.x;
            v.y = -v.y;
            v.z = 0;
        }
    }
    return true;
}

Quaternion AxisAngleQuaternion(const Vector4d& axis, double angle) {
    const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z + axis.w * axis.w);
    // A zero axis gives a zero vector part instead of a division by zero.
    const double s = length > 0 ? std::sin(angle / 2) / length : 0;
    return Quaternion{axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

Quaternion MultiplyQuaternions(const Quaternion& a, const Quaternion& b) {
    // The order matters: as a rotation, the product applies b first and then a.
    return Quaternion{a.x * b.w + b.x * a.w + a.y * b.z - a.z * b.y, a.y * b.w + b.y * a.w + a.z * b.x - b.z * a.x,
                      a.z * b.w + b.z * a.w + b.y * a.x - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Matrix4d MultiplyMatrices(const Matrix4d& a, const Matrix4d& b) {
    Matrix4d m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) m.m[r][c] += a.m[r][k] * b.m[k][c];
    return m;
}

ViewParams ComputeViewParams(const QRect& tile, const QRectF& view) {
    ViewParams p;
    const double w = tile.width(), h = tile.height();
    const double zoom = view.width();
    const double ratio = (w > 0 && h > 0) ? std::max(w, h) / std::min(w, h) : 1.0;
    // The longer side sets the angle, at most 120 degrees. A 1920 x 1080 tile at zoom 2 gets 90
    // degrees across (tangent 1) and, with tangent 0.5625, 58.7 degrees down.
    const double fovLong = pi / std::max(1.5, zoom);
    const double tanLong = std::tan(fovLong / 2);
    const double tanShort = tanLong / ratio;
    const double fovShort = 2 * std::atan(tanShort);
    if (w >= h) {
        p.m_fovX = fovLong;
        p.m_tanX = tanLong;
        p.m_fovY = fovShort;
        p.m_tanY = tanShort;
    } else {
        p.m_fovY = fovLong;
        p.m_tanY = tanLong;
        p.m_fovX = fovShort;
        p.m_tanX = tanShort;
    }
    p.m_pan = view.x() + view.width() / 2 - 0.5;
    p.m_tilt = view.y() + view.height() / 2 - 0.5;
    // Below zoom 1.5 the angle stays fixed and the eye moves back instead. At zoom 1 it stands at
    // 1 / tanShort, where the hemisphere's rim just fits the shorter side; at 1.5 it reaches 0, so
    // the change is seamless.
    p.m_eye = zoom < 1.5 ? (1 - (zoom - 1) * 2) / tanShort : 0;
    return p;
}

Matrix4d Dewarper::ViewMatrix(const QRect& tile, const QRectF& view) const {
    const ViewParams p = ComputeViewParams(tile, view);
    // Turns the lens axis to where the mount points it: level for a wall, straight down for a
    // ceiling, straight up otherwise. It is applied first, so that pan then turns about the
    // vertical and tilt comes last.
    const double b = m_nPos == kWall ? 0 : m_nPos == kCeiling ? pi / 2 : -pi / 2;
    const Quaternion qX = AxisAngleQuaternion(Vector4d{1, 0, 0, 0}, -p.m_tilt);
    const Quaternion qY = AxisAngleQuaternion(Vector4d{0, 1, 0, 0}, -p.m_pan);
    const Quaternion qM = AxisAngleQuaternion(Vector4d{1, 0, 0, 0}, -b);
    const Matrix4d r = QuaternionToMatrix(ToVector(MultiplyQuaternions(MultiplyQuaternions(qX, qY), qM)));
    // The third row maps a distance of 0.1 to depth -1 and 5.1 to depth 1.
    const Matrix4d f = MakeMatrixFromRows(Vector4d{1 / p.m_tanX, 0, 0, 0}, Vector4d{0, 1 / p.m_tanY, 0, 0},
                                          Vector4d{0, 0, -1.04, -0.204}, Vector4d{0, 0, -1, 0});
    const Matrix4d t = MakeFrameMatrix(Vector4d{0, 0, -p.m_eye, 0}, Vector4d{1, 0, 0, 0}, Vector4d{0, 1, 0, 0});
    return MultiplyMatrices(MultiplyMatrices(f, t), r);
}

QRectF Dewarper::ClampView(const QRect& tile, const QRectF& view) const {
    const ViewParams p = ComputeViewParams(tile, view);
    double pan = p.m_pan;
    if (m_nPos == kWall) {
        // Keeps the view's edge on the hemisphere. For a square tile the reach is 45 degrees at
        // zoom 2, leaving 45 degrees of pan each way; at zoom 1 it is 90 and pan is held at 0.
        // Other mounts can pan all the way round.
        const double limit = pi / 2 - Reach(p.m_fovX, p.m_eye);
        pan = Clamp(p.m_pan, -limit, limit);
    }
    const double e = Reach(p.m_fovY, p.m_eye);
    double tilt = p.m_tilt;
    if (m_nPos == kCeiling)
        tilt = Clamp(p.m_tilt, -pi / 2, -e);
    else if (m_nPos == kWall)
        tilt = Clamp(p.m_tilt, e - pi / 2, pi / 2 - e);
    else
        tilt = Clamp(p.m_tilt, e, pi / 2);
    // Pan and tilt are the view's centre less 0.5, so moving the rectangle by the difference
    // corrects them and keeps the zoom.
    return view.translated(pan - p.m_pan, tilt - p.m_tilt);
}

std::array<double, 2> ViewAnglesAt(const QPointF& point, const QRect& tile, const QRectF& view, double a) {
    const ViewParams p = ComputeViewParams(tile, view);
    const QPoint centre = tile.center();
    const double hx = p.m_tanX * 2 * (point.x() - (centre.x() - tile.left())) / tile.width();
    const double hy = p.m_tanY * 2 * (point.y() - (centre.y() - tile.top())) / tile.height();
    const double rho = std::sqrt(hx * hx + hy * hy);
    const double alpha = std::atan(rho);
    // alpha is the angle at the eye, beta the angle at the sphere's centre for the same point;
    // they are equal when the eye is at the centre.
    const double beta = Clamp(SafeAsin(std::sin(alpha) * p.m_eye) + alpha, -pi / 2, pi / 2);
    const double m = std::sin(beta);
    // The ray through the point; straight ahead at the tile's centre.
    double dx = 0, dy = 0;
    if (rho > 0) {
        dx = m * hx / rho;
        dy = -m * hy / rho;
    }
    const double dz = -std::sqrt(std::max(0.0, 1 - dx * dx - dy * dy));
    // Undoes the tilt of ViewMatrix. Pan only shifts the horizontal angle, so it is subtracted at
    // the end.
    const Matrix4d tilt = QuaternionToMatrix(ToVector(AxisAngleQuaternion(Vector4d{1, 0, 0, 0}, p.m_tilt)));
    const double X = tilt.m[0][0] * dx + tilt.m[0][1] * dy + tilt.m[0][2] * dz + tilt.m[0][3];
    const double Y = tilt.m[1][0] * dx + tilt.m[1][1] * dy + tilt.m[1][2] * dz + tilt.m[1][3];
    const double Z = tilt.m[2][0] * dx + tilt.m[2][1] * dy + tilt.m[2][2] * dz + tilt.m[2][3];
    const double psi = -std::asin(Clamp(Y, -1, 1));
    // Straight up or down has no horizontal direction, so 0 is used there.
    const double phi = std::fabs(X) + std::fabs(Z) > 1e-6 ? std::atan2(X, -Z) : 0;
    const double g = Clamp(SafeAsin(std::sin(std::atan(hx)) * p.m_eye) + std::atan(hx), -pi / 2, pi / 2);
    const double k = Clamp(SafeAsin(std::sin(std::atan(hy)) * p.m_eye) + std::atan(hy), -pi / 2, pi / 2);
    // At the tile's centre both blends agree on (-pan, -tilt), whatever a is.
    return {(1 - a) * phi + a * g - p.m_pan, (k - p.m_tilt) * a + (1 - a) * psi};
}

}  // namespace render
