// Reader of the fixed-record container (fast index and hidden-records files): any file content
// loads or fails with a message, and only whole records reach the callback.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "filesystem/index/fastindex.h"
#include "filesystem/index/hiddenrecords.h"

namespace {

// Writes each input as both a fast index and a hidden-records file, loads the two and traps if the
// outcome does not fit the input's size. Sandbox owns the temporary folder with the subfolders
// both loaders read from.
struct Sandbox {
    std::string folder;
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-fuzz-container-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
        std::filesystem::create_directories(folder + "/INDEX");
        std::filesystem::create_directories(folder + "/INDEX_DATA");
    }
    ~Sandbox() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void Put(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so one folder serves the whole process and is removed at exit; Put overwrites both
    // files for each input.
    static Sandbox sandbox;
    Put(sandbox.folder + "/INDEX/fastIndex.index", data, size);
    Put(sandbox.folder + "/INDEX_DATA/01010100.data", data, size);
    SentaraFileSystem::FastIndex fast;
    size_t records = 0;
    const auto result = fast.Load(sandbox.folder, [&](const SentaraFileSystem::HourEntry&) { ++records; });
    // A load that succeeds must report one record for each whole 9 bytes after the first 106: 130
    // bytes give 2, and the 6 left over count for nothing. Below 106 the unsigned subtraction
    // wraps to a huge number, so a successful load traps there too.
    if (!result.failed && records != (size - 106) / 9) __builtin_trap();
    const auto hidden = SentaraFileSystem::HiddenRecords::LoadHiddenEntries(sandbox.folder, "01010100.data");
    if (size < 106 && !hidden.empty()) __builtin_trap();
    return 0;
}
