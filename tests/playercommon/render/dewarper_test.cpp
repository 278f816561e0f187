// The dewarper: view arithmetic against the values worked out by hand, the lens circle from the
// settings, the calibration library and the brightness scan, the meshes' shape, the panomorph
// meshes against the fisheye they stand for, and the drawing of a dewarped tile as device calls.
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>

#include "platform/calivex/calivex.h"
#include "platform/imv1/imv1.h"
#include "recording_device.h"
#include "render/dewarper.h"
#include "render/dewarpview.h"

namespace {

using render::Dewarper;
using render::MeshVertex;
using std::numbers::pi;

// Slack for results that may differ from the hand-worked value by double rounding alone. Checks
// with a coarser source of error, such as the calibration or the panomorph library, pass a wider
// tolerance of their own.
constexpr double kEps = 1e-9;

// A black picture with a white disc drawn by the pixel-centre rule.
QImage Disc(int w, int h, double cx, double cy, double r) {
    QImage image(w, h, QImage::Format_RGB32);
    // QImage leaves the pixels of a new picture uninitialised, so the fill has to come before the
    // disc. RGB32 holds one QRgb per pixel, which lets the rows be written as QRgb words.
    image.fill(0xFF000000u);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // A pixel is lit when its centre lies within r. For a centre of (960, 540) and r = 540,
        // column 420 has its centre 539.5 to the left and is lit, column 419 is not, so the middle
        // row is bright from 420 to 1499: 1080 pixels, as wide as the picture is high.
        for (int x = 0; x < w; ++x)
            if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r) row[x] = 0xFFFFFFFFu;
    }
    return image;
}

QImage Black(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(0xFF000000u);
    return image;
}

// Gives the tests a mutex to serve as the renderer lock and a device that records calls instead of
// drawing. Settings and Update take the mutex for one call each, and it isn't recursive, so a test
// must not hold it when it calls them.
class DewarperTest : public ::testing::Test {
protected:
    // The availability switches are free functions whose effect outlives the fixture. Restoring
    // them here keeps a test that turned a library off, even one that stopped at a failed
    // assertion, from changing the tests after it.
    void TearDown() override {
        calivex::testing::SetAvailable(true);
        imv1::testing::SetAvailable(true);
    }
    // The default circle has zero width and height, which stands for "no circle set" and leaves
    // the dewarper to find the lens by calibration or by the scan.
    void Settings(Dewarper& d, int lens, int pos, render::LensCircle circle = {}) {
        std::unique_lock<std::mutex> lock(m_mutex);
        d.SetSettings(render::RendererLockHeld(lock), lens, pos, circle);
    }
    // textureRect is the part of the texture that the picture fills, in fractions of the texture.
    // The default says the picture fills it whole, so the device bytes need no scaling.
    void Update(Dewarper& d, const QImage& picture, const QRectF& textureRect = QRectF(0, 0, 1, 1)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        d.Update(render::RendererLockHeld(lock), picture, m_device, textureRect);
    }

    std::mutex m_mutex;
    recording::RecordingDevice m_device;
};

void ExpectMeshesEqual(const std::vector<MeshVertex>& a, const std::vector<MeshVertex>& b, double eps) {
    // The size check comes first because the loop indexes b by a's length. A failing ASSERT leaves
    // this helper at the first differing vertex instead of reporting thousands, but the calling
    // test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i].x, b[i].x, eps) << i;
        ASSERT_NEAR(a[i].y, b[i].y, eps) << i;
        ASSERT_NEAR(a[i].z, b[i].z, eps) << i;
        ASSERT_NEAR(a[i].u, b[i].u, eps) << i;
        ASSERT_NEAR(a[i].v, b[i].v, eps) << i;
    }
}

// ---- View arithmetic ----

TEST(DewarpView, WidestViewOfA1600x900Tile) {
    // A view of width 1 spans 120 degrees across. Half of that gives tanX = tan 60 = 1.732, the
    // tile's shape gives tanY = 1.732 * 900 / 1600 = 0.974, and the eye sits 1 / 0.974 = 1.026
    // behind the centre.
    const render::ViewParams p = render::ComputeViewParams(QRect(0, 0, 1600, 900), QRectF(0, 0, 1, 1));
    EXPECT_NEAR(p.m_pan, 0, kEps);
    EXPECT_NEAR(p.m_tilt, 0, kEps);
    EXPECT_NEAR(p.m_fovX, 2 * pi / 3, kEps);
    EXPECT_NEAR(p.m_tanX, std::sqrt(3.0), kEps);
    EXPECT_NEAR(p.m_tanY, std::sqrt(3.0) * 900 / 1600, kEps);
    EXPECT_NEAR(p.m_fovY, 2 * std::atan(std::sqrt(3.0) * 900 / 1600), kEps);
    EXPECT_NEAR(p.m_eye, 1 / p.m_tanY, kEps);
}

