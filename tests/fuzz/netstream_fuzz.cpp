// Length and count codes of the net streams over any bytes: values or std::ios_base::failure.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "misc/files/netstream.h"

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    seeds.push_back({0xFF, 0xFE, 0xFF, 0x05, 'a', 0, 'b', 0});
    seeds.push_back({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    seeds.push_back({0x03, 'a', 'b', 'c', 0x02, 0x00});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::stringbuf buffer(std::string(reinterpret_cast<const char*>(data), size));
    Platform::INetStream in(&buffer, nullptr);
    try {
        for (int round = 0; round < 64; ++round) {
            uint32_t charSize = 0;
            const uint64_t length = in.ReadLength(charSize);
            // Bytes are read only as far as the buffer holds them.
            const uint64_t bytes = length * charSize;
            if (bytes > size) break;
            std::vector<char> text(static_cast<std::size_t>(bytes));
            in.Read(text.data(), bytes);
            in.ReadCount();
        }
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
