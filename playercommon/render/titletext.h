#pragma once
// The text that archive frames carry for their titles: sections addressed to titles by an
// identifier, and track rectangles of moving objects.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "render/titlelayout.h"

namespace render {

// Control bytes around a section: 1 identifier 2 text 3 identifier 4.
inline constexpr char kSectionOpen = '\x01';
inline constexpr char kSectionText = '\x02';
inline constexpr char kSectionClose = '\x03';
inline constexpr char kSectionEnd = '\x04';

// Walks the sections of text in order. For each identifier, keyOf gives the title name (called
// before the section is known to be closed); setText (section text, name) answers whether the
// title took it. Gives the names that took a text. An unclosed section ends the walk.
std::set<std::string> ParseTitleText(const std::string& text,
                                     const std::function<std::string(const std::string& identifier)>& keyOf,
                                     const std::function<bool(const std::string& text, const std::string& name)>& setText);

// The text after the first tag up to the next '>'; empty when either is missing.
std::string ExtractTagValue(const std::string& text, const std::string& tag);

// The marks of track texts; the zone marks take the zone number in place of %1%.
inline constexpr std::string_view kUnattendedPrefix = "unattended:";
inline constexpr std::string_view kPersistentPrefix = "persistent:";
inline constexpr const char* kZoneRectangleMark = "mdparam%1%<";
inline constexpr const char* kZoneColourMark = "color%1%<";

// Track rectangles ("unattended:" or "persistent:" followed by mdparamN<x1;y1;x2;y2> and
// colorN<value> pairs, coordinates in hundredths). None when tracks are not shown, the text is no
// track text, or a colour is not a number.
std::optional<std::vector<TitleFragment>> ParseTracks(const std::string& text, bool showTracks);

}  // namespace render
