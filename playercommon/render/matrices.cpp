/*
 * Builds the 4 x 4 matrices used for drawing. They act on column vectors, with the translation in
 * the last column, and ToFloatTransposed changes the order when a matrix is turned into floats.
 */
#include "render/matrices.h"

namespace render {

Matrix4d MakeFrameMatrix(const Vector4d& position, const Vector4d& xAxis, const Vector4d& yAxis) {
    // The third axis is the cross product of the other two: x and y give z. With those axes and a
    // zero position the result is the identity.
    const Vector4d c{xAxis.y * yAxis.z - xAxis.z * yAxis.y, xAxis.z * yAxis.x - xAxis.x * yAxis.z,
                     xAxis.x * yAxis.y - xAxis.y * yAxis.x, 0};
    return MakeMatrixFromRows(Vector4d{xAxis.x, xAxis.y, xAxis.z, position.x},
                              Vector4d{yAxis.x, yAxis.y, yAxis.z, position.y}, Vector4d{c.x, c.y, c.z, position.z},
                              Vector4d{0, 0, 0, 1});
}

Matrix4d MakeMatrixFromRows(const Vector4d& r0, const Vector4d& r1, const Vector4d& r2, const Vector4d& r3) {
    Matrix4d m;
    const Vector4d* rows[4] = {&r0, &r1, &r2, &r3};
    for (int r = 0; r < 4; ++r) {
        m.m[r][0] = rows[r]->x;
        m.m[r][1] = rows[r]->y;
        m.m[r][2] = rows[r]->z;
        m.m[r][3] = rows[r]->w;
    }
    return m;
}

Matrix4d QuaternionToMatrix(const Vector4d& q) {
    // Expects a unit quaternion; another length would distort the result. (0.7071, 0, 0, 0.7071)
    // is a quarter turn about x and takes y to z.
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return MakeMatrixFromRows(Vector4d{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 0},
                              Vector4d{2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 0},
                              Vector4d{2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y), 0},
                              Vector4d{0, 0, 0, 1});
}

std::array<float, 16> ToFloatTransposed(const Matrix4d& m) {
    std::array<float, 16> out{};
    // Element (0, 3), the x translation, ends up at index 12.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * c + r] = static_cast<float>(m.m[r][c]);
    return out;
}

Matrix4d MakeOrtho(const Vector4d& origin, const Vector4d& size, bool flip) {
    Matrix4d m;
    const double s = flip ? -1.0 : 1.0;
    // Maps origin to -1 and origin + size to 1 on each axis, so no size may be 0. For origin 0 and
    // width 800, x = 800 gives 2 - 1 = 1. With flip, y = 0 gives 1 instead.
    m.m[0][0] = 2 / size.x;
    m.m[0][3] = -(2 * origin.x + size.x) / size.x;
    m.m[1][1] = 2 * s / size.y;
    m.m[1][3] = -s * (2 * origin.y + size.y) / size.y;
    m.m[2][2] = 2 / size.z;
    m.m[2][3] = -(2 * origin.z + size.z) / size.z;
    m.m[3][3] = 1;
    return m;
}

}  // namespace render
