/*
 * Splits, trims, changes case, parses numbers, converts code pages and decodes Base64. Both number
 * parsers treat bad input alike: WarnConversion logs it and then tells the observer, and the
 * caller's default is returned. Code page conversions go through UTF-16 and leave the output empty
 * when a step fails. The atomic observer pointer is the only shared state.
 */
#include "misc/base/text_helpers.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "misc/base/loghook.h"
#include "platform/text/text_convert.h"

namespace {

std::atomic<ConversionWarningObserver> g_observer{nullptr};

void WarnConversion(const std::string& text, const char* typeName, const char* reason) {
    MISC_LOG_WARNING("Can't convert string \"%s\" to %s, exception - %s", text.c_str(), typeName, reason);
    // Loaded once into a local, so a change to null by another thread cannot fall between the test
    // and the call.
    if (auto observer = g_observer.load()) {
        char line[512];
        std::snprintf(line, sizeof line, "Can't convert string \"%s\" to %s, exception - %s", text.c_str(), typeName,
                      reason);
        observer(line);
    }
}

// Line breaks are not counted as blanks, so Trim leaves them in place.
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& part) {
    std::size_t begin = 0;
    std::size_t end = part.size();
    while (begin < end && IsBlankOrTab(part[begin])) ++begin;
    while (end > begin && IsBlankOrTab(part[end - 1])) --end;
    return part.substr(begin, end - begin);
}

}  // namespace

void SetConversionWarningObserver(ConversionWarningObserver observer) { g_observer = observer; }

// With trim and skipEmpty, "a, ,b" gives "a" and "b"; without skipEmpty the middle part stays as
// an empty string. An empty text gives one empty part, or none with skipEmpty, and a separator at
// the end is followed by one more empty part.
std::deque<std::string> SplitString(const std::string& text, char separator, bool skipEmpty, bool trim) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (trim) part = Trim(part);
        // Tested after trimming, so a part of blanks alone counts as empty when trim is set.
        if (!(skipEmpty && part.empty())) parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string ToUpperCopy(const std::string& text) {
    std::string out(text);
    // The cast matters: toupper is undefined for negative values, which a signed char holds for
    // bytes above 127.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string& ToLowerInPlace(std::string& text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string& TrimRight(std::string& text, const std::string& characters) {
    const std::size_t last = text.find_last_not_of(characters);
    // When nothing but the given characters is found, the whole text is erased.
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

int32_t StringToInt(const std::string& text, int32_t defaultValue) {
    if (text.empty()) return defaultValue;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    // The 32-bit range of the system's long, whatever this platform's long is.
    const long long value = std::strtoll(begin, &end, 10);
    // No digits were read at all. Text after a number is no error: "12abc" gives 12 without a
    // warning.
    if (end == begin) {
        WarnConversion(text, "long", "invalid stol argument");
        return defaultValue;
    }
    // "3000000000" fits long long and leaves errno alone, so the comparisons catch it; ERANGE
    // catches what exceeds long long itself.
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        WarnConversion(text, "long", "stol argument out of range");
        return defaultValue;
    }
    return static_cast<int32_t>(value);
}

uint64_t StringToUInt64(const std::string& text, uint64_t defaultValue) {
    if (text.empty()) return defaultValue;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) {
        WarnConversion(text, "unsigned long long", "invalid stoull argument");
        return defaultValue;
    }
    if (errno == ERANGE) {
        WarnConversion(text, "unsigned long long", "stoull argument out of range");
        return defaultValue;
    }
    return value;
}

void ConvertCodePage(uint32_t sourceCodePage, const char* text, std::size_t length, uint32_t targetCodePage,
                     std::string& out, uint32_t& error) {
    // Cleared before the input is read, so text must not point into out.
    out.clear();
    std::u16string wide;
    if (!linuxhost::MultiByteToWide(sourceCodePage, text, length, wide, error)) return;
    std::string converted;
    if (!linuxhost::WideToMultiByte(targetCodePage, wide, converted, error)) return;
    // The conversion ran over the terminating zero too; the result is given without it.
    const std::size_t zero = converted.find('\0');
    // Cuts at the first zero, so a zero inside the input ends the result there too.
    if (zero != std::string::npos) converted.erase(zero);
    out = std::move(converted);
}

std::string Utf8ToAnsi(const std::string& text) {
    std::string out;
    uint32_t error = 0;
    // The extra 1 takes in the terminating zero, so even an empty text has length 1. The error
    // number is dropped here; a failure shows only as an empty result.
    ConvertCodePage(linuxhost::kCodePageUtf8, text.c_str(), text.size() + 1, linuxhost::kCodePageAnsi, out, error);
    return out;
}

std::string AnsiToUtf8(const std::string& text) {
    std::string out;
    uint32_t error = 0;
    ConvertCodePage(linuxhost::kCodePageAnsi, text.c_str(), text.size() + 1, linuxhost::kCodePageUtf8, out, error);
    return out;
}

void Utf8ToWide(const std::string& text, std::wstring& out, uint32_t& error) {
    std::u16string wide;
    out.clear();
    if (!linuxhost::MultiByteToWide(linuxhost::kCodePageUtf8, text.c_str(), text.size() + 1, wide, error)) return;
    if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    out = linuxhost::Utf16ToWide(wide);
    const std::size_t zero = out.find(L'\0');
    if (zero != std::wstring::npos) out.erase(zero);
}

// Each character adds six bits, and four characters make three bytes. A space or line break ends
// the decoding just as '=' does, and the bytes decoded so far are kept.
std::vector<uint8_t> Base64Decode(const std::string& text) {
    auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const int value = valueOf(c);
        if (value < 0) break;  // '=' or any character outside the alphabet ends the data
        group = group << 6 | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // Two leftover characters hold 12 bits, one byte and 4 spare bits; three hold 18, two bytes
    // and 2 spare. "TWE=" leaves 19, 22, 4, which gives 77 and 97, "Ma". A single leftover
    // character holds too few bits for a byte and is dropped.
    if (count == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    return out;
}
