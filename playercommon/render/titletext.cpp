/*
 * Cuts marked pieces out of a frame's text by plain searching, with no error report beyond what is
 * returned. ParseTitleText walks forward through the text and hands each closed section to its two
 * callbacks. ParseTracks goes by zone number instead: ExtractTagValue searches from the start for
 * each mark, then ReadGeometry and ReadColour turn the found strings into numbers. No state is
 * kept between calls.
 */
#include "render/titletext.h"

#include <charconv>
#include <cstdint>
#include <sstream>

#include <boost/format.hpp>

#include "render/title.h"

namespace render {

std::set<std::string> ParseTitleText(const std::string& text,
                                     const std::function<std::string(const std::string& identifier)>& keyOf,
                                     const std::function<bool(const std::string& text, const std::string& name)>& setText) {
    std::set<std::string> names;
    std::size_t offset = 0;
    while (true) {
        const std::size_t open = text.find(kSectionOpen, offset);
        if (open == std::string::npos) break;
        const std::size_t body = text.find(kSectionText, open + 1);
        if (body == std::string::npos) break;
        const std::string identifier = text.substr(open + 1, body - open - 1);
        const std::string name = keyOf(identifier);
        const std::string closing = kSectionClose + identifier + kSectionEnd;
        // The closing mark repeats the identifier, so a stray \x03 or the closing of another
        // identifier stays part of the text. For 1 a 2 Hi 3 a 4, setText gets "Hi" and the name
        // that keyOf gave for "a".
        const std::size_t close = text.find(closing, body + 1);
        if (close == std::string::npos) break;
        if (setText(text.substr(body + 1, close - body - 1), name)) names.insert(name);
        offset = close + closing.size();
    }
    return names;
}

std::string ExtractTagValue(const std::string& text, const std::string& tag) {
    const std::size_t start = text.find(tag);
    if (start == std::string::npos) return {};
    const std::size_t value = start + tag.size();
    const std::size_t end = text.find('>', value);
    if (end == std::string::npos) return {};
    return text.substr(value, end - value);
}

namespace {

// x1 ? y1 ? x2 ? y2, each separator one character of any kind; from the first number that does
// not read on, the numbers count as 0.
void ReadGeometry(const std::string& text, int (&values)[4]) {
    std::istringstream stream(text);
    // Values after the first unreadable one count as zero too.
    for (int& value : values) value = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            char separator = 0;
            if (!stream.get(separator)) break;
        }
        int value = 0;
        // A failed read leaves this entry and the later ones at 0: "10;20;x" gives 10, 20, 0, 0.
        if (!(stream >> value)) break;
        values[i] = value;
    }
}

// One decimal integer with an optional sign and nothing else. Values up to 0xFFFFFFFF are taken
// too, so that colours with an alpha byte above 0x7F can be written as plain numbers.
std::optional<uint32_t> ReadColour(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a minus sign but no plus, so a plus is stepped over first.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end || *begin == '+') return std::nullopt;
    int64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
    // -1 and 4294967295 end as the same 32 bits, 0xFFFFFFFF.
    return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<std::vector<TitleFragment>> ParseTracks(const std::string& text, bool showTracks) {
    if (!showTracks) return std::nullopt;
    if (!text.starts_with(kUnattendedPrefix) && !text.starts_with(kPersistentPrefix)) return std::nullopt;
    std::vector<TitleFragment> fragments;
    for (int i = 0;; ++i) {
        const std::string geometry = ExtractTagValue(text, (boost::format(kZoneRectangleMark) % i).str());
        const std::string colourText = ExtractTagValue(text, (boost::format(kZoneColourMark) % i).str());
        // Zones count up from 0 and the first number lacking either value ends the list, so a
        // track text without zone 0 gives an empty list, not nullopt. The bracket ending each mark
        // keeps zone 1 from matching zone 10.
        if (geometry.empty() || colourText.empty()) break;
        int values[4];
        ReadGeometry(geometry, values);
        const std::optional<uint32_t> colour = ReadColour(colourText);
        if (!colour) return std::nullopt;
        TitleFragment fragment;
        // Corners become position and size: 10;20;60;80 gives x 0.1, y 0.2, width 0.5 and height
        // 0.6.
        fragment.m_rect = QRectF(values[0] / 100.0, values[1] / 100.0, (values[2] - values[0]) / 100.0,
                                 (values[3] - values[1]) / 100.0);
        fragment.m_color = TitleColorFromSettings(static_cast<int32_t>(*colour));
        fragments.push_back(fragment);
    }
    return fragments;
}

}  // namespace render
