/*
 * Reads the plug-in's text settings and writes compressed frames to disk for diagnosis. The key's
 * constructor settles on one root, later reads go back to the settings store through it, and
 * DiagnosticOptions::Read turns two values into the folder and mode. A missing key or value ends
 * in the fallback, not in an error.
 */
#include "plugins/intel/options.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/settings/settings_store.h"

namespace intelqs {

namespace settings = linuxhost::settings;

namespace {

constexpr size_t kValueBuffer = 10240;

}  // namespace

VideoRegistryKey::VideoRegistryKey() {
    // The machine-wide root wins; the user's key is tried only when that one does not open. With
    // neither, m_root stays empty and reads give their fallbacks.
    for (settings::Root root : {settings::Root::LocalMachine, settings::Root::CurrentUser}) {
        if (settings::OpenKey(root, settings::View::View32, kPath) == settings::kOk) {
            m_root = static_cast<int>(root);
            return;
        }
    }
}

std::string VideoRegistryKey::ReadString(const char* name, const std::optional<std::string>& fallback) const {
    std::string text;
    settings::Value value;
    if (m_root && settings::QueryValue(static_cast<settings::Root>(*m_root), settings::View::View32, kPath, name,
                                       value) == settings::kOk &&
        value.data.size() < kValueBuffer) {
        for (uint8_t byte : value.data) {
            if (byte == 0) break;
            text.push_back(static_cast<char>(byte));
        }
    }
    if (text.empty() && fallback) return *fallback;
    return text;
}

int32_t VideoRegistryKey::ReadInt(const char* name, int32_t fallback) const {
    const std::string text = ReadString(name, std::nullopt);
    // Text that is not a number gives 0, not the fallback: "abc" reads as 0 and "12x" as 12.
    return text.empty() ? fallback : std::atoi(text.c_str());
}

DiagnosticOptions DiagnosticOptions::Read() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    const std::string fallback = (temp / "Sentara" / "FrameDump").string();
    VideoRegistryKey key;
    DiagnosticOptions options;
    options.dumpFolder = key.ReadString("VideoDumpPath", fallback);
    options.dumpMode = key.ReadInt("VideoDumpMode", 0);
    return options;
}

void DiagnosticOptions::Dump(const uint8_t* data, uint32_t size, int32_t instance, int32_t frame) const {
    std::error_code ec;
    const std::filesystem::path folder(dumpFolder);
    std::filesystem::create_directories(folder, ec);
    std::ofstream file(folder / (std::to_string(instance) + "-frame-" + std::to_string(frame)),
                       std::ios::binary | std::ios::trunc);
    if (!file) return;
    if (size) file.write(reinterpret_cast<const char*>(data), size);
}

}  // namespace intelqs
