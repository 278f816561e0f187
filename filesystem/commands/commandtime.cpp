#include "filesystem/commands/commandtime.h"

#include <cctype>

#include "filesystem/catalogue/dir.h"

namespace SentaraFileSystem {

bool ParseCommandTime(const std::string& text, TSS& time, uint64_t& unixMs) {
    // Day, month and year must all be written: the calendar parser fills missing ones from
    // today, which would turn "0" or "5" into a time nobody asked for.
    int runs = 0;
    bool inRun = false;
    unsigned value = 0;
    unsigned parts[3] = {0, 0, 0};
    const std::size_t blank = text.find_first_not_of(' ');
    if (blank == std::string::npos) return false;
    const std::string trimmed = text.substr(blank);
    const std::size_t dateEnd = trimmed.find(' ');
    const std::string date = trimmed.substr(0, dateEnd);
    for (const char c : date + " ") {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!inRun) value = 0;
            inRun = true;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 100000) return false;
        } else if (inRun) {
            inRun = false;
            if (runs < 3) parts[runs] = value;
            ++runs;
        }
    }
    if (runs != 3 || parts[0] == 0 || parts[1] == 0) return false;
    TSS parsed{};
    if (!CalendarTime::Parse(parsed, trimmed) || !CalendarTime::IsValid(parsed)) return false;
    const uint64_t ms = UnixMsOfLocal(parsed);
    if (ms == 0) return false;
    time = parsed;
    unixMs = ms;
    return true;
}

}  // namespace SentaraFileSystem
