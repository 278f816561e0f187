#pragma once
// OS errors in the Windows error numbers the system was designed around.
#include <cstdint>
#include <string>

namespace linuxhost {

// errno -> Windows error number (ENOENT 2, ENOTDIR 267, EACCES 5, ENOSPC 112, ...).
// `pathContext`: for ENOENT, 3 (path not found) when a folder part of the path is missing,
// else 2 (file not found). Pass nullptr when no path is concerned.
uint32_t WindowsErrorFromErrno(int err, const char* pathContext = nullptr);

// The last OS error of this thread as a Windows error number (the GetLastError stand-in).
uint32_t GetLastWindowsError();
void SetLastWindowsError(uint32_t code);

// The system text of a Windows error number, ending in "\r\n" as FormatMessage gives it;
// empty for a number without text.
std::string WindowsErrorText(uint32_t code);

}  // namespace linuxhost
