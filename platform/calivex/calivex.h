#pragma once
// Finds the round picture of a fisheye lens in a grey frame: the picture's centre as fractions of
// the frame's width and height, its radius in pixels. status 0 is success; anything else leaves the
// outputs untouched.
#include <cstdint>

namespace calivex {

enum Status : int {
    kOk = 0,
    kBadArguments = 1,
    kTooFewPoints = 2,
    kPoorFit = 3,
    kRadiusOutOfRange = 4,
    kUnavailable = 5,
};

namespace testing {
// Off: every call answers kUnavailable, as a build without the library does.
void SetAvailable(bool available);
}  // namespace testing

}  // namespace calivex

// flags is reserved and must be 0; stride is the bytes per line of grey.
void DoCalivex(int width, int height, int stride, int flags, const uint8_t* grey, double* centreX, double* centreY,
               double* radius, int* status);
