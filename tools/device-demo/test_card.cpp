/*
 * Builds a set of reference images on the CPU and composes them into one frame through an abstract
 * render device. TestCard computes the picture and its YV12 copy once and keeps them, so
 * Recreate() can upload them again whenever the device has new objects. Resize() repaints the
 * window-sized overlay, and must run before a frame of another size is drawn. Draw() splits the
 * window into tiles, fits a picture into each with LayoutPicture(), then blends badge, shade and
 * overlay on top in a fixed order. All device calls go through the one reference TestCard holds,
 * so that device must outlive it.
 */
#include "tools/device-demo/test_card.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace devicecard {

namespace {

// Rounds before clamping, so 255.6 becomes 256 and then 255 instead of wrapping to 0 in the byte.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// At 704 x 576 the white block covers x 44..175 and y 36..143, the dark blue one x 528..659 and y
// 432..539. The max(1, ...) divisors keep a picture one pixel wide or high from dividing by zero.
QImage MakePicture(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Ramps of under two steps a pixel, so that a neighbouring sample differs little.
            int r = x * 255 / std::max(1, w - 1);
            int g = y * 255 / std::max(1, h - 1);
            int b = 255 - (x + y) * 255 / std::max(1, w + h - 2);
            // A white block near the top-left and a dark blue one near the bottom-right tell the
            // corners apart after a turn.
            if (x >= w / 16 && x < w / 4 && y >= h / 16 && y < h / 4) r = g = b = 240;
            if (x >= w * 3 / 4 && x < w * 15 / 16 && y >= h * 3 / 4 && y < h * 15 / 16) {
                r = 16;
                g = 16;
                b = 128;
            }
            row[x] = 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
        }
    }
    return image;
}

// Chroma sizes round up, so odd pictures keep their last column and row: width 5 gives 3 chroma
// columns. At 704 x 576 the buffer is 405504 luma bytes plus two planes of 101376, 608256 in all.
std::vector<uint8_t> MakeYv12(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch);
    uint8_t* luma = out.data();
    uint8_t* v = luma + static_cast<std::size_t>(w) * h;
    uint8_t* u = v + static_cast<std::size_t>(cw) * ch;
    // Repeats the edge pixel outside the picture, which the 2x2 blocks of an odd width or height
    // reach: at width 5 the third block reads column 4 twice.
    auto at = [&](int x, int y) { return picture.pixel(std::min(x, w - 1), std::min(y, h - 1)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = at(x, y);
            // The white block's 240 gives 16 + 0.859 * 240 = 222.16, so 222; black gives 16.
            luma[y * w + x] = Clamp(16 + 0.257 * qRed(p) + 0.504 * qGreen(p) + 0.098 * qBlue(p));
        }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb p = at(2 * x + dx, 2 * y + dy);
                    r += qRed(p) / 4.0;
                    g += qGreen(p) / 4.0;
                    b += qBlue(p) / 4.0;
                }
            // The weights in each row add up to zero, so any grey gives 128 in both planes. The
            // dark blue block (16, 16, 128) gives U 177 and V 120.
            u[y * cw + x] = Clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b);
            v[y * cw + x] = Clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b);
        }
    return out;
}

QImage MakeBadge() {
    QImage badge(kBadgeSize, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < badge.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(badge.scanLine(y));
        for (int x = 0; x < badge.width(); ++x) {
            const bool rim = x < 3 || y < 3 || x >= badge.width() - 3 || y >= badge.height() - 3;
            // Premultiplied: a rim of green at alpha 128, an opaque green plate inside.
            row[x] = rim ? 0x80008000u : 0xFF20C040u;
        }
    }
    return badge;
}

QImage MakeOverlay(const QSize& window) {
    QImage overlay(window, QImage::Format_ARGB32_Premultiplied);
    // The loop writes only the frame and the band, so the rest must be cleared to transparent
    // first.
    overlay.fill(0);
    const int w = window.width(), h = window.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(overlay.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The frame is tested first, so it stays unbroken where the band meets it. The band is
            // 40 rows high: rows 704 to 743 in a window 768 high.
            if (x < 4 || y < 4 || x >= w - 4 || y >= h - 4)
                row[x] = 0xFFFFD000u;  // opaque frame
            else if (y >= h - 64 && y < h - 24)
                row[x] = 0x60606060u;  // white at alpha 96, premultiplied
        }
    }
    return overlay;
}

