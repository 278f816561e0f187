#pragma once
// The plug-in's settings under "SOFTWARE\Halvik\Sentara\Video" (32-bit view), read as text as
// the Windows plug-in always did, and the dump of compressed input they switch on.
#include <cstdint>
#include <optional>
#include <string>

namespace intelqs {

class VideoRegistryKey {
public:
    static constexpr const char* kPath = "SOFTWARE\\Halvik\\Sentara\\Video";

    VideoRegistryKey();
    // The value's bytes up to the first zero; `fallback` when that is empty (and one is given).
    std::string ReadString(const char* name, const std::optional<std::string>& fallback) const;
    // atoi of the text; `fallback` when it is empty. A number stored as an integer reads as its
    // raw bytes, which is not its value.
    int32_t ReadInt(const char* name, int32_t fallback) const;

private:
    std::optional<int> m_root;  // linuxhost::settings::Root of the opened key
};

struct DiagnosticOptions {
    std::string dumpFolder;
    int32_t dumpMode = 0;

    // From the settings; the default folder is "<temporary folder>/Sentara/FrameDump".
    static DiagnosticOptions Read();
    // Writes one compressed frame to "<folder>/<instance>-frame-<frame>", making the folder
    // when needed. Failures are silent: the frame is decoded all the same.
    void Dump(const uint8_t* data, uint32_t size, int32_t instance, int32_t frame) const;
};

}  // namespace intelqs
