#include "player/src/video/embeddedvideo.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/process/debug_output.h"

namespace utils {

namespace {

constexpr std::size_t kMarkerSize = sizeof(kEmbeddedVideoMarker) - 1;
constexpr std::size_t kChunk = 1 << 20;

void Report(const std::string& path, uint64_t offset) {
    if (offset == 0) {
        linuxhost::DebugOutput("File '" + path + "' does not contain video");
    } else {
        linuxhost::DebugOutput("File '" + path + "' contains video at " + std::to_string(offset));
    }
}

}  // namespace

uint64_t FindEmbeddedVideo(const std::string& path, std::array<uint8_t, 16>& digest) {
    digest.fill(0);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Report(path, 0);
        return 0;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff endPos = file.tellg();
    if (endPos <= 0) {
        Report(path, 0);
        return 0;
    }
    const uint64_t size = static_cast<uint64_t>(endPos);
    const uint64_t scanned = std::min(size, kEmbeddedVideoScanLimit);
    const std::string_view marker(kEmbeddedVideoMarker, kMarkerSize);
    const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());

    // Chunks overlap by the marker's length less one, so a marker across a chunk edge is found once.
    std::vector<char> buffer;
    uint64_t chunkStart = 0;
    uint64_t searchFrom = 0;  // absolute position where the search goes on
    while (chunkStart < scanned) {
        const uint64_t chunkEnd = std::min(scanned, chunkStart + kChunk + kMarkerSize - 1);
        buffer.resize(static_cast<std::size_t>(chunkEnd - chunkStart));
        file.clear();
        file.seekg(static_cast<std::streamoff>(chunkStart));
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (static_cast<uint64_t>(file.gcount()) != buffer.size()) break;
        auto from = buffer.begin() + static_cast<std::ptrdiff_t>(searchFrom - chunkStart);
        while (true) {
            const auto hit = std::search(from, buffer.end(), searcher);
            if (hit == buffer.end()) break;
            const uint64_t last = chunkStart + static_cast<uint64_t>(hit - buffer.begin()) + kMarkerSize - 1;
            if (last + 17 < size) {
                // The digest may lie beyond the scanned bytes: read it from the file.
                file.clear();
                file.seekg(static_cast<std::streamoff>(last + 1));
                file.read(reinterpret_cast<char*>(digest.data()), 16);
                if (file.gcount() != 16) {
                    digest.fill(0);
                    Report(path, 0);
                    return 0;
                }
                Report(path, last + 17);
                return last + 17;
            }
            from = hit + static_cast<std::ptrdiff_t>(kMarkerSize);
        }
        if (chunkEnd >= scanned) break;
        chunkStart += kChunk;
        searchFrom = std::max(searchFrom, chunkStart);
    }
    Report(path, 0);
    return 0;
}

}  // namespace utils
