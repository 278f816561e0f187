/*
 * Looks up and remembers the path of the parent process's executable, and converts text between
 * wide strings and code pages by way of UTF-16. The path sits in a function-local cache whose lock
 * is held during the whole look-up, so threads that ask at once wait for one result instead of
 * searching in parallel.
 */
#include "player/src/video/playerutils.h"

#include <mutex>

#include "log/halviklogger.h"
#include "platform/process/parent_process.h"
#include "platform/text/text_convert.h"

namespace utils {

namespace {

// Filled once by the first successful look-up.
struct ParentPathCache {
    std::mutex lock;
    std::string path;
};

ParentPathCache& ParentPath() {
    static ParentPathCache cache;
    return cache;
}

}  // namespace

std::string GetParentProcessPath() {
    ParentPathCache& cache = ParentPath();
    std::lock_guard lock(cache.lock);
    std::string& cached = cache.path;
    // An empty path means not found yet; a failed look-up stores nothing.
    if (!cached.empty()) return cached;
    HALVIK_LOG_INFO("Getting parent process path");
    std::string path = linuxhost::ParentProcessExecutable();
    if (path.empty()) {
        HALVIK_LOG_INFO("Failed to get parent process path");
        return cached;
    }
    cached = std::move(path);
    HALVIK_LOG_INFO("Parent process path: %s", cached.c_str());
    return cached;
}

std::string ToNarrow(const std::wstring& text, uint32_t codePage) {
    if (text.empty()) return {};
    std::string out;
    uint32_t error = 0;
    // On failure the result is empty, whatever the call left in out, and the error code is
    // dropped.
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
