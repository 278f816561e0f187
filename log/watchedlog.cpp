/*
 * Turns printf arguments into text, and maps numeric levels to log macros and the enabled check.
 */
#include "log/watchedlog.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "log/halviklogger.h"

namespace HalvikLog {

std::string FormatText(const char* format, va_list args) {
    // Measuring uses up an argument list, so it runs on a copy.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    // The count omits the terminating zero: "n=%d" with 12 gives 4, so 5 bytes.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

void WriteAtLevel(int32_t level, const std::string& text) {
    switch (level) {
        // Passed as an argument, so percent signs in the text stay literal.
        case 0: HALVIK_LOG_ERROR("%s", text.c_str()); break;
        case 1: HALVIK_LOG_WARNING("%s", text.c_str()); break;
        case 2: HALVIK_LOG_INFO("%s", text.c_str()); break;
        default: HALVIK_LOG_DETAIL("%s", text.c_str()); break;
    }
}

// Errors are written from level 1 on, like warnings.
bool LevelWritten(int32_t level) { return MainLogger()->IsEnabled(std::max<int32_t>(level, 1)); }

}  // namespace HalvikLog