QSizeF FitPictureSize(const QSizeF& area, const QSize& picture, int rotation) {
    double w = picture.width(), h = picture.height();
    if (w < 1 || h < 1) return area;
    // The doubling must come before the 704 x 576 test: a 704 x 288 field first becomes 704 x 576
    // and then 768 x 576.
    if (w > h * 2.4 && h > 4) h *= 2;
    if (w == 704 && h == 576) w = 768;
    double aspect = w / h;
    if ((rotation / 90) % 2 != 0) aspect = 1 / aspect;
    const double f = (area.width() / area.height()) / aspect;
    return QSizeF(std::min(1 / f, 1.0) * area.width(), std::min(f, 1.0) * area.height());
}

Layout LayoutPicture(const QRectF& tile, const QSize& picture, const QRectF& textureRect, int rotation) {
    Layout layout;
    const QSizeF fit = FitPictureSize(tile.size(), picture, rotation);
    const QPointF topLeft = tile.center() - QPointF(fit.width() / 2, fit.height() / 2);
    const QRectF placed(topLeft, fit);
    // The exact comparison works because FitPictureSize() multiplies the full side by exactly 1.0.
    // Full height puts the bars left and right: a 288-wide picture in a 512-wide tile leaves 112
    // on each side. Otherwise they go above and below.
    if (fit.height() == tile.height()) {
        layout.bar1 = QRectF(tile.topLeft(), placed.bottomLeft());
        layout.bar2 = QRectF(placed.topRight(), tile.bottomRight());
    } else {
        layout.bar1 = QRectF(tile.topLeft(), placed.topRight());
        layout.bar2 = QRectF(placed.bottomLeft(), tile.bottomRight());
    }
    layout.bar1 = layout.bar1.intersected(tile);
    layout.bar2 = layout.bar2.intersected(tile);
    const QRectF clipped = placed.intersected(tile);
    // Texture units per screen unit. Whatever clipping takes off the placed rectangle is taken off
    // the source in proportion, so the picture is cut and not squeezed.
    const double sx = textureRect.width() / placed.width(), sy = textureRect.height() / placed.height();
    layout.source = QRectF(textureRect.x() + (clipped.x() - placed.x()) * sx,
                           textureRect.y() + (clipped.y() - placed.y()) * sy, clipped.width() * sx, clipped.height() * sy);
    layout.picture = clipped;
    return layout;
}

// Row by row, left to right; Draw() relies on this order. Each edge is computed from the whole
// window, so rounding leaves neither gap nor overlap: a width of 1000 gives columns 0..332,
// 333..665 and 666..999.
std::vector<QRect> Tiles(const QSize& window) {
    std::vector<QRect> tiles;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column) {
            const int left = window.width() * column / 3, right = window.width() * (column + 1) / 3 - 1;
            const int top = window.height() * row / 2, bottom = window.height() * (row + 1) / 2 - 1;
            tiles.push_back(QRect(QPoint(left, top), QPoint(right, bottom)));
        }
    return tiles;
}

// QRect's right and bottom are inclusive, hence the -1. In the last tile of a 1536 x 768 window
// the badge covers x 1461..1524 and y 394..425.
QRect BadgeRect(const QRect& tile, const QSize& badge) {
    const int left = tile.right() - badge.width() - 10, top = tile.top() + 10;
    return QRect(QPoint(left, top), QPoint(left + badge.width() - 1, top + badge.height() - 1));
}

TestCard::TestCard(render::IRendererDevice& device, const QSize& window)
    : m_device(device), m_window(window), m_picture(MakePicture()), m_yv12(MakeYv12(m_picture)) {
    Recreate();
}

void TestCard::Recreate() {
    m_rgb = m_device.CreateTexture(QSize(64, 64), false);
    m_rgb->Update(m_picture.constBits(), m_picture.size(), m_picture.bytesPerLine(), nullptr);

    m_yuv = m_device.CreateTexture(QSize(1, 1), false);
    // Asked again after every recreation, since it chooses the upload path below and is what
    // YuvDrawnAsYuv() reports.
    m_bYuv = m_yuv->SupportsYuv();
    if (m_bYuv) {
        int pitch = 0;
        if (uint8_t* staging = m_yuv->Lock(m_picture.size(), pitch, true)) {
            // Staging planes: luma rows of pitch bytes, V at pitch x h, U at pitch x h x 5/4, rows of pitch / 2.
            const int w = m_picture.width(), h = m_picture.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
            const uint8_t* luma = m_yv12.data();
            const uint8_t* v = luma + static_cast<std::size_t>(w) * h;
            const uint8_t* u = v + static_cast<std::size_t>(cw) * ch;
            uint8_t* planes[3] = {staging, staging + static_cast<std::size_t>(pitch) * h,
                                  staging + static_cast<std::size_t>(pitch) * h * 5 / 4};
            // Copied row by row because the staging pitch may be larger than the picture's width;
            // m_yv12 itself has no padding.
            for (int y = 0; y < h; ++y) std::memcpy(planes[0] + y * pitch, luma + y * w, w);
            for (int y = 0; y < ch; ++y) {
                std::memcpy(planes[1] + y * (pitch / 2), v + y * cw, cw);
                std::memcpy(planes[2] + y * (pitch / 2), u + y * cw, cw);
            }
            m_yuv->Unlock();
        }
    } else {
        m_yuv->Update(m_picture.constBits(), m_picture.size(), m_picture.bytesPerLine(), nullptr);
    }

    const QImage badge = MakeBadge();
    m_badge = m_device.CreateTexture(QSize(1, 1), false);
    m_badge->Update(badge.constBits(), badge.size(), badge.bytesPerLine(), nullptr);
    Resize(m_window);
}

