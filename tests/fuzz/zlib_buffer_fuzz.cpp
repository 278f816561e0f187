// The zlib helper over any bytes must end, and compressing then decompressing must give the input back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "misc/files/compression.h"

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    const char text[] = "log line log line log line 0123456789";
    seeds.push_back(CompressBuffer(text, sizeof text));
    seeds.push_back({0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    (void)DecompressBuffer(data, static_cast<int>(size));
    const auto packed = CompressBuffer(data, size);
    const auto back = DecompressBuffer(packed.data(), static_cast<int>(packed.size()));
    if (back != std::vector<uint8_t>(data, data + size)) std::abort();
    return 0;
}
