/*
 * Runs the per-byte chroma split over a whole picture, queued as a CUDA kernel or looped on the
 * CPU; both take their extent from SemiplanarLaunchShape, so they visit the same coordinates.
 */
#include "plugins/nvdec/semiplanar_to_planar.h"

#include "plugins/nvdec/semiplanar_byte.h"

namespace nvdec {

void ConvertSemiplanarToPlanar(const NvDriver& driver, CUfunction kernel, CUdeviceptr source, int sourcePitch,
                               CUdeviceptr destination, int destinationPitch, int width, int height) {
    const LaunchShape shape = SemiplanarLaunchShape(width, height);
    // A zero side gives an empty grid, which CUDA refuses to launch.
    if (shape.gridX == 0 || shape.gridY == 0) return;
    void* args[] = {&source, &sourcePitch, &destination, &destinationPitch, &width, &height};
    driver.cuda->cuLaunchKernel(kernel, shape.gridX, shape.gridY, 1, shape.blockX, shape.blockY, 1, 0, nullptr, args,
                                nullptr);
}

void ConvertSemiplanarToPlanarCpu(const uint8_t* source, int sourcePitch, uint8_t* destination,
                                  int destinationPitch, int width, int height) {
    const LaunchShape shape = SemiplanarLaunchShape(width, height);
    // For 100 x 6 the shape covers 128 x 8 positions; ConvertSemiplanarByte skips those outside
    // the picture.
    const int columns = static_cast<int>(shape.gridX * shape.blockX);
    const int rows = static_cast<int>(shape.gridY * shape.blockY);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            ConvertSemiplanarByte(source, sourcePitch, destination, destinationPitch, width, height, x, y);
}

}  // namespace nvdec
