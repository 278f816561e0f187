#pragma once
// The host's log: lines go to the logger the player gave, prefixed "[HOST] ", or to the
// debugger output when there is none.
#include <cstdint>

namespace Halvik8 {
class ILogger;
}

namespace mcm {

enum LogLevel : uint32_t { kDetail = 0, kInfo = 1, kWarning = 2, kError = 3 };

void SetHostLogger(Halvik8::ILogger* logger);
Halvik8::ILogger* HostLogger();
void HostLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace mcm
