#pragma once
// The per-byte rule that splits interleaved chroma (U, V, U, V ...) into a U plane followed by a
// V plane. Shared by the device kernel and the CPU reference, so both move every byte the same way.
#ifdef __CUDA__
#define NVDEC_HOST_DEVICE __attribute__((host)) __attribute__((device))
#else
#define NVDEC_HOST_DEVICE
#endif

NVDEC_HOST_DEVICE inline void ConvertSemiplanarByte(const unsigned char* source, int sourcePitch,
                                                    unsigned char* destination, int destinationPitch, int width,
                                                    int height, int x, int y) {
    if (x >= width || y >= height) return;
    const int i = y * destinationPitch + x;
    const int base = (i % 2 == 0) ? 0 : (width / 2) * height;
    destination[base + i / 2] = source[y * sourcePitch + x];
}
