#pragma once
// Date-time texts of the file metadata as milliseconds since 1970-01-01 UTC.
#include <cstdint>
#include <string>

namespace metadata {

// Parses `text` with the boost date-time `format`; isUtc false reads it as local time. A number after
// the first `separator` is added as milliseconds. Empty or unreadable text gives 0; a failure after
// the time was read gives the value reached so far.
int64_t ParseDuration(const std::string& text, const std::string& format, char separator, bool isUtc);

}  // namespace metadata
