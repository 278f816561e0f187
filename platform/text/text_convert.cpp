/*
 * Converts text between UTF-8, UTF-16, wide strings and numbered code pages. The Unicode forms
 * share small decoders and encoders that pass one code point at a time, replace malformed input
 * with U+FFFD and never fail. Code pages are first turned into an encoding name by CodePageName; a
 * UTF-8 name takes the same built-in path, and any other goes through iconv, which can fail and
 * sets an error number. The decoders advance the caller's index themselves, so the loops that use
 * them have no increment of their own.
 */
#include "platform/text/text_convert.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace linuxhost {
namespace {

// Stands in for malformed input in the decoders and for values outside Unicode in the encoders.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence; invalid or cut sequences give U+FFFD and consume one byte.
char32_t DecodeUtf8(const std::string& text, std::size_t& i) {
    // The caller must pass an index inside the text. The lead byte tells how many continuation
    // bytes follow, and its remaining bits start the code point.
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    char32_t cp;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // The last continuation byte must lie inside the text. For E2 82 at the very end, 0 + 2 >= 2
    // holds, so E2 gives one U+FFFD and the stray 82 gives another on the next call.
    if (i + extra >= text.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // Only the lead byte is consumed, so a valid character that begins at the offending byte
        // is still decoded.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each number of continuation bytes, indexed by extra. It
    // rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

void EncodeUtf8(char32_t cp, std::string& out) {
    // Surrogates have no valid UTF-8 form, so they are replaced just like values above the Unicode
    // range.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Four bits, then six and six: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void EncodeUtf16(char32_t cp, std::u16string& out) {
    if (cp > 0x10FFFF) cp = kReplacement;
    // Code points above the 16-bit range are split into two ten-bit halves: U+1F600 less 0x10000
    // is 0xF600, which gives D83D DE00. A surrogate value below that range is written as it is,
    // unlike in EncodeUtf8.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Decodes one UTF-16 unit or pair; a lone surrogate gives U+FFFD.
char32_t DecodeUtf16(const std::u16string& text, std::size_t& i) {
    // The index moves before any test, so every call makes progress. After a high surrogate the
    // next unit is consumed only if it completes the pair; otherwise it is decoded by the next
    // call.
    const char16_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i++] - 0xDC00);
        }
        return kReplacement;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return kReplacement;
    return c;
}

bool IsUtf8Name(const std::string& name) {
    std::string lower;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower == "utf-8" || lower == "utf8";
}

// Runs iconv over the whole input; characters that cannot be converted stop it (EILSEQ).
bool IconvAll(const char* to, const char* from, const char* input, std::size_t length, std::string& out,
              uint32_t& error) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // 87 marks an encoding pair that iconv cannot open. WideToMultiByte relies on it to tell
        // this case from a character that has no mapping.
        error = 87;
        return false;
    }
    out.clear();
    // Roomy enough that one pass usually does; the extra 16 bytes keep the buffer usable when the
    // input is empty.
    std::vector<char> buffer(length * 4 + 16);
    char* in = const_cast<char*>(input);
    std::size_t inLeft = length;
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        // Appended before the result is checked, because iconv may have written output even when
        // it returns an error.
        out.append(buffer.data(), buffer.size() - outLeft);
        if (rc == static_cast<std::size_t>(-1)) {
            // A full buffer is no failure: iconv has already advanced in and inLeft, so the next
            // round resumes there with the buffer emptied.
            if (errno == E2BIG) continue;
            // A sequence cut off at the end of the input lands here too, not only an invalid one.
            ok = false;
            error = 1113;  // ERROR_NO_UNICODE_TRANSLATION
            break;
        }
    }
    if (ok) {
        // A call without input makes iconv write whatever returns a stateful encoding to its
        // initial shift state; without it such output could end in the middle of a shift.
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        ::iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
    }
    ::iconv_close(cd);
    return ok;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) EncodeUtf16(DecodeUtf8(text, i), out);
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a pair needs
    // four for its two units.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size();) EncodeUtf8(DecodeUtf16(text, i), out);
    return out;
}

std::wstring Utf16ToWide(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    // wchar_t has 32 bits on Linux, so a surrogate pair becomes a single wide character and the
    // result can be shorter than the input.
    for (std::size_t i = 0; i < text.size();) out.push_back(static_cast<wchar_t>(DecodeUtf16(text, i)));
    return out;
}

