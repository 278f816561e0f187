#pragma once
// One title laid out for a channel tile: what Title::GetDrawData hands to the tile and what
// Title::Draw paints.
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

namespace render {

// A framed rectangle over the picture; m_rect in fractions of the tile inside a title, in pixels
// inside a layout.
struct TitleFragment {
    QRectF m_rect;
    QColor m_color;

    bool operator==(const TitleFragment& other) const { return m_rect == other.m_rect && m_color == other.m_color; }
};

struct TitleLayout {
    QString text;
    QRectF bounds;
    QRectF previousBounds;  // the tile's own copy of bounds from the layout before
    std::vector<TitleFragment> fragments;
    QFont font;
    QColor textColor;
    QColor outlineColor;
    QColor backgroundColor;
    int alignment = 0;
    QRectF placement;
    int kind = 0;
    bool visible = false;
    bool inactive = false;  // the title's stale flag
    std::string name;
};

}  // namespace render
