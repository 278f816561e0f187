#pragma once
// Log lines of the masking code. They go to the main log; tests and benchmarks may watch them.
#include <cstdint>
#include <functional>
#include <string>

#include "log/halviklogger.h"  // HALVIK_PRINTF_FORMAT

namespace Masking {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Detail = 3 };

void Log(LogLevel level, const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);

// True when lines of the level reach the log or an observer (callers skip costly texts otherwise).
bool Enabled(LogLevel level);
inline bool InfoEnabled() { return Enabled(LogLevel::Info); }

// Lines written since the process started (all levels).
uint64_t LogLineCount();

// Sees every line as it is written (null removes the observer).
using LogObserver = std::function<void(LogLevel level, const std::string& text)>;
void SetLogObserverForTest(LogObserver observer);

}  // namespace Masking
