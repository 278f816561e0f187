// Decoder of hour index files: any bytes give entries or one of the read errors, never a read
// outside the input.
#include <cstdint>
#include <exception>
#include <vector>

#include "filesystem/index/hourindexfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<ChannelDirEntry> entries;
    for (const int32_t wanted : {SentaraFileSystem::kIndexVersion43775, SentaraFileSystem::kIndexVersion43776}) {
        entries.clear();
        try {
            SentaraFileSystem::HourIndexFile::Decode(data, size, wanted, 0, "fuzz.idx", entries);
        } catch (const std::exception&) {
        }
        for (const ChannelDirEntry& e : entries)
            if (e.m_channel == 0 || e.m_channel != e.m_entry.camera) __builtin_trap();
    }
    return 0;
}