// The overlay is painted at the window's own size instead of being stretched, so its frame stays 4
// pixels thick.
void TestCard::Resize(const QSize& window) {
    m_window = window;
    if (!m_overlay) m_overlay = m_device.CreateTexture(QSize(1, 1), false);
    const QImage overlay = MakeOverlay(window);
    m_overlay->Update(overlay.constBits(), overlay.size(), overlay.bytesPerLine(), nullptr);
}

// Draws the picture opaque and then its two bars as untextured black. The bars are empty when the
// picture fills the tile.
void TestCard::DrawPicture(const std::shared_ptr<render::ITexture>& texture, const QRect& tile, int rotation) {
    const QRectF area(tile.left(), tile.top(), tile.width(), tile.height());
    const Layout layout = LayoutPicture(area, texture->GetPictureSize(), texture->GetTextureRect(), rotation);
    m_device.SetBlendMode(0);
    m_device.SetTexture(texture, false);
    m_device.DrawRect(layout.picture, layout.source, 0xFFFFFFFFu, rotation);
    m_device.SetTexture(nullptr, false);
    m_device.DrawRect(layout.bar1, QRectF(0, 0, 0, 0), 0xFF000000u, 0);
    m_device.SetTexture(nullptr, false);
    m_device.DrawRect(layout.bar2, QRectF(0, 0, 0, 0), 0xFF000000u, 0);
}

// Later draws cover earlier ones, so the order is part of the result: the shade comes after the
// badge and darkens it too, and the overlay lies over everything. Blend mode 2 goes with the two
// premultiplied textures, mode 1 with the shade, whose alpha of 150 sits in the colour's top byte.
bool TestCard::Draw() {
    const QRect window(QPoint(0, 0), m_window);
    const std::vector<QRect> tiles = Tiles(m_window);
    m_device.BeginDraw();
    m_device.SetViewport(window);
    m_device.SetBlendMode(0);
    m_device.SetTexture(nullptr, false);
    m_device.DrawRect(QRectF(window.left(), window.top(), window.width(), window.height()), QRectF(0, 0, 0, 0),
                      0xFF202020u, 0);
    const int rotations[4] = {0, 90, 180, 270};
    for (int i = 0; i < 4; ++i) DrawPicture(m_rgb, tiles[i], rotations[i]);
    DrawPicture(m_yuv, tiles[4], 0);
    DrawPicture(m_rgb, tiles[5], 0);
    const QRect badge = BadgeRect(tiles[5]);
    m_device.SetBlendMode(2);
    m_device.SetTexture(m_badge, false);
    m_device.DrawRect(QRectF(badge.left(), badge.top(), badge.width(), badge.height()), m_badge->GetTextureRect(),
                      0xFFFFFFFFu, 0);
    m_device.SetBlendMode(1);
    m_device.SetTexture(nullptr, false);
    m_device.DrawRect(QRectF(tiles[5].left(), tiles[5].top(), tiles[5].width(), tiles[5].height()), QRectF(0, 0, 0, 0),
                      static_cast<uint32_t>(kShade) << 24, 0);
    m_device.SetBlendMode(2);
    m_device.SetTexture(m_overlay, false);
    m_device.DrawRect(QRectF(window.left(), window.top(), window.width(), window.height()), m_overlay->GetTextureRect(),
                      0xFFFFFFFFu, 0);
    m_device.SetTexture(nullptr, false);
    m_device.EndDraw();
    m_device.CopyToScreen(window);
    return m_device.Present(window);
}

}  // namespace devicecard
