#pragma once
// Log lines of the video sources and channel readers. They go to the main log; tests may watch them.
#include <functional>
#include <string>

#include "log/halviklogger.h"  // HALVIK_PRINTF_FORMAT

namespace Storage {

enum class SourcesLogLevel { Error = 0, Warning = 1, Info = 2 };

void SourcesLog(SourcesLogLevel level, const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);
bool SourcesLogWanted(SourcesLogLevel level);

// printf-style formatting into a std::string; an empty text when the format yields nothing.
void StringPrintf(std::string& out, const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);

// Sees every line as it is written (null removes the observer).
using SourcesLogObserver = std::function<void(SourcesLogLevel level, const std::string& text)>;
void SetSourcesLogObserverForTest(SourcesLogObserver observer);

}  // namespace Storage