TEST(DewarpView, ZoomThreeAndAPortraitTile) {
    // The angle shrinks by 30 degrees per zoom step over the tested widths: 120 at 1, 90 at 2 and
    // 60 at 3. At 3 the eye has moved into the centre of the sphere.
    const render::ViewParams p = render::ComputeViewParams(QRect(0, 0, 1600, 900), QRectF(0.2, -0.3, 3, 3));
    EXPECT_NEAR(p.m_fovX, pi / 3, kEps);
    EXPECT_NEAR(p.m_eye, 0, kEps);
    // Pan and tilt are the rectangle's centre less 0.5, so that the unit rectangle means straight
    // ahead. Here x = 0.2 with width 3 gives 0.2 + 1.5 - 0.5 = 1.2, and the tilt becomes 0.7.
    EXPECT_NEAR(p.m_pan, 0.2 + 1.5 - 0.5, kEps);
    EXPECT_NEAR(p.m_tilt, -0.3 + 1.5 - 0.5, kEps);
    // The longer side takes the wide angle.
    const render::ViewParams q = render::ComputeViewParams(QRect(0, 0, 900, 1600), QRectF(0, 0, 2, 2));
    EXPECT_NEAR(q.m_fovY, pi / 2, kEps);
    EXPECT_NEAR(q.m_tanY, 1, kEps);
    EXPECT_NEAR(q.m_tanX, 900.0 / 1600, kEps);
}

TEST(DewarpView, QuaternionsAndMatrices) {
    // An axis of length 2 must give the same rotation as a unit axis: y is 2 * sin(pi / 4) / 2.
    // Without the division by the length the result would not be a unit quaternion.
    const render::Quaternion half = render::AxisAngleQuaternion(render::Vector4d{0, 2, 0, 0}, pi / 2);
    EXPECT_NEAR(half.y, std::sin(pi / 4), kEps);
    EXPECT_NEAR(half.w, std::cos(pi / 4), kEps);
    // The axis's w counts in its length.
    const render::Quaternion q = render::AxisAngleQuaternion(render::Vector4d{0, 0, 3, 4}, 1.0);
    // The length is sqrt(3 * 3 + 4 * 4) = 5, not 3, so z comes out as 0.6 * sin(0.5). The axis's w
    // affects the scale and nothing else: the result's own w is the plain cosine of half the
    // angle.
    EXPECT_NEAR(q.z, 3 * std::sin(0.5) / 5, kEps);
    EXPECT_NEAR(q.w, std::cos(0.5), kEps);
    const render::Quaternion i{1, 0, 0, 0}, j{0, 1, 0, 0};
    // Multiplication of quaternions depends on the order: i * j is k and j * i is -k. Checking
    // both signs catches swapped operands, which would turn the view the wrong way when rotations
    // are combined.
    const render::Quaternion k = render::MultiplyQuaternions(i, j);
    EXPECT_NEAR(k.x, 0, kEps);
    EXPECT_NEAR(k.y, 0, kEps);
    EXPECT_NEAR(k.z, 1, kEps);
    EXPECT_NEAR(k.w, 0, kEps);
    EXPECT_NEAR(render::MultiplyQuaternions(j, i).z, -1, kEps);
    EXPECT_NEAR(render::MultiplyQuaternions(i, i).w, -1, kEps);
    // a counts 0 to 15 row by row. b doubles and has ones in its last column above the corner,
    // like a scale with a shift. The swapped product b * a would give 20 instead of 8 in m[1][0],
    // while m[1][3] is 29 either way, so the first column is what settles the order.
    render::Matrix4d a, b;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a.m[r][c] = r * 4 + c;
            b.m[r][c] = (r == c) ? 2 : (c == 3 ? 1 : 0);
        }
    const render::Matrix4d m = render::MultiplyMatrices(a, b);
    // Row 1 of a is (4, 5, 6, 7): times b gives (8, 10, 12, 4 + 5 + 6 + 14).
    EXPECT_NEAR(m.m[1][0], 8, kEps);
    EXPECT_NEAR(m.m[1][2], 12, kEps);
    EXPECT_NEAR(m.m[1][3], 29, kEps);
}

// Where a direction lands in normalised device coordinates.
std::array<double, 3> Project(const render::Matrix4d& m, double x, double y, double z) {
    // The direction is treated as a column vector with w = 1, so the fourth column of the matrix
    // shifts it. This is the order the expected matrices in these tests rely on.
    double out[4];
    for (int r = 0; r < 4; ++r) out[r] = m.m[r][0] * x + m.m[r][1] * y + m.m[r][2] * z + m.m[r][3];
    // The third value is the undivided w, not a depth. A direction exactly behind the eye also
    // divides to (0, 0), so the callers need the sign of w to know that a point lies in front, and
    // its size to know how far.
    return {out[0] / out[3], out[1] / out[3], out[3]};
}

