#pragma once
// Small player helpers: the parent process's executable and conversion between wide and narrow text.
#include <cstdint>
#include <string>

namespace utils {

// Full path (UTF-8) of the executable of the process that started this one; empty when it cannot
// be found. A found path is kept for the rest of the process; a failed lookup is tried again.
std::string GetParentProcessPath();

// Wide text in the given code page (0 the ANSI code page, 65001 UTF-8); empty when nothing converts.
std::string ToNarrow(const std::wstring& text, uint32_t codePage);
// The reverse: narrow text in the given code page as wide text; empty when nothing converts.
std::wstring ToWide(const std::string& text, uint32_t codePage);

}  // namespace utils
