#pragma once
// One text, or one set of framed rectangles, laid over a channel's picture. Producers change it
// from their own threads; every setter answers whether the title now holds a change that has not
// been drawn yet, which the producer ORs into its manager's changed flag.
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QRectF>

#include "render/titlelayout.h"

class QPainter;
namespace TITLES {
struct TitleSettings;
}

namespace render {

// Kinds of title; 0 to 2 carry fixed names.
enum TitleKind : int { kTitleCamera = 0, kTitleTime = 1, kTitleDebug = 2, kTitleSource = 3 };

// At most the last 60 lines and the last 8000 characters of a text.
std::wstring LimitTitleText(const std::wstring& text);
inline constexpr int kMaxTitleLines = 60;
inline constexpr std::size_t kMaxTitleChars = 8000;

// The text colour's shadow: each of red, green and blue divided by 4, opaque.
QColor ShadowColorOf(const QColor& color);
// A settings colour: above 0xFFFFFF (as unsigned) ARGB, else 0x00BBGGRR made opaque.
QColor TitleColorFromSettings(int32_t value);
// A settings background: empty -> invalid; "#..." -> Qt's parsing with the opacity as alpha; else
// an unsigned decimal of at most 32 bits read as ARGB; anything else invalid.
QColor TitleBackgroundFromSettings(const std::string& text, uint8_t opacity);

class Title {
public:
    Title(int kind, bool main);
    Title(const Title&) = delete;
    Title& operator=(const Title&) = delete;

    bool SetText(const std::wstring& text);
    bool SetFragments(const std::vector<TitleFragment>& fragments);
    bool SetFontSize(int size);
    bool SetFontName(const std::string& name);
    // bold, italic, underline, strike-out
    bool SetFontStyle(const std::array<bool, 4>& style);
    bool SetFontColor(const QColor& color);
    bool SetAlignment(int alignment);
    bool SetPlacement(const QRectF& placement);
    bool SetVisible(bool visible);
    bool SetStale(bool stale);

    void ApplySettings(const TITLES::TitleSettings& settings);

    int GetKind() const;
    std::vector<std::string> GetLinkedTitles() const;
    void AddLinkedTitle(const std::string& name);
    std::string GetName() const;
    bool IsVisible() const;
    bool IsStale() const;
    bool IsMain() const;
    bool IsDirty() const;
    std::wstring GetText() const;
    std::vector<TitleFragment> GetFragments() const;
    QColor GetTextColor() const;
    QColor GetShadowColor() const;
    QColor GetBackgroundColor() const;
    QRectF GetPlacement() const;
    int GetAlignment() const;
    int GetFontSize() const;
    std::string GetFontName() const;
    std::array<bool, 4> GetFontStyle() const;

    // Copies what drawing needs into out, laid out in the tile rectangle; clears the dirty flag.
    void GetDrawData(TitleLayout& out, const QRectF& tile);
    // Paints one laid-out title, clipped to box and clip.
    static void Draw(QPainter& painter, const TitleLayout& layout, const QRectF& clip, const QRectF& box, bool elide);
    // The box a text is drawn into: taller text moves the top up so that the last lines stay.
    static QRectF FitTextBox(const TitleLayout& layout, const QRectF& box);

private:
    friend class TitleManager;
    void SetNameLocked(const std::string& name) { m_name = name; }

    mutable std::mutex m_mutex;
    bool m_bDirty = false;
    bool m_bFontChanged = true;
    bool m_bMain;
    bool m_bVisible = true;
    bool m_bStale = false;
    std::wstring m_text;
    std::vector<TitleFragment> m_fragments;
    QColor m_textColor{255, 255, 255, 255};
    QColor m_shadowColor{63, 63, 63, 255};
    QColor m_backgroundColor{0, 0, 0, 0};
    QRectF m_placement{0.05, 0.05, 0.9, 0.9};
    int m_nAlignment = 33;  // left | top
    std::string m_fontName = "Courier New";
    int m_nFontSize = 9;
    QFont m_font;
    std::array<bool, 4> m_style{};
    std::string m_name;
    std::vector<std::string> m_linkedTitles;
    int m_nKind;
};

}  // namespace render