TEST_F(DewarperTest, ViewMatrixLooksWhereThePanAndTiltSay) {
    const QRect tile(0, 0, 1600, 900);
    struct Row {
        int pos;
        double pan, tilt;
        std::array<double, 3> centreDirection;  // the direction that lands in the tile's centre
    };
    // Each row names a direction that must land in the middle of the tile. A wall pan of 0.4 looks
    // along (-0.389, 0, -0.921), to the left of the lens axis, and a tilt of 0.3 looks upwards.
    // For ceiling and floor the lens axis stays (0, 0, -1), but it is reached at opposite tilts.
    const Row rows[] = {
        {Dewarper::kWall, 0, 0, {0, 0, -1}},
        // The view rectangle moves as the picture is dragged: a positive pan turns left.
        {Dewarper::kWall, 0.4, 0, {-std::sin(0.4), 0, -std::cos(0.4)}},
        {Dewarper::kWall, 0, 0.3, {0, std::sin(0.3), -std::cos(0.3)}},
        // Ceiling and floor lenses look at their axis at a tilt of -pi/2 and +pi/2.
        {Dewarper::kCeiling, 0, -pi / 2, {0, 0, -1}},
        {Dewarper::kFloor, 0, pi / 2, {0, 0, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "pos " << row.pos << " pan " << row.pan << " tilt " << row.tilt);
        Dewarper d;
        Settings(d, 1, row.pos);
        // A 2 by 2 rectangle placed at pan - 0.5 has its centre at pan + 0.5, and taking off 0.5
        // gives back the pan wanted.
        const QRectF view(row.pan - 0.5, row.tilt - 0.5, 2, 2);
        const render::Matrix4d m = d.ViewMatrix(tile, view);
        const auto c = Project(m, row.centreDirection[0], row.centreDirection[1], row.centreDirection[2]);
        EXPECT_NEAR(c[0], 0, 1e-9);
        EXPECT_NEAR(c[1], 0, 1e-9);
        // Needed beside the two zeros above, because the opposite direction projects to the centre
        // as well, with a negative w.
        EXPECT_GT(c[2], 0);
    }
    // Zoom 2 in a wide tile: a quarter turn across, the edge direction lands on the edge.
    Dewarper wall;
    Settings(wall, 1, Dewarper::kWall);
    // At zoom 2 half the width spans 45 degrees. The direction 45 degrees to the right has x / -z
    // = 1, which is the right border at device coordinate 1.
    const auto edge = Project(wall.ViewMatrix(tile, QRectF(-0.5, -0.5, 2, 2)), std::sin(pi / 4), 0, -std::cos(pi / 4));
    EXPECT_NEAR(edge[0], 1, 1e-9);
    // The widest view puts the eye behind the centre: the lens axis lies 1 + eye away.
    const double eye = render::ComputeViewParams(tile, QRectF(0, 0, 1, 1)).m_eye;
    // The eye is about 1.026 here. The check makes sure that the expected distance 1 + eye really
    // comes from an eye behind the centre and would not also hold for an eye at 0.
    ASSERT_GT(eye, 1);
    const auto axis = Project(wall.ViewMatrix(tile, QRectF(0, 0, 1, 1)), 0, 0, -1);
    EXPECT_NEAR(axis[0], 0, 1e-9);
    EXPECT_NEAR(axis[2], 1 + eye, 1e-9);
}

TEST_F(DewarperTest, ClampViewKeepsThePtzViewInsideTheHalfSphere) {
    const QRect tile(0, 0, 1600, 900);
    // atan(900 / 1600) is 0.512, so fovY is 1.025 and the view reaches 0.512 above and below its
    // middle. A limit of the half sphere has to be kept by the view's edge, not by its centre.
    const double fovY = 2 * std::atan(900.0 / 1600);  // zoom 2: a quarter turn across
    const double e = fovY / 2;                         // the eye at the centre: reach is half the angle
    struct Row {
        int pos;
        double pan, tilt;
        double wantPan, wantTilt;
    };
    // Ceiling tilts are held in -pi/2 to -e and floor tilts in e to pi/2, while a ceiling pan of
    // 2.5 passes unchanged. A wall lens limits both ways: pan to pi/2 - pi/4 = 0.785 and tilt to
    // pi/2 - 0.512 = 1.058. Rows already within the limits must come back as they went in.
    const Row rows[] = {
        {Dewarper::kCeiling, 0, 0, 0, -e},
        {Dewarper::kCeiling, 2.5, -2, 2.5, -pi / 2},
        {Dewarper::kCeiling, 1, -1, 1, -1},
        {Dewarper::kFloor, 0, 0, 0, e},
        {Dewarper::kFloor, 0, 2, 0, pi / 2},
        {Dewarper::kWall, 1.5, 1.5, pi / 4, pi / 2 - e},
        {Dewarper::kWall, -1.5, -1.5, -pi / 4, e - pi / 2},
        {Dewarper::kWall, 0.2, -0.1, 0.2, -0.1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "pos " << row.pos << " pan " << row.pan << " tilt " << row.tilt);
        Dewarper d;
        Settings(d, 1, row.pos);
        const QRectF clamped = d.ClampView(tile, QRectF(row.pan - 0.5, row.tilt - 0.5, 2, 2));
        EXPECT_NEAR(clamped.center().x() - 0.5, row.wantPan, 1e-9);
        EXPECT_NEAR(clamped.center().y() - 0.5, row.wantTilt, 1e-9);
        // Clamping moves the rectangle and must leave the zoom as it was.
        EXPECT_NEAR(clamped.width(), 2, kEps);
    }
}

TEST(DewarpView, ViewAnglesAtTheCentreAndTheEdge) {
    const QRect tile(100, 50, 1600, 900);
    const QRectF view(0.3 - 0.5, -0.2 - 0.5, 2, 2);
    // The tile's centre lies straight ahead whatever the blend.
    for (double a : {0.0, 0.5, 1.0}) {
        // The point counts from the tile's own corner: (799, 449) is the middle of 1600x900
        // although the tile sits at (100, 50). The angles come out as the negated pan and tilt,
        // -0.3 and 0.2.
        const auto angles = render::ViewAnglesAt(QPointF(799, 449), tile, view, a);
        EXPECT_NEAR(angles[0], -0.3, 1e-9) << a;
        EXPECT_NEAR(angles[1], 0.2, 1e-9) << a;
    }
    // Zoom 2 without tilt: the right edge is a quarter turn away from the left one.
    const QRectF level(0.3 - 0.5, -0.5, 2, 2);
    for (double a : {0.0, 1.0}) {
        // 800 pixels right of the middle is half the width, which at zoom 2 is 45 degrees: 0.785 -
        // 0.3 = 0.485. The loop checks the two ends of the blend, which must agree here at the
        // edge.
        const auto angles = render::ViewAnglesAt(QPointF(799 + 800, 449), tile, level, a);
        EXPECT_NEAR(angles[0], pi / 4 - 0.3, 1e-9) << a;
        EXPECT_NEAR(angles[1], 0, 1e-9) << a;
    }
}

// ---- Lens circle ----

TEST_F(DewarperTest, BrightnessScanFindsACircleThatFillsTheHeight) {
    struct Row {
        const char* name;
        QImage picture;
        double radiusX;
    };
    // Starts as a circle that would be accepted and loses its right half from the centre column
    // on. The middle row then has 540 bright pixels to the left of the centre and none to the
    // right.
    QImage leftOnly = Disc(1920, 1080, 960, 540, 540);
    for (int y = 0; y < 1080; ++y)
        for (int x = 960; x < 1920; ++x) reinterpret_cast<QRgb*>(leftOnly.scanLine(y))[x] = 0xFF000000u;
    // The radius is a fraction of the width: 540 / 1920 = 0.28125. A disc of radius 520 is 1040
    // pixels across, 96 % of the height, and is still taken as full height, so it yields 540 and
    // not 520. A disc 600 across is refused and leaves the default of 0.5.
    const Row rows[] = {
        {"fills the height", Disc(1920, 1080, 960, 540, 540), 0.28125},
        {"within 5 % of it", Disc(1920, 1080, 960, 540, 520), 1080 * 0.5 / 1920},
        {"smaller circle", Disc(1920, 1080, 960, 540, 300), 0.5},
        {"black", Black(1920, 1080), 0.5},
        {"bright on one side only", leftOnly, 0.5},
        {"dim circle", Disc(1920, 1080, 960, 540, 540).convertToFormat(QImage::Format_RGB32), 0.28125},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Dewarper d;
        Settings(d, 1, Dewarper::kWall);
        Update(d, row.picture);
        EXPECT_NEAR(d.Centre().x(), 0.5, kEps);
        EXPECT_NEAR(d.Centre().y(), 0.5, kEps);
        EXPECT_NEAR(d.Radius().x(), row.radiusX, kEps);
        EXPECT_NEAR(d.Radius().y(), 0.5, kEps);
    }
    // A pixel just under the brightness limit is not part of the picture.
    QImage dim(1920, 1080, QImage::Format_RGB32);
    // One channel is a step below 20 and the other two are on it, so this probes how the channels
    // count together and not just a uniformly dark picture.
    dim.fill(qRgb(19, 20, 20));
    Dewarper d;
    Settings(d, 1, Dewarper::kWall);
    Update(d, dim);
    EXPECT_NEAR(d.Radius().x(), 0.5, kEps);
    dim.fill(qRgb(20, 20, 20));
    Update(d, dim);
    // Bright from the first column: 1920 wide against 1080 high is no full-height circle.
    EXPECT_NEAR(d.Radius().x(), 0.5, kEps);
}

TEST_F(DewarperTest, LensCircleFromSettingsCalibrationOrScan) {
    // An off-centre disc: calibration finds it, the scan does not (its middle row is bright on one side).
    const QImage offCentre = Disc(1920, 1080, 800, 540, 500);
    QImage noise(1920, 1080, QImage::Format_RGB32);
    // A fixed seed gives the same noise on each run. The arithmetic is meant to wrap at 32 bits.
    uint32_t seed = 99;
    for (int y = 0; y < noise.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after very few steps, the lowest one simply
            // alternates. Shifting by 8 drops them and leaves 24 better mixed bits for red, green
            // and blue.
            row[x] = 0xFF000000u | (seed >> 8);
        }
    }
    // A square as high as the picture: no circle for calibration, but the scan takes it for one.
    QImage square = Black(1920, 1080);
    // Columns 420 to 1499 are 1080 pixels with equal margins, so in the middle row the square
    // looks just like a circle that fills the height.
    for (int y = 0; y < 1080; ++y)
        for (int x = 420; x < 1500; ++x) reinterpret_cast<QRgb*>(square.scanLine(y))[x] = 0xFFFFFFFFu;
    struct Row {
        const char* name;
        int lens;
        render::LensCircle circle;
        bool calivexOn;
        QImage picture;
        double cx, cy, rx, ry, eps;
    };
    // A circle is given as left, top, width and height: {0.1, 0.2, 0.6, 0.7} has its centre at 0.1
    // + 0.3 = 0.4 and 0.2 + 0.35 = 0.55, with radii 0.3 and 0.35. It goes before calibration for
    // lens 2 too. One zero side makes it count as not set. Where calibration finds nothing, the
    // brightness scan decides, and where that fails as well the radii stay 0.5.
    const Row rows[] = {
        {"fisheye, circle set", 1, {0.1, 0.2, 0.6, 0.7}, true, offCentre, 0.4, 0.55, 0.3, 0.35, kEps},
        {"calibrated lens, circle set", 2, {0.1, 0.2, 0.6, 0.7}, true, offCentre, 0.4, 0.55, 0.3, 0.35, kEps},
        {"fisheye without circle scans", 1, {0.1, 0.2, 0, 0.7}, true, offCentre, 0.5, 0.5, 0.5, 0.5, kEps},
        {"calibrated", 2, {}, true, offCentre, 800.0 / 1920, 540.0 / 1080, 500.0 / 1920, 500.0 / 1080, 1.0 / 1080},
        {"calibration off", 2, {}, false, offCentre, 0.5, 0.5, 0.5, 0.5, kEps},
        {"nothing to calibrate", 2, {}, true, Black(1920, 1080), 0.5, 0.5, 0.5, 0.5, kEps},
        {"noise", 2, {}, true, noise, 0.5, 0.5, 0.5, 0.5, kEps},
        {"square", 2, {}, true, square, 0.5, 0.5, 0.28125, 0.5, kEps},
        {"calibration fails on a full-height disc", 2, {}, false, Disc(1920, 1080, 960, 540, 540), 0.5, 0.5, 0.28125,
         0.5, kEps},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calivex::testing::SetAvailable(row.calivexOn);
        Dewarper d;
        Settings(d, row.lens, Dewarper::kWall, row.circle);
        // New settings ask for a picture and one Update answers them. That includes the rows in
        // which no circle is found: falling back to the defaults counts as settled.
        EXPECT_TRUE(d.NeedsUpdate());
        Update(d, row.picture);
        EXPECT_FALSE(d.NeedsUpdate());
        EXPECT_NEAR(d.Centre().x(), row.cx, row.eps);
        EXPECT_NEAR(d.Centre().y(), row.cy, row.eps);
        EXPECT_NEAR(d.Radius().x(), row.rx, row.eps);
        EXPECT_NEAR(d.Radius().y(), row.ry, row.eps);
    }
}

