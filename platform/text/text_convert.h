#pragma once
// Text conversions. Wide text in memory is std::wstring; wide text in byte form is UTF-16LE.
// Code pages go through iconv; the "ANSI code page" is UTF-8 unless HALVIK_ANSI_CODEPAGE names another.
#include <cstdint>
#include <string>

namespace linuxhost {

inline constexpr uint32_t kCodePageAnsi = 0;      // CP_ACP
inline constexpr uint32_t kCodePageUtf8 = 65001;  // CP_UTF8

std::wstring Utf8ToWide(const std::string& text);       // invalid bytes become U+FFFD
std::string WideToUtf8(const std::wstring& text);
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::wstring Utf16ToWide(const std::u16string& text);
std::u16string WideToUtf16(const std::wstring& text);
// UTF-16LE bytes (as Windows wrote them) <-> wide text; an odd final byte is dropped.
std::wstring Utf16LeBytesToWide(const void* bytes, std::size_t length);
std::string WideToUtf16LeBytes(const std::wstring& text);

// iconv name of a Windows code page number ("UTF-8" for 65001, "CP1252" for 1252, ...);
// code page 0 is the configured ANSI code page.
std::string CodePageName(uint32_t codePage);

// MultiByteToWideChar / WideCharToMultiByte stand-ins. Return 0 (Windows error number in
// `error`: 1113 no mapping, 87 bad parameter) on failure. Characters outside the target code page
// become the target's replacement character ('?').
bool MultiByteToWide(uint32_t codePage, const char* text, std::size_t length, std::u16string& out, uint32_t& error);
bool WideToMultiByte(uint32_t codePage, const std::u16string& text, std::string& out, uint32_t& error);

}  // namespace linuxhost
