#pragma once
// A fixed picture drawn through any render device: six tiles in three columns and two rows (an
// RGB32 picture at 0, 90, 180 and 270 degrees, the same picture as YV12, the picture with the
// watermark badge and a shade of 150), black bars beside the pictures and a premultiplied overlay
// over the whole window. Every picture is made here from arithmetic, so all devices get the same.
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>

#include "render/rendererdevice.h"

namespace devicecard {

constexpr QSize kPictureSize(704, 576);
constexpr QSize kBadgeSize(64, 32);
constexpr int kShade = 150;

// The RGB32 picture: smooth ramps with a few blocks that tell the corners apart.
QImage MakePicture(const QSize& size = kPictureSize);
// The picture in YV12 (luma, then V, then U), BT.601 limited range, chroma of each 2x2 block's mean.
std::vector<uint8_t> MakeYv12(const QImage& picture);
// The badge: a premultiplied green plate with a translucent rim.
QImage MakeBadge();
// The overlay of the window: transparent, with a translucent band and an opaque frame.
QImage MakeOverlay(const QSize& window);

// Where a picture of `picture` pixels goes inside `tile` at `rotation` degrees: the picture's
// rectangle, its source part of `textureRect`, and the two bars.
struct Layout {
    QRectF picture;
    QRectF bar1;
    QRectF bar2;
    QRectF source;
};
Layout LayoutPicture(const QRectF& tile, const QSize& picture, const QRectF& textureRect, int rotation);
// The size a picture takes in an area: one field of an interlaced frame counts twice as high, and 704 x 576
// counts as 768 x 576 (its 4:3 display).
QSizeF FitPictureSize(const QSizeF& area, const QSize& picture, int rotation);

// The six tiles of a window.
std::vector<QRect> Tiles(const QSize& window);
// The watermark badge's rectangle inside a tile.
QRect BadgeRect(const QRect& tile, const QSize& badge = kBadgeSize);

class TestCard {
public:
    // Makes and fills the card's textures on `device`; YV12 goes as RGB32 when the device cannot take it.
    TestCard(render::IRendererDevice& device, const QSize& window);
    // One whole frame: BeginDraw ... EndDraw, CopyToScreen and Present; false when Present failed.
    bool Draw();
    // Textures are made anew after a device that reported new objects.
    void Recreate();
    void Resize(const QSize& window);
    bool YuvDrawnAsYuv() const { return m_bYuv; }

private:
    void DrawPicture(const std::shared_ptr<render::ITexture>& texture, const QRect& tile, int rotation);
    render::IRendererDevice& m_device;
    QSize m_window;
    QImage m_picture;
    std::vector<uint8_t> m_yv12;
    std::shared_ptr<render::ITexture> m_rgb, m_yuv, m_badge, m_overlay;
    bool m_bYuv = false;
};

}  // namespace devicecard