std::u16string WideToUtf16(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t c : text) EncodeUtf16(static_cast<char32_t>(c), out);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) out.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (wchar_t c : text) EncodeUtf8(static_cast<char32_t>(c), out);
    return out;
}

std::wstring Utf16LeBytesToWide(const void* bytes, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::u16string units;
    units.reserve(length / 2);
    // Builds each unit from its bytes, low byte first, so neither the alignment of the input nor
    // the machine's byte order matters. A trailing odd byte is dropped, and a null pointer gives
    // an empty string.
    for (std::size_t i = 0; p && i + 1 < length; i += 2) units.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return Utf16ToWide(units);
}

std::string WideToUtf16LeBytes(const std::wstring& text) {
    const std::u16string units = WideToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Low byte first and no byte order mark: U+20AC gives AC 20.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string CodePageName(uint32_t codePage) {
    if (codePage == kCodePageAnsi) {
        const char* configured = std::getenv("HALVIK_ANSI_CODEPAGE");
        // Unset and empty both mean UTF-8.
        if (!configured || !*configured) return "UTF-8";
        char* end = nullptr;
        const unsigned long number = std::strtoul(configured, &end, 10);
        // A value that is wholly a number is looked up like any other code page, so "932" gives
        // SHIFT_JIS. Anything else is handed on as an encoding name.
        if (end && *end == '\0' && number != 0) return CodePageName(static_cast<uint32_t>(number));
        return configured;
    }
    switch (codePage) {
        case kCodePageUtf8: return "UTF-8";
        case 1200: return "UTF-16LE";
        case 20127: return "ASCII";
        case 28591: return "ISO-8859-1";
        case 932: return "SHIFT_JIS";
        case 936: return "GBK";
        case 949: return "CP949";
        case 950: return "BIG5";
        // Other pages follow the "CP" naming that iconv knows: 1252 becomes CP1252.
        default: return "CP" + std::to_string(codePage);
    }
}

bool MultiByteToWide(uint32_t codePage, const char* text, std::size_t length, std::u16string& out, uint32_t& error) {
    error = 0;
    out.clear();
    // A null pointer is accepted only together with a length of 0.
    if (!text && length) {
        error = 87;
        return false;
    }
    const std::string name = CodePageName(codePage);
    // On this path malformed bytes become U+FFFD and the call succeeds; through iconv the same
    // kind of input makes the whole call fail and leaves out empty.
    if (IsUtf8Name(name)) {
        out = Utf8ToUtf16(std::string(text ? text : "", length));
        return true;
    }
    std::string bytes;
    // Naming the byte order keeps iconv from putting a byte order mark in front, which would
    // otherwise turn up as a first character.
    if (!IconvAll("UTF-16LE", name.c_str(), text, length, bytes, error)) return false;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return true;
}

bool WideToMultiByte(uint32_t codePage, const std::u16string& text, std::string& out, uint32_t& error) {
    error = 0;
    out.clear();
    const std::string name = CodePageName(codePage);
    if (IsUtf8Name(name)) {
        out = Utf16ToUtf8(text);
        return true;
    }
    // Unmappable characters become '?', as WideCharToMultiByte does without a default character.
    std::string result;
    uint32_t ignored = 0;
    // Converts one character at a time, because IconvAll stops at the first one it cannot map;
    // this way only that character is lost and the rest still converts.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        DecodeUtf16(text, i);
        std::string utf16le;
        // DecodeUtf16 is called only to move i, so start to i covers one unit or a whole pair, and
        // a pair is never split between two conversions.
        for (std::size_t k = start; k < i; ++k) {
            utf16le.push_back(static_cast<char>(text[k] & 0xFF));
            utf16le.push_back(static_cast<char>(text[k] >> 8));
        }
        std::string converted;
        if (IconvAll(name.c_str(), "UTF-16LE", utf16le.data(), utf16le.size(), converted, ignored)) {
            result += converted;
        } else if (ignored == 87) {
            error = 87;
            return false;
        } else {
            result.push_back('?');
        }
    }
    // Assigned only on success, so out stays empty when the call fails.
    out = std::move(result);
    return true;
}

}  // namespace linuxhost
