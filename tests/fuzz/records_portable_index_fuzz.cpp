// Kind-2 (portable archive) frames index archives from outside bytes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "filesystem/records/portable_binary_archive.h"

// Loads the input as a portable frames index, takes a Boost archive exception as a refusal, and
// traps on more entries than one per three input bytes, so 30 bytes may give 10 at most.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const FramesIndex entries = LoadPortableFramesIndex(data, size);
        if (entries.size() > size / 3) __builtin_trap();
    } catch (const boost::archive::archive_exception&) {
    }
    return 0;
}

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    std::vector<uint8_t> bytes = {0x01, 0x16};
    const std::string signature = "serialization::archive";
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    for (uint8_t b : {0x01, 0x11, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0xF4, 0x01, 0x00, 0x01, 0xFE,
                      0x2C, 0x01, 0x01, 0x40, 0x00}) {
        bytes.push_back(b);
    }
    seeds.push_back(bytes);
    std::vector<uint8_t> bigEndian = bytes;
    // Length and signature fill offsets 0 to 23; this changes the third byte after them from 0x00
    // to 0x40.
    bigEndian[26] = 0x40;
    seeds.push_back(bigEndian);
}
