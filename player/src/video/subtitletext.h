#pragma once
// A subtitle's text, position and the few tags it may carry, turned into a title's settings.
#include <cstddef>
#include <string>

#include <QRectF>

namespace render {
class Title;
}

namespace filters {

struct SubtitleEntry;

// The number between an opening tag standing exactly at `position` and the next closing tag;
// `position` moves behind the closing tag when there is one. 0 when the tags are missing or the
// text there is no number.
int ParseTagNumber(const std::wstring& text, std::size_t& position, const std::wstring& open,
                   const std::wstring& close);
// The text between the first `open` and the next `close`; empty when either is missing.
std::wstring ExtractTagText(const std::wstring& text, const std::wstring& open, const std::wstring& close);
// A rectangle in picture pixels as fractions of the picture (0 .. 0.9); values not positive stay.
QRectF NormalizeTitleRect(double x, double y, double w, double h, int width, int height);
// Qt alignment flags of the tag {\anN}, N 1 to 9 as on a numeric keypad; 0 for other numbers.
int AlignmentOfTag(int n);

// Sets the title from the entry: its rectangle (when it has one and the picture size is known),
// the track rectangles it may carry, else its tags and text. True when the title changed.
bool ApplySubtitleToTitle(const SubtitleEntry& entry, render::Title& title, int pictureWidth, int pictureHeight,
                          bool showTracks);

}  // namespace filters
