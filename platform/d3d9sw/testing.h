#pragma once
// Test-only controls of the software Direct3D 9: windows without an X server whose front image a
// test reads, and faults that no real driver produces on demand. Process-wide; ResetFaults() puts
// everything back.
#include <cstdint>
#include <vector>

#include "platform/d3d9sw/d3d9.h"

namespace d3d9sw::testing {

// A window that exists only in memory: presents land in its front image. Its size is the client
// size a device created for it takes when the back buffer size is 0.
void RegisterHeadlessWindow(HWND window, int width, int height);
void ResizeHeadlessWindow(HWND window, int width, int height);
void UnregisterHeadlessWindow(HWND window);

struct FrontImage {
    int width = 0;
    int height = 0;
    // B, G, R, X per pixel, rows top-down, width * 4 bytes a row.
    std::vector<uint8_t> pixels;
};
// Empty (0 x 0) for a window that is not registered.
FrontImage ReadFrontImage(HWND window);

// The next Present of any device reports D3DERR_DEVICELOST; TestCooperativeLevel then answers
// D3DERR_DEVICELOST lostAnswers times, then D3DERR_DEVICENOTRESET until Reset.
void LoseDeviceAtNextPresent(int lostAnswers);
// Refusals: a device type in CreateDevice and CheckDeviceFormat, and YV12 in CheckDeviceFormat.
void RefuseDeviceType(D3DDEVTYPE type, bool refuse);
void RefuseYv12(bool refuse);
void FailStretchRect(bool fail);
// Devices created from now on split every drawing call, copy and present into `bands` bands of
// rows on their own threads, however small the call; 0 (the default) lets the size decide.
void SetDrawingBands(int bands);
void ResetFaults();

}  // namespace d3d9sw::testing
