#pragma once
// Splits the interleaved chroma of an NV12 frame into a U plane followed by a V plane: on the
// graphics processor through the kernel of semiplanar_to_planar.cu, or on the CPU by the same
// per-byte rule.
#include <cstdint>

#include "plugins/nvdec/nvdriver.h"

namespace nvdec {

// The kernel as PTX text, as the driver loads it.
extern const char* const kSemiplanarToPlanarPtx;
inline constexpr const char* kSemiplanarKernelName = "convertSemiplanarToPlanarKernel";

struct LaunchShape {
    unsigned gridX, gridY, blockX, blockY;
};

// One thread per interleaved byte, in blocks of 64 x 4.
inline LaunchShape SemiplanarLaunchShape(int width, int height) {
    return {static_cast<unsigned>(((width + 63) / 32) / 2), static_cast<unsigned>(((height + 3) / 2) / 2), 64, 4};
}

// Queues the kernel on the default stream; does not wait and reports nothing.
void ConvertSemiplanarToPlanar(const NvDriver& driver, CUfunction kernel, CUdeviceptr source, int sourcePitch,
                               CUdeviceptr destination, int destinationPitch, int width, int height);

// The same work on the CPU, thread by thread of the launch shape.
void ConvertSemiplanarToPlanarCpu(const uint8_t* source, int sourcePitch, uint8_t* destination,
                                  int destinationPitch, int width, int height);

}  // namespace nvdec
