#pragma once
// Log lines of the archive catalogue classes. They go to the main log; tests may watch them.
#include <functional>
#include <string>

#if defined(__GNUC__)
#define CATALOGUE_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define CATALOGUE_PRINTF(fmtIndex, firstArg)
#endif

namespace SentaraFileSystem {

enum class LogLevel { Error = 0, Warning = 1, Info = 2 };

void CatalogueLog(LogLevel level, const char* format, ...) CATALOGUE_PRINTF(2, 3);

// Sees every line as it is written (null removes the observer).
using LogObserver = std::function<void(LogLevel level, const std::string& text)>;
void SetLogObserverForTest(LogObserver observer);

}  // namespace SentaraFileSystem
