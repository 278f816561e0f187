#pragma once
// The view settings of one camera, kept per channel in the settings and read by the video sources.
#include <cstdint>

struct CameraSettings {
    int32_t Lens = 0;      // 0 none, 1 fisheye, 2 calibrated, 3-9 the panomorph lens codes
    int32_t Pos = 0;       // 0 ceiling, 1 wall, 2 floor
    int32_t Display = 0;   // 0 PTZ, 1 perimeter
    int32_t Rotation = 0;
    // The lens circle (x, y, width, height) the video source supplies; never stored.
    double LensCircle[4] = {0, 0, 0, 0};
};