TEST(DewarpLens, PanomorphLensNames) {
    // The panomorph lenses are the numbers 3 to 9. 2 and 10 lie just outside at either end and
    // must give a null pointer, not a neighbour's name.
    EXPECT_STREQ(Dewarper::PanomorphLensName(3), "A0**V");
    EXPECT_STREQ(Dewarper::PanomorphLensName(4), "A1UST");
    EXPECT_STREQ(Dewarper::PanomorphLensName(9), "B6SST");
    for (int lens : {-1, 0, 1, 2, 10}) EXPECT_EQ(Dewarper::PanomorphLensName(lens), nullptr) << lens;
}

TEST_F(DewarperTest, SettingsNeedTheRendererLock) {
    Dewarper d;
    // This lock refers to the mutex without owning it, which is the case that must be refused. It
    // also stays unlocked, so the guard further down can take the same mutex without a deadlock.
    std::unique_lock<std::mutex> unlocked(m_mutex, std::defer_lock);
    EXPECT_THROW(d.SetSettings(render::RendererLockHeld(unlocked), 1, 1, {}), std::logic_error);
    // The refusal has to come before anything is stored, so the lens keeps the 0 it was created
    // with.
    EXPECT_EQ(d.Lens(), 0);
    std::lock_guard<std::mutex> guard(m_mutex);
    d.SetSettings(render::RendererLockHeld(guard), 2, 0, {});
    EXPECT_EQ(d.Lens(), 2);
    EXPECT_EQ(d.Position(), 0);
}

