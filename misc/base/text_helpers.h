#pragma once
// Small helpers on narrow texts: split, trim, case, tolerant numbers, code pages, Base64.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

std::deque<std::string> SplitString(const std::string& text, char separator, bool skipEmpty, bool trim);
std::string ToUpperCopy(const std::string& text);
std::string& ToLowerInPlace(std::string& text);
std::string& TrimRight(std::string& text, const std::string& characters);
// strtol-like, 32-bit range; bad text logs a warning and gives the default.
int32_t StringToInt(const std::string& text, int32_t defaultValue);
uint64_t StringToUInt64(const std::string& text, uint64_t defaultValue);
// Code page numbers as on Windows (0 = ANSI, 65001 = UTF-8). `error` is 0 or a Windows error number.
void ConvertCodePage(uint32_t sourceCodePage, const char* text, std::size_t length, uint32_t targetCodePage,
                     std::string& out, uint32_t& error);
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);
void Utf8ToWide(const std::string& text, std::wstring& out, uint32_t& error);
std::vector<uint8_t> Base64Decode(const std::string& text);

// Sees every number-conversion warning as it is logged (tests).
using ConversionWarningObserver = void (*)(const std::string& line);
void SetConversionWarningObserver(ConversionWarningObserver observer);
