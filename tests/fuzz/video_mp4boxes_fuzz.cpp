// Walk of an MP4 file's boxes for its track titles: any bytes give titles, or a runtime error
// the caller logs; never a crash, a loop or an unbounded read.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "player/src/video/meta/mp4metadata.h"

namespace {
struct Sandbox {
    std::string folder;
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-fuzz-mp4-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sandbox sandbox;
    const std::string path = sandbox.folder + "/clip.mp4";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    metadata::parser::Mp4Metadata reader(path);
    try {
        reader.Parse();
    } catch (const std::runtime_error&) {
    }
    (void)reader.Titles();
    return 0;
}
