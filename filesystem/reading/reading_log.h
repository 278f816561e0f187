#pragma once
// Log lines of the archive reading classes. They go to the main log; tests may watch them.
#include <functional>
#include <string>

#include "log/halviklogger.h"  // HALVIK_PRINTF_FORMAT

namespace reading {

enum class LogLevel { Error = 0, Warning = 1, Info = 2 };

void Log(LogLevel level, const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);
// True when a line of this level would be written or watched (saves formatting on hot paths).
bool LogWanted(LogLevel level);

// Sees every line as it is written (null removes the observer).
using LogObserver = std::function<void(LogLevel level, const std::string& text)>;
void SetLogObserverForTest(LogObserver observer);

}  // namespace reading
