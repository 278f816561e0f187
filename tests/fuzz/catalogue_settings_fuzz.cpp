// Reader of Settings.json: any bytes load, are refused with a log line, or raise the JSON
// library's type error; never a crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "filesystem/catalogue/filesystemsettings.h"

namespace {
struct Sandbox {
    std::string folder;
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-fuzz-settings-XXXXXX").string();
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
    const std::string path = sandbox.folder + "/Settings.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    FileSystemSettings settings;
    try {
        settings.Load(path);
    } catch (const nlohmann::json::exception&) {
    }
    for (const int32_t channel : settings.Channels()) (void)settings.GetChannelSettings(channel);
    return 0;
}