// ---- Meshes ----

// Bands of `band` vertices, each opened and closed by a repeat; w and the two spare fields are 0.
void ExpectStripOfBands(const std::vector<MeshVertex>& mesh, std::size_t band) {
    // The repeated first and last vertices make triangles of no area, which let separate bands be
    // drawn as one strip. 16640 vertices are 64 bands of 260, and 16896 are 128 bands of 132. A
    // remainder would mean that the repeats sit at the wrong places.
    ASSERT_EQ(mesh.size() % band, 0u);
    for (std::size_t start = 0; start < mesh.size(); start += band) {
        // Compared byte by byte, so the spare fields must match as well and a -0.0 would not pass
        // for 0.0.
        EXPECT_EQ(std::memcmp(&mesh[start], &mesh[start + 1], sizeof(MeshVertex)), 0) << start;
        EXPECT_EQ(std::memcmp(&mesh[start + band - 1], &mesh[start + band - 2], sizeof(MeshVertex)), 0) << start;
    }
    for (const MeshVertex& v : mesh) {
        ASSERT_EQ(v.w, 0);
        ASSERT_EQ(v.unused0, 0);
        ASSERT_EQ(v.unused1, 0);
    }
}

TEST_F(DewarperTest, MeshSizesAndShapes) {
    const QImage picture = Disc(1920, 1080, 960, 540, 540);
    struct Row {
        int pos;
        std::size_t perimeter, band;
        double yMin, yMax;
    };
    // The wall panorama fills a square of side 1, x and y from -1 to 0. The ceiling and floor
    // panoramas fill half that height, because drawing stacks their two halves in two rows.
    for (const Row& row : {Row{Dewarper::kWall, 16640, 260, -1, 0}, Row{Dewarper::kCeiling, 16896, 132, -0.5, 0},
                           Row{Dewarper::kFloor, 16896, 132, -0.5, 0}}) {
        SCOPED_TRACE(row.pos);
        Dewarper d;
        Settings(d, 1, row.pos);
        Update(d, picture);
        const auto& ptz = d.Mesh(Dewarper::kPtzView);
        const auto& perimeter = d.Mesh(Dewarper::kPerimeterView);
        EXPECT_EQ(ptz.size(), 16640u);
        EXPECT_EQ(perimeter.size(), row.perimeter);
        ExpectStripOfBands(ptz, 260);
        ExpectStripOfBands(perimeter, row.band);
        for (const MeshVertex& v : ptz) {
            // The vertices lie on the unit sphere, in the half in front of the lens, which looks
            // along -z.
            ASSERT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1, 1e-9);
            ASSERT_LE(v.z, 0);
            // Equidistant: the distance in the picture (in radii) is the angle from the axis over pi/2.
            const double r = std::hypot((v.u - 0.5) / 0.28125, (v.v - 0.5) / 0.5);
            // On the axis z is -1 and the distance 0; 45 degrees off gives 0.5; at z = 0 the angle
            // is pi/2 and the distance 1, the rim. The tolerance is wider than above because acos
            // near 1 turns a rounding error of 1e-16 in z into about 1e-8 in the angle.
            ASSERT_NEAR(r, std::acos(-v.z) * 2 / pi, 1e-6);
        }
        for (const MeshVertex& v : perimeter) {
            ASSERT_GE(v.x, -1 - kEps);
            ASSERT_LE(v.x, kEps);
            ASSERT_GE(v.y, row.yMin - kEps);
            ASSERT_LE(v.y, row.yMax + kEps);
            ASSERT_EQ(v.z, 0);
        }
        if (row.pos != Dewarper::kWall) {
            // The ring runs from a quarter of the radius to the rim on the ceiling, the other way on the floor.
            const MeshVertex& first = perimeter[1];
            // Vertex 1 stands for the start of the mesh; vertex 0 is its repeat. Starting at the
            // wrong end of the ring would turn the panorama upside down for that mount.
            const double inner = row.pos == Dewarper::kCeiling ? 0.25 : 1.0;
            EXPECT_NEAR(std::hypot((first.u - 0.5) / 0.28125, (first.v - 0.5) / 0.5), inner, 1e-9);
        }
        // The device bytes are the meshes (the recording device keeps them as they are).
        ASSERT_EQ(d.VertexBytes(1).size(), perimeter.size() * sizeof(MeshVertex));
        // The bytes can equal the mesh because Update was given the whole texture. With a padded
        // texture, u and v differ between the two.
        EXPECT_EQ(std::memcmp(d.VertexBytes(1).data(), perimeter.data(), d.VertexBytes(1).size()), 0);
    }
}

