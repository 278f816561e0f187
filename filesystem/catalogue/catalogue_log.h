#pragma once
// Log lines of the archive catalogue classes. They go to the main log; tests may watch them.
#include <functional>
#include <string>

#include "log/halviklogger.h"  // HALVIK_PRINTF_FORMAT

namespace SentaraFileSystem {

enum class LogLevel { Error = 0, Warning = 1, Info = 2 };

void CatalogueLog(LogLevel level, const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);

// Sees every line as it is written (null removes the observer).
using LogObserver = std::function<void(LogLevel level, const std::string& text)>;
void SetLogObserverForTest(LogObserver observer);

}  // namespace SentaraFileSystem
