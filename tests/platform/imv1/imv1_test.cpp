// The panomorph lens library: the seven lens names, the buffers it takes, and the index-listed
// meshes it gives, checked against the equidistant fisheye they approximate.
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imv1/imv1.h"

namespace {

// These fix the expected fisheye circle: centre (960, 540) and radius 540, half the height.
constexpr int kWidth = 1920, kHeight = 1080;

class Imv1Test : public ::testing::Test {
protected:
    void SetUp() override {
        m_pixels.assign(std::size_t(kWidth) * kHeight * 4, 0);
        m_work.assign(320 * 240 * 4, 0);
        // The buffers hold bare pointers into the vectors, so the vectors must not be resized
        // while a camera may use them.
        m_input = IMV_Buffer{kWidth, kHeight, 0, 0, kWidth, kHeight, m_pixels.data()};
        m_output = IMV_Buffer{320, 240, 0, 0, 320, 240, m_work.data()};
        // The hook captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        imv1::SetLogHook([this](const std::string& line) { m_log.push_back(line); });
    }
    void TearDown() override {
        imv1::SetLogHook(nullptr);
        // Availability is shared by the whole process. Restoring it here, which runs even after a
        // failed assertion, keeps the switched-off test from affecting later ones.
        imv1::testing::SetAvailable(true);
    }
    // The lens is set first, and the first code other than kOk is returned, so a caller can tell
    // which stage refused.
    int Prepare(IMV_Camera3DAPIInterface& camera, const char* lens, int mount) {
        const int set = camera.SetLens(lens);
        if (set != imv1::kOk) return set;
        return camera.SetVideoParams(&m_input, &m_output, imv1::kFormatRgb32, 0, mount);
    }

    std::vector<unsigned char> m_pixels, m_work;
    IMV_Buffer m_input, m_output;
    std::vector<std::string> m_log;
};

TEST_F(Imv1Test, TakesOnlyTheSevenLensNames) {
    IMV_Camera3DAPIInterface camera;
    for (const char* name : {"A0**V", "A1UST", "A8TRT", "B0QQV", "B4QQV", "B5SST", "B6SST"})
        EXPECT_EQ(camera.SetLens(name), imv1::kOk) << name;
    // Matching is exact: lower case, a shortened name and a trailing space are all refused.
    for (const char* name : {"", "A0", "a1ust", "B6SST ", "C0QQV"}) EXPECT_EQ(camera.SetLens(name), imv1::kUnknownLens) << name;
    EXPECT_EQ(camera.SetLens(nullptr), imv1::kUnknownLens);
}

TEST_F(Imv1Test, RefusesBadVideoParameters) {
    IMV_Camera3DAPIInterface camera;
    ASSERT_EQ(camera.SetLens("A0**V"), imv1::kOk);
    EXPECT_EQ(camera.SetVideoParams(nullptr, &m_output, imv1::kFormatRgb32, 0, 0), imv1::kBadParameters);
    EXPECT_EQ(camera.SetVideoParams(&m_input, &m_output, 278, 0, 0), imv1::kBadParameters);
    EXPECT_EQ(camera.SetVideoParams(&m_input, &m_output, imv1::kFormatRgb32, 0, 3), imv1::kBadParameters);
    IMV_Buffer narrow = m_input;
    // A line of 1919 pixels cannot hold a picture 1920 wide.
    narrow.lineWidth = kWidth - 1;
    EXPECT_EQ(camera.SetVideoParams(&narrow, &m_output, imv1::kFormatRgb32, 0, 0), imv1::kBadParameters);
    // Without video parameters there is no model.
    Vertex3D* v = nullptr;
    unsigned int* idx = nullptr;
    int count = 0, indexCount = 0;
    // The lens was accepted but each SetVideoParams call failed, so a refused call must not leave
    // the camera half ready.
    EXPECT_EQ(camera.GetPTZ3DModel(&v, nullptr, &count, &idx, &indexCount, 0, 0), imv1::kNotReady);
    EXPECT_EQ(camera.GetACS(), imv1::kNotReady);
}

TEST_F(Imv1Test, PtzModelIsAnEquidistantHalfSphereStrip) {
    IMV_Camera3DAPIInterface camera;
    ASSERT_EQ(Prepare(camera, "B0QQV", imv1::kMountWall), imv1::kOk);
    EXPECT_EQ(camera.GetACS(), imv1::kOk);
    Vertex3D* v = nullptr;
    // Starts as a non-null dummy, so the null check below proves that the call wrote to it. It
    // must not be dereferenced.
    Vertex3D* second = reinterpret_cast<Vertex3D*>(1);
    unsigned int* idx = nullptr;
    int count = 0, indexCount = 0;
    ASSERT_EQ(camera.GetPTZ3DModel(&v, &second, &count, &idx, &indexCount, 0, 0), imv1::kOk);
    // 64 bands of 260 indices each.
    EXPECT_EQ(indexCount, 16640);
    EXPECT_EQ(second, nullptr);
    ASSERT_GT(count, 0);
    // Bands of 260: opened and closed by a repeat.
    for (int band = 0; band < 64; ++band) {
        // A repeated index makes triangles of no area, which lets separate bands follow each other
        // in one strip without visible joins.
        EXPECT_EQ(idx[band * 260], idx[band * 260 + 1]);
        EXPECT_EQ(idx[band * 260 + 258], idx[band * 260 + 259]);
    }
    const double radius = kHeight / 2.0;
    for (int i = 0; i < indexCount; ++i) {
        // Checked before the index is used, and fatal, so a bad index ends the test instead of
        // reading outside the vertices.
        ASSERT_LT(idx[i], unsigned(count));
        const Vertex3D& p = v[idx[i]];
        // Each listed vertex lies on the unit sphere, and z at or below zero keeps it in the half
        // around the view axis, which is -z.
        ASSERT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0, 1e-5);
        ASSERT_LE(p.z, 0.0f);
        // The picture distance from the centre grows with the angle from the view axis.
        const double theta = std::acos(std::min(1.0, double(-p.z)));
        const double r = std::hypot(p.u - kWidth / 2.0, p.v - kHeight / 2.0);
        // Equidistant means r = theta / (pi / 2) * 540: 45 degrees off the axis lands 270 pixels
        // from the centre, 90 degrees on the rim at 540.
        ASSERT_NEAR(r, theta * 2 / std::numbers::pi * radius, 0.01) << i;
        // x is mirrored against the picture, y is not.
        if (std::hypot(p.x, p.y) > 1e-3) {
            ASSERT_NEAR(std::atan2(p.y, -p.x), std::atan2(p.v - kHeight / 2.0, p.u - kWidth / 2.0), 1e-3)
                << i;
        }
    }
    // Preparing the camera, GetACS and the model call together log the notice just once.
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0], "panomorph lens approximated as equidistant fisheye");
}

