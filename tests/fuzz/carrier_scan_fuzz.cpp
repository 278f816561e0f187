// A self-playing file's carrier: any bytes give either no video (offset 0, empty digest) or an
// offset that lies inside the file right behind a marker and its digest, never a read past the end.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell/selfplaying.h"

namespace {

const std::string& CarrierPath() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/carrier_scan_fuzz." + std::to_string(getpid());
    }();
    return path;
}

std::vector<uint8_t> Carrier(const std::string& before, const std::string& digest, const std::string& video) {
    std::string bytes = before + std::string(kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize) + digest + video;
    return {bytes.begin(), bytes.end()};
}

}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    seeds.push_back(Carrier("\x7f" "ELF program", std::string(16, '\0'), "\x1a\x45\xdf\xa3 video"));
    seeds.push_back(Carrier("", std::string(16, '\x5a'), "v"));
    seeds.push_back(Carrier("xx", std::string(16, '\0'), ""));    // nothing behind the digest
    seeds.push_back(Carrier("xx", std::string(7, '\1'), ""));     // the digest cut short
    const std::string half(kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize / 2);
    seeds.emplace_back(half.begin(), half.end());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream file(CarrierPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    uint64_t offset = 1;
    PasswordDigest digest;
    digest.fill(0xee);
    FindEmbeddedVideo(CarrierPath(), offset, digest);
    std::remove(CarrierPath().c_str());
    if (offset == 0) {
        if (std::any_of(digest.begin(), digest.end(), [](uint8_t b) { return b != 0; })) std::abort();
        return 0;
    }
    const uint64_t head = kEmbeddedVideoMarkerSize + digest.size();
    if (offset < head || offset >= size) std::abort();
    if (std::memcmp(data + offset - head, kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize) != 0) std::abort();
    if (std::memcmp(data + offset - digest.size(), digest.data(), digest.size()) != 0) std::abort();
    return 0;
}
