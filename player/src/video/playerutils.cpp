#include "player/src/video/playerutils.h"

#include <mutex>

#include "log/halviklogger.h"
#include "platform/process/parent_process.h"
#include "platform/text/text_convert.h"

namespace utils {

namespace {
std::mutex g_parentLock;
std::string g_parentPath;
}  // namespace

std::string GetParentProcessPath() {
    std::lock_guard lock(g_parentLock);
    if (!g_parentPath.empty()) return g_parentPath;
    HALVIK_LOG_INFO("Getting parent process path");
    std::string path = linuxhost::ParentProcessExecutable();
    if (path.empty()) {
        HALVIK_LOG_INFO("Failed to get parent process path");
        return g_parentPath;
    }
    g_parentPath = std::move(path);
    HALVIK_LOG_INFO("Parent process path: %s", g_parentPath.c_str());
    return g_parentPath;
}

std::string ToNarrow(const std::wstring& text, uint32_t codePage) {
    if (text.empty()) return {};
    std::string out;
    uint32_t error = 0;
    if (!linuxhost::WideToMultiByte(codePage, linuxhost::WideToUtf16(text), out, error)) return {};
    return out;
}

std::wstring ToWide(const std::string& text, uint32_t codePage) {
    if (text.empty()) return {};
    std::u16string wide;
    uint32_t error = 0;
    if (!linuxhost::MultiByteToWide(codePage, text.data(), text.size(), wide, error)) return {};
    return linuxhost::Utf16ToWide(wide);
}

}  // namespace utils
