// Parsers of calendar-time texts, Base64 and the splitter over any text.
#include <cstdint>
#include <string>
#include <vector>

#include "misc/base/text_helpers.h"
#include "misc/time/tss.h"

namespace {
// Turns the fuzzer's bytes into one text and passes it to the calendar parsers, Base64Decode and
// SplitString. Results are ignored: only a crash, a hang or a sanitizer report counts as a
// failure.
void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }
}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, "01.02.2026 10:11:12.5");
    Add(seeds, "5/6/26  23:59:59.999 x");
    Add(seeds, "QUJDRA==");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The string keeps zero bytes, but the calls given c_str() see the text only up to the first
    // one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    TSS t;
    CalendarTime::Parse(t, text);
    CalendarTime::ParseDate(t, text.c_str());
    CalendarTime::ParseTime(t, text.c_str());
    char buffer[64];
    // Formats whatever the three parsers left in t, even after they refused the text.
    CalendarTime::FormatDate(t, buffer, sizeof buffer, true);
    CalendarTime::FormatTime(t, buffer, sizeof buffer, true);
    (void)CalendarTime::ToIsoString(t);
    (void)Base64Decode(text);
    (void)SplitString(text, ',', true, true);
    return 0;
}
