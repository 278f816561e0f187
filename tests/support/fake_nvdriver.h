#pragma once
// A CUDA and NVDEC driver that runs on the CPU, for the NVDEC plug-in's tests. Device addresses
// are host addresses, 2D copies copy rows, the kernel launch runs the CPU reference, and the
// parser plays scripted packets: "SEQ w h cw ch chroma depth min", "PIC i", "DISP i ts", separated
// by ';'. Decoded surfaces hold FakeNv::SurfaceByte at every byte.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/nvdec/nvdriver.h"

namespace fakenv {

struct Settings {
    int deviceCount = 1;
    unsigned maxWidth = 4096, maxHeight = 4096, maxMacroblocks = 65536;
    unsigned short outputFormatMask = 0xF;  // NV12, P016, 4:4:4, 4:4:4 16-bit
    bool supported = true;
    size_t freeBytes = size_t(6) << 30, totalBytes = size_t(8) << 30;
    CUresult parseResult = CUDA_SUCCESS;  // answered by cuvidParseVideoData
};

struct LaunchRecord {
    unsigned gridX, gridY, blockX, blockY;
    int width, height;
};

struct Record {
    int parsersCreated = 0;
    int decodersCreated = 0;
    int reconfigures = 0;
    int unmaps = 0;
    int maps = 0;
    std::vector<size_t> allocations;  // sizes of cuMemAlloc
    std::vector<LaunchRecord> launches;
    CUVIDDECODECREATEINFO lastCreate{};
    CUVIDRECONFIGUREDECODERINFO lastReconfigure{};
    int liveContexts = 0;
    int liveAllocations = 0;
};

// The byte a decoded surface holds at (row, column) of picture `picture`.
inline uint8_t SurfaceByte(int picture, int row, int column) {
    return static_cast<uint8_t>(picture * 31 + row * 7 + column * 13 + (column >> 8));
}

// Pitch of the fake surfaces: wider than a row, so pitch mistakes show.
inline unsigned SurfacePitch(unsigned codedWidth, unsigned bytesPerSample) {
    return ((codedWidth * bytesPerSample + 255) / 256) * 256 + 256;
}

// Installs the fake in place of the real driver; call before anything asks for the driver.
void Install();
Settings& Configure();  // change before the pipeline runs
Record Snapshot();      // a copy, under the fake's lock

}  // namespace fakenv