TEST_F(DewarperTest, DeviceBytesAreScaledIntoAPaddedTexture) {
    Dewarper d;
    // A circle that covers the picture is set by hand, so that the black picture below needs no
    // scan.
    Settings(d, 1, Dewarper::kWall, {0, 0, 1, 1});
    Update(d, Black(1000, 500), QRectF(0, 0, 1000.0 / 1024, 500.0 / 512));
    const auto& mesh = d.Mesh(Dewarper::kPtzView);
    const auto* bytes = reinterpret_cast<const MeshVertex*>(d.VertexBytes(Dewarper::kPtzView).data());
    ASSERT_EQ(d.VertexBytes(Dewarper::kPtzView).size(), mesh.size() * sizeof(MeshVertex));
    // The mesh keeps u and v as fractions of the picture, while the device bytes hold fractions of
    // the texture: u = 1 becomes 1000 / 1024 = 0.977. A step of 97 shares no factor with the band
    // length of 260, so the samples fall on changing places within the bands.
    for (std::size_t i = 0; i < mesh.size(); i += 97) {
        EXPECT_NEAR(bytes[i].u, mesh[i].u * 1000 / 1024, kEps);
        EXPECT_NEAR(bytes[i].v, mesh[i].v * 500 / 512, kEps);
    }
    // The rectangle used for the scaling is kept beside the bytes, which is how one can tell which
    // texture layout they were made for.
    EXPECT_EQ(d.BytesTextureRect(), QRectF(0, 0, 1000.0 / 1024, 500.0 / 512));
}