TEST_F(Imv1Test, PerimeterModelsByMount) {
    // What each mount should give: the index count, and whether a second index list comes with it.
    struct Row {
        int mount;
        int indexCount;
        bool second;
    };
    for (const Row& row : {Row{imv1::kMountWall, 16640, false}, Row{imv1::kMountCeiling, 8448, true},
                           Row{imv1::kMountFloor, 8448, true}}) {
        // Adds the mount to failure messages, since all rows share the same assertions.
        SCOPED_TRACE(row.mount);
        IMV_Camera3DAPIInterface camera;
        ASSERT_EQ(Prepare(camera, "A8TRT", row.mount), imv1::kOk);
        Vertex3D* v = nullptr;
        unsigned int* idx = nullptr;
        unsigned int* idx2 = nullptr;
        int count = 0, indexCount = 0;
        ASSERT_EQ(camera.GetPerimetric3DModel(&v, &count, &idx, &idx2, &indexCount, 0, 0), imv1::kOk);
        EXPECT_EQ(indexCount, row.indexCount);
        // The wall mount must leave the second list null; the other two must fill it.
        EXPECT_EQ(idx2 != nullptr, row.second);
        for (int i = 0; i < indexCount; ++i) {
            ASSERT_LT(idx[i], unsigned(count));
            if (idx2) {
                // Both lists index the same vertex array and share one length.
                ASSERT_LT(idx2[i], unsigned(count));
            }
        }
        if (row.mount != imv1::kMountWall) {
            // The ring: from a quarter of the radius to the rim (ceiling), the rim inwards (floor).
            const double radius = kHeight / 2.0;
            // Reads the second and the last but one entries as the two ends of the ring.
            const Vertex3D& first = v[idx[1]];
            const Vertex3D& last = v[idx[indexCount - 2]];
            // The two ends always add up to 1.25 radii. Ceiling starts at 0.25 * 540 = 135 and
            // ends at 540; floor starts at 540 and ends at 135.
            const double inner = row.mount == imv1::kMountCeiling ? 0.25 : 1.0;
            EXPECT_NEAR(std::hypot(first.u - kWidth / 2.0, first.v - kHeight / 2.0), inner * radius, 0.01);
            EXPECT_NEAR(std::hypot(last.u - kWidth / 2.0, last.v - kHeight / 2.0), (1.25 - inner) * radius, 0.01);
        }
    }
    // Each round makes a new camera, so the notice appears once per camera, three times in all.
    EXPECT_EQ(m_log.size(), 3u);
}

TEST_F(Imv1Test, SwitchedOffItRefusesEveryLens) {
    imv1::testing::SetAvailable(false);
    IMV_Camera3DAPIInterface camera;
    EXPECT_EQ(camera.SetLens("A0**V"), imv1::kUnavailable);
    // The parameters are good, so the code must name the missing library and not blame the
    // arguments.
    EXPECT_EQ(camera.SetVideoParams(&m_input, &m_output, imv1::kFormatRgb32, 0, 0), imv1::kUnavailable);
    Vertex3D* v = nullptr;
    unsigned int* idx = nullptr;
    unsigned int* idx2 = nullptr;
    int count = 0, indexCount = 0;
    // Only success is ruled out here; the exact error code is left open.
    EXPECT_NE(camera.GetPTZ3DModel(&v, nullptr, &count, &idx, &indexCount, 0, 0), imv1::kOk);
    EXPECT_NE(camera.GetPerimetric3DModel(&v, &count, &idx, &idx2, &indexCount, 0, 0), imv1::kOk);
    // The approximation notice must not appear when no lens was accepted.
    EXPECT_TRUE(m_log.empty());
}

}  // namespace
