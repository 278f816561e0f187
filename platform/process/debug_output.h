#pragma once
// The debugger-output sink (OutputDebugString stand-in). Off by default;
// HALVIK_DEBUG_OUTPUT=stderr or =<file> turns it on. The setting is read at first use.
#include <string>

namespace linuxhost {

void DebugOutput(const char* text);
inline void DebugOutput(const std::string& text) { DebugOutput(text.c_str()); }
void DebugOutputW(const wchar_t* text);
bool DebugOutputEnabled();
// Reads HALVIK_DEBUG_OUTPUT again (tests).
void ReloadDebugOutputSetting();

}  // namespace linuxhost