TEST_F(DewarperTest, PanomorphMeshesMatchTheFisheyeTheyApproximate) {
    // No bright pixel: a fall-back to the scan would give radius 0.5, the library 540/1920.
    const QImage picture = Black(1920, 1080);
    for (int pos : {Dewarper::kCeiling, Dewarper::kWall, Dewarper::kFloor}) {
        SCOPED_TRACE(pos);
        Dewarper panomorph, fisheye;
        Settings(panomorph, 3, pos);
        Update(panomorph, picture);
        // This circle has its centre at 0.21875 + 0.28125 = 0.5 and radii 0.28125 and 0.5: the
        // full-height disc in a 1920x1080 picture, which the library is expected to use by itself.
        Settings(fisheye, 1, pos, {0.5 - 0.28125, 0, 0.5625, 1});
        Update(fisheye, picture);
        ExpectMeshesEqual(panomorph.Mesh(0), fisheye.Mesh(0), 1e-5);
        ExpectMeshesEqual(panomorph.Mesh(1), fisheye.Mesh(1), 1e-5);
        // Its own circle is not written.
        EXPECT_EQ(panomorph.Radius(), QPointF(0.5, 0.5));
    }
}

TEST_F(DewarperTest, PanomorphFallsBackToTheFisheyeScan) {
    const QImage picture = Black(1920, 1080);
    struct Row {
        const char* name;
        int lens;
        bool libraryOn;
    };
    // Two ways to end without a library mesh: a named lens while the library is off, and a number
    // without a name while it is on. Both must behave as lens 1 does.
    for (const Row& row : {Row{"library missing", 5, false}, Row{"lens past the list", 10, true}}) {
        SCOPED_TRACE(row.name);
        imv1::testing::SetAvailable(row.libraryOn);
        Dewarper d, fisheye;
        Settings(d, row.lens, Dewarper::kCeiling);
        Update(d, picture);
        Settings(fisheye, 1, Dewarper::kCeiling);
        Update(fisheye, picture);
        EXPECT_EQ(d.Radius(), QPointF(0.5, 0.5));
        // A tolerance of 0 asks for equal numbers. The fallback is meant to run the fisheye's own
        // arithmetic, not to come close to it.
        ExpectMeshesEqual(d.Mesh(0), fisheye.Mesh(0), 0);
        ExpectMeshesEqual(d.Mesh(1), fisheye.Mesh(1), 0);
    }
}

// ---- Drawing a dewarped tile ----

class DewarpDrawTest : public DewarperTest {
protected:
    void SetUp() override {
        bool created = false;
        // The device takes no window here. The drawing tests need it initialised before they
        // create the texture that holds the picture to dewarp.
        m_device.Init(nullptr, QSize(1600, 900), created);
        m_texture = m_device.CreateTexture(QSize(1, 1), true);
        const QImage picture = Disc(800, 800, 400, 400, 400);
        m_texture->Update(picture.constBits(), picture.size(), int(picture.bytesPerLine()), nullptr);
    }
    std::vector<recording::Call> Draw(Dewarper& d, int mode, const QRectF& zoom, const QSize& content) {
        // Drops the calls recorded by SetUp and by earlier draws, so the list that is returned
        // holds this tile's calls alone and the tests can index it from 0.
        m_device.Clear();
        render::DewarpedTile tile{QRect(0, 0, 1600, 900), zoom, mode, content, true};
        // Taken after the tile is built and released on return. The caller must have finished with
        // Settings, which uses the same mutex.
        std::unique_lock<std::mutex> lock(m_mutex);
        render::DrawDewarpedView(render::RendererLockHeld(lock), m_device, m_texture, d, tile);
        return m_device.Calls();
    }
    std::shared_ptr<render::ITexture> m_texture;
};

std::vector<recording::Call::Kind> Kinds(const std::vector<recording::Call>& calls) {
    std::vector<recording::Call::Kind> kinds;
    for (const auto& c : calls) kinds.push_back(c.kind);
    return kinds;
}

