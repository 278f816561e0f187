#pragma once
// The view settings of one camera, kept per channel in the settings and read by the video sources.
#include <cstdint>

struct CameraSettings {
    int32_t Lens = 0;
    int32_t Pos = 0;
    int32_t Display = 0;
    int32_t Rotation = 0;
    double Circle[4] = {0, 0, 0, 0};
};
