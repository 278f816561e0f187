/*
 * Applies one subtitle entry to a title: placement, alignment, font, colour, style and text.
 * ApplySubtitleToTitle sets the rectangle first, then offers the text to the track parser, and
 * only when that yields nothing reads the alignment, font and style tags with the helpers here. A
 * property whose tag is missing or unusable is not set, so the title keeps its earlier value. The
 * setters' results are combined into one flag that tells the caller whether anything changed.
 */
#include "player/src/video/subtitletext.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <QColor>
#include <QString>

#include "platform/text/text_convert.h"
#include "player/src/video/playerutils.h"
#include "player/src/video/subtitlessource.h"
#include "render/title.h"
#include "render/titletext.h"

namespace filters {

namespace {

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Drops the fraction of a pixel, passes zero and negative values through unscaled, and caps the
// rest at 0.9. With size 1920, 960 gives 959.5 / 1920, about 0.4997, while 1900 gives 0.9. The
// size must not be zero, which ApplySubtitleToTitle checks beforehand.
double NormalizeValue(double value, int size) {
    const auto v = static_cast<int64_t>(value);
    if (v <= 0) return static_cast<double>(v);
    return std::clamp((static_cast<double>(v) - 0.5) / size, 0.0, 0.9);
}

}  // namespace

// The opening text must stand exactly at position. Once the closing text is found, position moves
// past it even if no valid number lies between. An alignment tag with 8 followed by "Hi" returns 8
// and moves position from 0 to 6; a result of 0 can mean failure as well as a zero.
int ParseTagNumber(const std::wstring& text, std::size_t& position, const std::wstring& open,
                   const std::wstring& close) {
    if (position + open.size() + close.size() >= text.size()) return 0;
    if (text.compare(position, open.size(), open) != 0) return 0;
    const std::size_t first = position + open.size();
    const std::size_t closing = text.find(close, first + 1);
    if (closing == std::wstring::npos) return 0;
    position = closing + close.size();
    // The first character is not tested here, which lets a minus sign through; strtol decides
    // whether the whole is a number.
    std::size_t last = first + 1;
    while (last < text.size() && text[last] >= L'0' && text[last] <= L'9') ++last;
    const std::string digits = linuxhost::WideToUtf8(text.substr(first, last - first));
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would look
    // like a failure.
    errno = 0;
    const long number = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return 0;
    return static_cast<int>(number);
}

std::wstring ExtractTagText(const std::wstring& text, const std::wstring& open, const std::wstring& close) {
    const std::size_t at = text.find(open);
    if (at == std::wstring::npos) return {};
    const std::size_t begin = at + open.size();
    const std::size_t end = text.find(close, begin);
    if (end == std::wstring::npos) return {};
    return text.substr(begin, end - begin);
}

QRectF NormalizeTitleRect(double x, double y, double w, double h, int width, int height) {
    return QRectF(NormalizeValue(x, width), NormalizeValue(y, height), NormalizeValue(w, width),
                  NormalizeValue(h, height));
}

// Tag 8 reads index 7 and gives 164. Any number outside 1 to 9 gives 0, which the caller takes as
// no alignment.
int AlignmentOfTag(int n) {
    // Bottom, centre and top rows; the centred ones also carry the vertical-centre flag.
    static const std::array<int, 9> kFlags = {65, 196, 66, 129, 132, 130, 33, 164, 34};
    return n >= 1 && n <= 9 ? kFlags[static_cast<std::size_t>(n) - 1] : 0;
}

bool ApplySubtitleToTitle(const SubtitleEntry& entry, render::Title& title, int pictureWidth, int pictureHeight,
                          bool showTracks) {
    bool changed = false;
    // Without a picture size there is nothing to measure the rectangle against.
    if (entry.w > 0 && entry.h > 0 && pictureWidth > 0 && pictureHeight > 0)
        changed |= title.SetPlacement(NormalizeTitleRect(entry.x, entry.y, entry.w, entry.h, pictureWidth, pictureHeight));

    if (const auto fragments = render::ParseTracks(utils::ToNarrow(entry.text, linuxhost::kCodePageAnsi), showTracks))
        return title.SetFragments(*fragments) || changed;

    const std::wstring& text = entry.text;
    std::size_t position = 0;
    const int alignment = AlignmentOfTag(ParseTagNumber(text, position, L"{\\an", L"}"));
    if (alignment != 0) changed |= title.SetAlignment(alignment);

    // The shown text starts after the first quote and bracket that close an opening tag, or right
    // after the alignment tag when there are none. The 7 below is the length of the closing font
    // tag.
    const std::size_t quote = text.find(L"\">", position);
    std::size_t start = quote != std::wstring::npos ? quote + 2 : position;
    std::size_t end = EndsWith(text, L"</font>") ? text.size() - 7 : text.size();

    const std::size_t sizeAt = text.find(L"size=\"");
    if (sizeAt != std::wstring::npos) {
        std::size_t at = sizeAt;
        const int size = ParseTagNumber(text, at, L"size=\"", L"\"");
        if (size > 0) changed |= title.SetFontSize(size);
    }
    const std::wstring face = ExtractTagText(text, L"face=\"", L"\"");
    if (!face.empty()) changed |= title.SetFontName(utils::ToNarrow(face, linuxhost::kCodePageAnsi));
    const std::wstring colorName = ExtractTagText(text, L"color=\"", L"\"");
    if (!colorName.empty()) {
        // QColor reads colour names as well as #RRGGBB; a text it does not know leaves the title's
        // colour alone.
        const QColor color(QString::fromStdWString(colorName));
        if (color.isValid()) changed |= title.SetFontColor(color);
    }

    static const std::array<std::pair<const wchar_t*, const wchar_t*>, 4> kStyles = {
        {{L"<b>", L"</b>"}, {L"<i>", L"</i>"}, {L"<u>", L"</u>"}, {L"<s>", L"</s>"}}};
    end = std::min(end, text.size());
    // The comparison covers texts with nothing left to show: a lone closing font tag gives start 0
    // and end 0, hence an empty string.
    std::wstring shown = end > start ? text.substr(start, end - start) : std::wstring();
    std::array<bool, 4> style{};
    bool styled = false;
    for (std::size_t i = 0; i < kStyles.size(); ++i) {
        // A style counts only when both its tags occur somewhere in the text. A tag without its
        // partner sets nothing and is not removed from the shown text.
        if (text.find(kStyles[i].first) == std::wstring::npos || text.find(kStyles[i].second) == std::wstring::npos)
            continue;
        style[i] = true;
        styled = true;
        // The title has one style for all its text: the tags go, the words around them stay.
        for (const std::wstring tag : {std::wstring(kStyles[i].first), std::wstring(kStyles[i].second)})
            for (std::size_t at = shown.find(tag); at != std::wstring::npos; at = shown.find(tag, at))
                shown.erase(at, tag.size());
    }
    if (styled) changed |= title.SetFontStyle(style);
    changed |= title.SetText(shown);
    return changed;
}

}  // namespace filters
