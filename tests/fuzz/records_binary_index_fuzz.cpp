// Kind-1 frames index archives from outside bytes.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "filesystem/records/binary_index_archive.h"

// Loads the input as a frames index and traps if the result has more entries than the input has
// room for. A Boost archive exception counts as a refusal; another exception would escape and end
// the run. The seeds are one hand-built archive of two entries and a copy that differs in a single
// byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const FramesIndex entries = records::LoadBinaryFramesIndex(data, size);
        if (entries.size() > size / records::kBinaryIndexEntrySize) __builtin_trap();
    } catch (const boost::archive::archive_exception&) {
    }
    return 0;
}

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    std::vector<uint8_t> bytes = {22, 0, 0, 0, 0, 0, 0, 0};
    const std::string signature = "serialization::archive";
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    for (uint8_t b : {17, 0, 4, 4, 4, 8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) {
        bytes.push_back(b);
    }
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(i == 0 ? 10 * (e + 1) : 0));
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(i == 0 ? 60 * e : 0));
        bytes.push_back(e == 0 ? 1 : 0);
    }
    seeds.push_back(bytes);
    std::vector<uint8_t> v5 = bytes;
    // Offset 30 is 8 length bytes plus 22 signature characters, so this turns the 17 that follows
    // into 5.
    v5[30] = 5;
    seeds.push_back(v5);
}