TEST_F(DewarpDrawTest, PtzViewClearsTheTileAndDrawsTheSphere) {
    using K = recording::Call;
    Dewarper d;
    Settings(d, 1, Dewarper::kWall);
    const QRectF zoom(-0.5, -0.5, 2, 2);
    const auto calls = Draw(d, 0, zoom, QSize());
    // The test never called Update itself. Drawing noticed that the settings were new and built
    // the mesh before it used it.
    EXPECT_FALSE(d.NeedsUpdate());
    const std::vector<K::Kind> want = {K::PushState, K::SetViewport, K::LoadMatrix, K::SetTexture, K::DrawRect,
                                       K::SetBlendMode, K::SetTexture, K::LoadMatrix, K::DrawTriangleStrip, K::PopState};
    // An ASSERT, since the lines below index the calls by their place in this list.
    ASSERT_EQ(Kinds(calls), want);
    EXPECT_EQ(calls[1].rect, QRect(0, 0, 1600, 900));
    // The first SetTexture binds none, so the rectangle after it is filled with flat black. The
    // second binds the picture, filtered, for the sphere.
    EXPECT_EQ(calls[3].value, 0);
    EXPECT_EQ(calls[4].destination, QRectF(0, 0, 1600, 900));
    EXPECT_EQ(calls[4].colour, 0xFF000000u);
    EXPECT_EQ(calls[5].value, 0);
    EXPECT_NE(calls[6].value, 0);
    EXPECT_TRUE(calls[6].filtered);
    EXPECT_EQ(calls[7].value, 1);
    const render::Matrix4d want7 = d.ViewMatrix(QRect(0, 0, 1600, 900), zoom);
    // Compared bit for bit: drawing has to use the same ViewMatrix that callers get for this tile
    // and zoom, or positions worked out from it would not fit the picture on the screen.
    EXPECT_EQ(std::memcmp(&calls[7].matrix, &want7, sizeof want7), 0);
    EXPECT_EQ(calls[8].vertices, 16640u);
    // Settled: the next frame reads no picture back.
    Draw(d, 0, zoom, QSize());
    EXPECT_FALSE(d.NeedsUpdate());
}

TEST_F(DewarpDrawTest, PanoramaStripsByMount) {
    // Wall: one strip of the whole mesh, scaled to the 8:3 content and placed by the zoom.
    Dewarper wall;
    Settings(wall, 1, Dewarper::kWall);
    auto strips = Draw(wall, 1, QRectF(0, 0, 1, 1), QSize(1600, 600));
    auto matrices = m_device.Calls(recording::Call::LoadMatrix);
    auto draws = m_device.Calls(recording::Call::DrawTriangleStrip);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices, 16640u);
    const render::Matrix4d& m = matrices.back().matrix;
    EXPECT_EQ(matrices.back().value, 0);
    // The mesh runs from -1 to 0 both ways. x * 1600 + 1600 spreads it over columns 0 to 1600, and
    // y * -600 + 150 over rows 150 to 750, which leaves 150 rows free above and below.
    EXPECT_DOUBLE_EQ(m.m[0][0], 1600);
    EXPECT_DOUBLE_EQ(m.m[1][1], -600);
    EXPECT_DOUBLE_EQ(m.m[0][3], 0 + 1600);  // (1600 - 1600) / 2 + 1600 * (0 + 1)
    EXPECT_DOUBLE_EQ(m.m[1][3], 150);       // (900 - 600) / 2

    // Ceiling in a 4:3 content of 1200x900: two rows, copies i = -1..1, halves alternating.
    Dewarper ceiling;
    Settings(ceiling, 1, Dewarper::kCeiling);
    Draw(ceiling, 1, QRectF(0, 0, 1, 1), QSize(1200, 900));
    draws = m_device.Calls(recording::Call::DrawTriangleStrip);
    matrices = m_device.Calls(recording::Call::LoadMatrix);
    ASSERT_EQ(draws.size(), 6u);
    // Half of the 16896 vertices: the upper and lower row of the panorama each draw one half of
    // the mesh.
    for (const auto& draw : draws) EXPECT_EQ(draw.vertices, 8448u);
    // The identity view, then one matrix per strip: x = i * 1200 + 1400, y = j * 450 + 0.
    ASSERT_EQ(matrices.size(), 7u);
    // Both rows of one copy come before the next copy. A copy 1200 wide ends at x = 200, 1400 or
    // 2600, so together they span -1000 to 2600 and the 1600-wide tile has picture to its left and
    // right of the middle one.
    const double xs[] = {200, 200, 1400, 1400, 2600, 2600};
    const double ys[] = {0, 450, 0, 450, 0, 450};
    for (int s = 0; s < 6; ++s) {
        EXPECT_DOUBLE_EQ(matrices[std::size_t(s) + 1].matrix.m[0][3], xs[s]) << s;
        EXPECT_DOUBLE_EQ(matrices[std::size_t(s) + 1].matrix.m[1][3], ys[s]) << s;
    }
}

TEST_F(DewarpDrawTest, NoMeshShowsBlack) {
    Dewarper none;  // lens 0: never updated, no mesh
    const auto calls = Draw(none, 0, QRectF(0, 0, 1, 1), QSize());
    EXPECT_EQ(m_device.Count(recording::Call::DrawTriangleStrip), 0u);
    ASSERT_EQ(m_device.Count(recording::Call::DrawRect), 1u);
    EXPECT_EQ(m_device.Calls(recording::Call::DrawRect)[0].colour, 0xFF000000u);
    // The state saved at the start is restored on this path too, so a tile without a mesh leaves
    // the next tile's drawing untouched.
    EXPECT_EQ(calls.back().kind, recording::Call::PopState);
}

}  // namespace
