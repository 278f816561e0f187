/*
 * Holds a title's text or framed rectangles with their look and placement, and paints them.
 * Setters store a value under the title's mutex, and those that alter what is drawn raise the
 * dirty flag. GetDrawData copies the state into a layout under the same mutex, scales it to tile
 * pixels and clears the flag. Draw and FitTextBox then work from that layout alone and need no
 * lock. Text and fragments exclude each other: a change to one clears the other.
 */
#include "render/title.h"

#include <algorithm>
#include <charconv>

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include "filesystem/catalogue/filesystemsettings.h"
#include "platform/text/text_convert.h"

namespace render {

std::wstring LimitTitleText(const std::wstring& text) {
    const std::size_t size = text.size();
    const std::size_t charsCut = size > kMaxTitleChars ? size - kMaxTitleChars : 0;
    // A shorter text has nothing before its last character, and for an empty one size - 1 would
    // wrap around.
    if (size >= 2) {
        int lineFeeds = 0;
        // A line feed that ends the text closes the last line; it opens no new one.
        for (std::size_t i = size - 1; i-- > 0;) {
            if (text[i] != L'\n') continue;
            // The 60th line feed from the end closes the line before the last 60, so the text is
            // kept from just after it. The larger start wins, so both limits hold.
            if (++lineFeeds == kMaxTitleLines) return text.substr(std::max(i + 1, charsCut));
        }
    }
    return text.substr(charsCut);
}

QColor ShadowColorOf(const QColor& color) {
    // Integer division turns 255 into 63, which matches the default shadow of a new title's white
    // text.
    return QColor(color.red() / 4, color.green() / 4, color.blue() / 4, 255);
}

QColor TitleColorFromSettings(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    // The unsigned view sends negative settings here: -1 is 0xFFFFFFFF, opaque white. An ARGB
    // value with alpha 0 falls below the limit and is read as blue, green, red instead.
    if (bits > 0xFFFFFFu) return QColor::fromRgba(bits);
    return QColor(bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF, 255);
}

QColor TitleBackgroundFromSettings(const std::string& text, uint8_t opacity) {
    if (text.empty()) return QColor();
    if (text[0] == '#') {
        QColor color(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
        // Replaces any alpha given in the "#AARRGGBB" form. The decimal form below carries its own
        // alpha and ignores the opacity.
        color.setAlpha(opacity);
        return color;
    }
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so the end must be checked as
    // well, or "12px" would pass as 12. A value over 32 bits sets the error.
    if (error != std::errc() || stop != end) return QColor();
    return QColor::fromRgba(value);
}

Title::Title(int kind, bool main) : m_bMain(main), m_nKind(kind) {}

bool Title::SetText(const std::wstring& text) {
    // Limited before the comparison, because m_text holds the limited form; an overlong text set
    // twice is then no change. Doing it before the lock also keeps the lock short.
    std::wstring limited = LimitTitleText(text);
    std::lock_guard lock(m_mutex);
    // Answers the flag and not false, since an earlier change may still be waiting to be drawn.
    if (limited == m_text && m_fragments.empty()) return m_bDirty;
    m_text = std::move(limited);
    m_fragments.clear();
    m_bDirty = true;
    return m_bDirty;
}

// Equal lists leave everything alone, so an empty list does not erase the text of a title without
// fragments.
bool Title::SetFragments(const std::vector<TitleFragment>& fragments) {
    std::lock_guard lock(m_mutex);
    // QRectF's equality is Qt's fuzzy comparison.
    if (fragments == m_fragments) return m_bDirty;
    m_text.clear();
    m_fragments = fragments;
    m_bDirty = true;
    return m_bDirty;
}

bool Title::SetFontSize(int size) {
    std::lock_guard lock(m_mutex);
    // While fragments are held even the same size goes on, because setting a size also drops them.
    // SetFontName does the same.
    if (m_fragments.empty() && size == m_nFontSize) return m_bDirty;
    m_nFontSize = size;
    m_fragments.clear();
    m_bDirty = m_bFontChanged = true;
    return m_bDirty;
}

bool Title::SetFontName(const std::string& name) {
    std::lock_guard lock(m_mutex);
    if (m_fragments.empty() && name == m_fontName) return m_bDirty;
    m_fontName = name;
    m_fragments.clear();
    m_bDirty = m_bFontChanged = true;
    return m_bDirty;
}

// Unlike the size and name setters, this one keeps the fragments.
bool Title::SetFontStyle(const std::array<bool, 4>& style) {
    std::lock_guard lock(m_mutex);
    if (m_fragments.empty() && style == m_style) return m_bDirty;
    m_style = style;
    m_bDirty = m_bFontChanged = true;
    return m_bDirty;
}

bool Title::SetFontColor(const QColor& color) {
    std::lock_guard lock(m_mutex);
    if (color == m_textColor) return m_bDirty;
    m_textColor = color;
    // Derived here so that the two colours stay in step. Black yields black, and Draw then skips
    // the shadow.
    m_shadowColor = ShadowColorOf(color);
    m_bDirty = true;
    return m_bDirty;
}

bool Title::SetAlignment(int alignment) {
    std::lock_guard lock(m_mutex);
    if (alignment == m_nAlignment) return m_bDirty;
    m_nAlignment = alignment;
    m_bDirty = true;
    return m_bDirty;
}

bool Title::SetPlacement(const QRectF& placement) {
    std::lock_guard lock(m_mutex);
    // The negated comparisons turn away NaN along with zero and negative sizes. An accepted
    // placement marks the title dirty even when it equals the old one.
    if (!(placement.width() > 0) || !(placement.height() > 0)) return m_bDirty;
    m_placement = placement;
    m_bDirty = true;
    return m_bDirty;
}

bool Title::SetVisible(bool visible) {
    std::lock_guard lock(m_mutex);
    // Leaves the dirty flag as it is, so the answer speaks only of other changes still undrawn.
    m_bVisible = visible;
    return m_bDirty;
}

bool Title::SetStale(bool stale) {
    std::lock_guard lock(m_mutex);
    m_bStale = stale;
    return m_bDirty;
}

// Returns nothing, so a caller that wants the manager's flag raised has to ask IsDirty afterwards.
// The mutex is not recursive and each setter takes it, so it must not be held across these calls;
// a draw in between can see the settings half applied.
void Title::ApplySettings(const TITLES::TitleSettings& settings) {
    std::string fontName;
    uint32_t error = 0;
    std::u16string wide;
    if (linuxhost::MultiByteToWide(linuxhost::kCodePageUtf8, settings.font_name.data(), settings.font_name.size(), wide,
                                   error))
        linuxhost::WideToMultiByte(linuxhost::kCodePageAnsi, wide, fontName, error);
    SetFontName(fontName);
    SetFontSize(settings.font_size);
    const int32_t style = settings.font_style;
    // One bit for each style: 5 means bold and underlined.
    SetFontStyle({(style & 1) != 0, (style & 2) != 0, (style & 4) != 0, (style & 8) != 0});
    SetFontColor(TitleColorFromSettings(settings.font_color));
    const QColor background = TitleBackgroundFromSettings(settings.background_color, settings.background_opacity);
    {
        std::lock_guard lock(m_mutex);
        if (background != m_backgroundColor) {
            m_backgroundColor = background;
            m_bDirty = true;
        }
    }
    SetPlacement(QRectF(settings.x, settings.y, settings.w, settings.h));
}

int Title::GetKind() const {
    std::lock_guard lock(m_mutex);
    return m_nKind;
}

std::vector<std::string> Title::GetLinkedTitles() const {
    // The list is copied under the lock, so a caller can walk it while names are being added.
    std::lock_guard lock(m_mutex);
    return m_linkedTitles;
}

void Title::AddLinkedTitle(const std::string& name) {
    std::lock_guard lock(m_mutex);
    // Names are not compared, so one added twice is listed twice.
    m_linkedTitles.push_back(name);
}

std::string Title::GetName() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

bool Title::IsVisible() const {
    std::lock_guard lock(m_mutex);
    return m_bVisible;
}

bool Title::IsStale() const {
    std::lock_guard lock(m_mutex);
    return m_bStale;
}

bool Title::IsMain() const {
    std::lock_guard lock(m_mutex);
    return m_bMain;
}

bool Title::IsDirty() const {
    std::lock_guard lock(m_mutex);
    return m_bDirty;
}

std::wstring Title::GetText() const {
    std::lock_guard lock(m_mutex);
    // This is the shortened text, and it is empty while the title holds fragments.
    return m_text;
}

std::vector<TitleFragment> Title::GetFragments() const {
    std::lock_guard lock(m_mutex);
    return m_fragments;
}

QColor Title::GetTextColor() const {
    std::lock_guard lock(m_mutex);
    return m_textColor;
}

QColor Title::GetShadowColor() const {
    std::lock_guard lock(m_mutex);
    return m_shadowColor;
}

QColor Title::GetBackgroundColor() const {
    std::lock_guard lock(m_mutex);
    return m_backgroundColor;
}

QRectF Title::GetPlacement() const {
    std::lock_guard lock(m_mutex);
    return m_placement;
}

int Title::GetAlignment() const {
    std::lock_guard lock(m_mutex);
    return m_nAlignment;
}

int Title::GetFontSize() const {
    std::lock_guard lock(m_mutex);
    return m_nFontSize;
}

std::string Title::GetFontName() const {
    std::lock_guard lock(m_mutex);
    return m_fontName;
}

std::array<bool, 4> Title::GetFontStyle() const {
    std::lock_guard lock(m_mutex);
    return m_style;
}

void Title::GetDrawData(TitleLayout& out, const QRectF& tile) {
    std::lock_guard lock(m_mutex);
    out.text = QString::fromStdWString(m_text);
    out.fragments = m_fragments;
    // The font is rebuilt only after a font setter has run; other draws reuse the cached one.
    if (m_bFontChanged) {
        m_font = QFont(QString::fromUtf8(m_fontName.c_str()), -1, -1, false);
        // Qt refuses a size below 1 with a warning; such a font keeps Qt's default size.
        if (m_nFontSize > 0) m_font.setPixelSize(m_nFontSize);
        m_font.setStyleStrategy(QFont::PreferAntialias);
        m_font.setBold(m_style[0]);
        m_font.setItalic(m_style[1]);
        m_font.setUnderline(m_style[2]);
        m_font.setStrikeOut(m_style[3]);
        m_bFontChanged = false;
    }
    out.font = m_font;
    out.textColor = m_textColor;
    out.outlineColor = m_shadowColor;
    out.backgroundColor = m_backgroundColor;
    out.alignment = m_nAlignment;
    out.placement = m_placement;
    out.kind = m_nKind;
    out.visible = m_bVisible;
    out.inactive = m_bStale;
    out.name = m_name;
    // Cleared under the lock that covers the copy, so a setter that runs afterwards raises it
    // again and its change is not lost.
    m_bDirty = false;
    const auto scale = [&tile](const QRectF& r) {
        // With a tile of 640 by 360 at x 100, y 0, the default placement becomes x 132, y 18, 576
        // by 324.
        return QRectF(tile.x() + tile.width() * r.x(), tile.y() + tile.height() * r.y(), tile.width() * r.width(),
                      tile.height() * r.height());
    };
    if (out.fragments.empty()) {
        out.bounds = scale(m_placement);
        return;
    }
    out.bounds = QRectF();
    for (TitleFragment& fragment : out.fragments) {
        // Only the layout's copy is scaled; the title keeps its fractions for the next tile size.
        fragment.m_rect = scale(fragment.m_rect);
        out.bounds = out.bounds.united(fragment.m_rect);
    }
}

QRectF Title::FitTextBox(const TitleLayout& layout, const QRectF& box) {
    const QFontMetricsF metrics(layout.font);
    const qreal height = metrics.boundingRect(box, layout.alignment, layout.text).height();
    QRectF fitted = box;
    // setTop leaves the bottom edge in place. A box from 100 to 150 with text 80 high gets its top
    // at 70, and Draw's clip to the original box cuts off the first lines.
    if (height > box.height()) fitted.setTop(box.top() - (height - box.height()));
    return fitted;
}

void Title::Draw(QPainter& painter, const TitleLayout& layout, const QRectF& clip, const QRectF& box, bool elide) {
    const bool hadClip = painter.hasClipping();
    const QRegion oldClip = painter.clipRegion();
    // The painter's clipping is put back at the end, but its font, pen, brush and composition mode
    // stay changed for the caller.
    painter.setClipRect(box & clip, Qt::ReplaceClip);
    painter.setFont(layout.font);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (!layout.text.isEmpty()) {
        const QRectF textBox = FitTextBox(layout, box);
        QString text = layout.text;
        if (elide) text = QFontMetricsF(layout.font).elidedText(text, Qt::ElideRight, textBox.width());
        if (layout.outlineColor != layout.textColor) {
            painter.setPen(layout.outlineColor);
            // Drawn before the text, which then covers all but the edge one pixel to the right and
            // below.
            painter.drawText(textBox.translated(1, 1), layout.alignment, text);
        }
        painter.setPen(layout.textColor);
        painter.drawText(textBox, layout.alignment, text);
    } else {
        painter.setBrush(Qt::NoBrush);
        for (const TitleFragment& fragment : layout.fragments) {
            painter.setPen(QPen(QBrush(fragment.m_color), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            // The 3 pixel pen reaches 1.5 to each side of its line, so an inset of 2 keeps the
            // frame inside its rectangle and the clip.
            painter.drawRect(fragment.m_rect.adjusted(2, 2, -2, -2));
        }
    }
    if (hadClip) {
        painter.setClipRegion(oldClip, Qt::ReplaceClip);
    } else {
        // Without a clip before, clipping has to be switched off, or this title's box would cut
        // later drawing.
        painter.setClipping(false);
    }
}

}  // namespace render
