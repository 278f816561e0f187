#pragma once
// The matrix helpers of the device contract: frames, orthographic boxes, and the float form the
// graphics interfaces load.
#include <array>

#include "render/rendererdevice.h"

namespace render {

// Rows (xAxis, position.x), (yAxis, position.y), (xAxis x yAxis, position.z), (0, 0, 0, 1).
Matrix4d MakeFrameMatrix(const Vector4d& position, const Vector4d& xAxis, const Vector4d& yAxis);
Matrix4d MakeMatrixFromRows(const Vector4d& r0, const Vector4d& r1, const Vector4d& r2, const Vector4d& r3);
// A unit quaternion (x, y, z, w) as a rotation.
Matrix4d QuaternionToMatrix(const Vector4d& q);
// Element 4 * c + r holds m[r][c]: column after column.
std::array<float, 16> ToFloatTransposed(const Matrix4d& m);
// The box from origin to origin + size onto -1..1; flip: y points down.
Matrix4d MakeOrtho(const Vector4d& origin, const Vector4d& size, bool flip);

}  // namespace render
