// The helpers the Direct3D device is built on: the matrix functions of the device contract and the
// plane copy of planar uploads. Expected values are written out from the formulas by hand.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "render/matrices.h"
#include "render/copyplanes.h"
#include "render/nulldevice.h"

namespace {

using render::Matrix4d;
using render::Vector4d;

TEST(RenderMatrices, FrameMatrixWithUnitAxesIsIdentityOrTranslation) {
    const Matrix4d identity = render::MakeFrameMatrix(Vector4d{}, Vector4d{1, 0, 0, 0}, Vector4d{0, 1, 0, 0});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(identity.m[r][c], r == c ? 1.0 : 0.0);
    const Matrix4d moved = render::MakeFrameMatrix(Vector4d{3, 4, 5, 0}, Vector4d{1, 0, 0, 0}, Vector4d{0, 1, 0, 0});
    EXPECT_EQ(moved.m[0][3], 3.0);
    EXPECT_EQ(moved.m[1][3], 4.0);
    EXPECT_EQ(moved.m[2][3], 5.0);
    EXPECT_EQ(moved.m[2][2], 1.0);  // x cross y = z
}

TEST(RenderMatrices, OrthoMapsTheViewportBoxWithYDown) {
    // Origin (0, 0, -1000), size (800, 600, 2000), flipped: x 0 -> -1, 800 -> 1; y 0 -> 1, 600 -> -1.
    const Matrix4d m = render::MakeOrtho(Vector4d{0, 0, -1000, 0}, Vector4d{800, 600, 2000, 0}, true);
    EXPECT_DOUBLE_EQ(m.m[0][0], 2.0 / 800);
    EXPECT_DOUBLE_EQ(m.m[0][3], -1.0);
    EXPECT_DOUBLE_EQ(m.m[1][1], -2.0 / 600);
    EXPECT_DOUBLE_EQ(m.m[1][3], 1.0);
    EXPECT_DOUBLE_EQ(m.m[2][2], 2.0 / 2000);
    EXPECT_DOUBLE_EQ(m.m[2][3], 0.0);
    EXPECT_DOUBLE_EQ(m.m[3][3], 1.0);
    const Matrix4d up = render::MakeOrtho(Vector4d{0, 0, -1000, 0}, Vector4d{800, 600, 2000, 0}, false);
    EXPECT_DOUBLE_EQ(up.m[1][1], 2.0 / 600);
    EXPECT_DOUBLE_EQ(up.m[1][3], -1.0);
}

TEST(RenderMatrices, FloatTransposedIsColumnAfterColumn) {
    Matrix4d m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = 10 * r + c;
    const auto f = render::ToFloatTransposed(m);
    EXPECT_EQ(f[4 * 3 + 0], 3.0f);   // m[0][3]
    EXPECT_EQ(f[4 * 0 + 3], 30.0f);  // m[3][0]
    EXPECT_EQ(f[4 * 2 + 1], 12.0f);  // m[1][2]
}

TEST(RenderMatrices, QuarterTurnQuaternion) {
    // (0, 0, sin 45deg, cos 45deg): a quarter turn about z takes x to y.
    const double s = 0.70710678118654752;
    const Matrix4d m = render::QuaternionToMatrix(Vector4d{0, 0, s, s});
    EXPECT_NEAR(m.m[0][0], 0, 1e-12);
    EXPECT_NEAR(m.m[1][0], 1, 1e-12);
    EXPECT_NEAR(m.m[0][1], -1, 1e-12);
    EXPECT_NEAR(m.m[2][2], 1, 1e-12);
}

TEST(CopyPlanes, SameSizeCopiesThePlanesOneAfterAnother) {
    // 4 x 2 picture, source pitches 6 and 3 (padding 0xEE); destination luma pitch 4, 2 rows.
    std::vector<uint8_t> y = {1, 2, 3, 4, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE};
    std::vector<uint8_t> v = {9, 10, 0xEE};
    std::vector<uint8_t> u = {11, 12, 0xEE};
    const uint8_t* const planes[3] = {y.data(), v.data(), u.data()};
    const int pitches[3] = {6, 3, 3};
    std::vector<uint8_t> out(12, 0);
    render::CopyPlanes(planes, pitches, QSize(4, 2), out.data(), 4, 2, QSize(4, 2));
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(out, expected);
}

TEST(CopyPlanes, NullChromaFillsWithGreyAndDecimationTakesEveryOtherSample) {
    std::vector<uint8_t> y(16);
    for (int i = 0; i < 16; ++i) y[i] = uint8_t(i);
    const uint8_t* const planes[3] = {y.data(), nullptr, nullptr};
    const int pitches[3] = {4, 2, 2};
    std::vector<uint8_t> out(6, 0);
    // 4 x 4 to 2 x 2: rows 0 and 2, columns 0 and 2; the chroma planes of 1 x 1 hold 128.
    render::CopyPlanes(planes, pitches, QSize(4, 4), out.data(), 2, 2, QSize(2, 2));
    const std::vector<uint8_t> expected = {0, 2, 8, 10, 128, 128};
    EXPECT_EQ(out, expected);
}

}  // namespace
