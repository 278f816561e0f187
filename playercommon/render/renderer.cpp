/*
 * Draws the player's window: channel tiles first, then the GUI overlay on top. DrawContent hands
 * each pin to DrawTile, which layers the previous picture, the current one, the badge and the
 * shade, while DrawChannelTexture picks the dewarped or the plain way for a picture. Render runs
 * the base's pass and then reports channels with changed titles. The drawing methods share the
 * device's current texture and blend mode, so the order of these calls matters.
 */
#include "render/renderer.h"

#include <cmath>
#include <stdexcept>

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include "gui/guilayer.h"
#include "render/d3drendererdevice.h"
#include "render/matrices.h"
#include "render/nulldevice.h"
#include "render/oglrendererdevice.h"
#include "render/picturelayout.h"
#include "render/titlemanager.h"

namespace render {

namespace {

// Alpha goes in the top byte, so White(128) is 0x80FFFFFF; callers keep it within 0 to 255.
uint32_t White(int alpha) { return (uint32_t(alpha) << 24) | 0xFFFFFFu; }
uint32_t Black(int alpha) { return uint32_t(alpha) << 24; }

std::shared_ptr<IRendererDevice> ChooseDevice(const Renderer::DeviceFactory& factory, int render) {
    return factory ? factory(render) : Renderer::MakeDevice(render);
}

// Premultiplied ARGB32, as the textures take it; none when the file is missing or unreadable.
QImage LoadPicture(const QString& folder, const char* name) {
    QImage picture(QDir(folder).filePath(QString::fromLatin1(name)));
    if (picture.isNull()) return picture;
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The stride comes from the image, because QImage may pad its rows, and the null rects ask for the
// whole picture.
void Give(ITexture& texture, const QImage& picture) {
    texture.Update(picture.constBits(), picture.size(), static_cast<int>(picture.bytesPerLine()), nullptr);
}

}  // namespace

// The base gets its device before the members here exist. The layer factory then receives a
// renderer whose settings are complete but whose layer is still null, so it must not call
// GuiLayer() yet.
Renderer::Renderer(const RendererSettings& settings, const LayerFactory& layerFactory,
                   const DeviceFactory& deviceFactory, std::shared_ptr<linuxhost::Ticks> ticks)
    : BasicRenderer(ChooseDevice(deviceFactory, settings.render), std::move(ticks)), m_settings(settings) {
    if (m_settings.resourceFolder.isEmpty())
        m_settings.resourceFolder = QDir(QCoreApplication::applicationDirPath()).filePath("Resources");
    if (!layerFactory) throw std::invalid_argument("the renderer needs a GUI layer");
    GuiLayerParts parts = layerFactory(*this);
    if (!parts.layer || !parts.titles) throw std::invalid_argument("the GUI layer factory gave no layer or titles processor");
    m_guiLayer = std::move(parts.layer);
    m_pTitles = parts.titles;
}

Renderer::~Renderer() {
    // The thread calls the titles processor, which goes with the layer.
    StopThread();
    m_watermark.reset();
    m_pTitles = nullptr;
    m_guiLayer.reset();
}

std::shared_ptr<IRendererDevice> Renderer::MakeDevice(int render) {
    if (render == 1) return std::make_shared<D3DRendererDevice>();
    if (render == 0) return std::make_shared<OGLRendererDevice>();
    return std::make_shared<NullRendererDevice>();
}

std::shared_ptr<RendererPin> Renderer::CreatePin(int index) {
    return std::make_shared<MediaSamplePin>(this, index, *m_device, m_settings.antialiasing);
}

void Renderer::ResizeLayer(const QSize& size) { m_guiLayer->SetSize(size); }

// Atomic, because DrawTile reads it on the render thread. The redraw is asked for after the store,
// so that it finds the new value.
void Renderer::SetPrevFrameAlpha(int alpha) {
    m_nPrevFrameAlpha.store(std::clamp(alpha, 0, 255));
    InvalidateAll();
}

// Throws std::out_of_range for an unknown index. A pin that isn't a MediaSamplePin keeps its zoom
// as it is.
QRectF Renderer::ZoomRectAt(int index, QPointF before, QPointF after, QSizeF newSize) {
    std::lock_guard lock(m_mutex);
    auto* pin = dynamic_cast<MediaSamplePin*>(m_pins.at(index).get());
    return pin ? pin->ZoomRectAt(before, after, newSize) : m_pins.at(index)->m_zoomRect;
}

void Renderer::LoadImages() {
    QImage background = LoadPicture(m_settings.resourceFolder, "Back_main.png");
    // A missing file still gives the background a picture, one opaque black pixel.
    if (background.isNull()) {
        background = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        background.fill(0xFF000000u);
    }
    Give(*m_background, background);
    m_watermark = m_device->CreateTexture(QSize(1, 1), false);
    const QImage badge = LoadPicture(m_settings.resourceFolder, "Watermark.png");
    // Without a badge file the texture is dropped again, and DrawTile takes the null pointer as
    // nothing to draw.
    if (badge.isNull())
        m_watermark.reset();
    else
        Give(*m_watermark, badge);
}

// The pins are copied under the lock and asked after it is released, so ProcessTitles runs without
// m_mutex held by this method. The copied pointers keep the pins alive meanwhile, and the index
// passed on is the pin's place in the list.
void Renderer::Render() {
    BasicRenderer::Render();
    std::vector<std::shared_ptr<RendererPin>> pins;
    {
        std::lock_guard lock(m_mutex);
        pins = m_pins;
    }
    for (std::size_t i = 0; i < pins.size(); ++i)
        if (pins[i]->GetTitleManager()->TakeChanged()) m_pTitles->ProcessTitles(static_cast<int>(i));
}

void Renderer::DrawContent(const QRect& dirty) {
    for (const auto& pin : m_drawPins) DrawTile(*pin, dirty);
    m_device->SetViewport(dirty);
    // The overlay is premultiplied, and it comes after the tiles so that the controls lie over the
    // pictures.
    m_device->SetBlendMode(2);
    // Until the layer has rendered once the overlay holds no picture, only undefined texels.
    const QSize controls = m_overlay ? m_overlay->GetPictureSize() : QSize();
    if (controls.width() < 1 || controls.height() < 1) return;
    m_device->SetTexture(m_overlay, false);
    m_device->DrawRect(QRectF(m_windowRect), m_overlay->GetTextureRect(), 0xFFFFFFFF, 0);
}

void Renderer::DrawTile(RendererPin& pin, const QRect& dirty) {
    if (!pin.m_tileRect.intersects(dirty)) return;
    auto* media = dynamic_cast<MediaSamplePin*>(&pin);
    int alpha = 255;
    const int fade = m_nPrevFrameAlpha.load();
    if (fade != 0 && media && media->HasSample()) {
        // The previous picture is drawn opaque and the current one over it with what the fade
        // leaves: a fade of 64 gives alpha 191, and 255 gives 0, which shows only the previous
        // one. If there was no previous picture, alpha stays 255 so that nothing undefined shines
        // through.
        if (DrawChannelTexture(pin, pin.GetPreviousTexture(), 255)) alpha = 255 - fade;
    }
    DrawChannelTexture(pin, pin.GetTexture(), alpha);
    if (media && media->Sample().IsWatermarked() && m_settings.watermark && m_watermark) {
        const QSize badge = m_watermark->GetPictureSize();
        if (badge.width() >= 1 && badge.height() >= 1) {
            const QRect& tile = pin.m_tileRect;
            // QRect::right() is the last column inside the tile, so for a tile of 640 columns from
            // 0 and a badge 100 wide the badge starts at column 529.
            const QRect rect(QPoint(tile.right() - badge.width() - 10, tile.top() + 10), badge);
            m_device->SetBlendMode(2);
            DrawTextureRect(m_watermark, QRectF(rect), m_watermark->GetTextureRect(), 0xFFFFFFFF, 0, false);
        }
    }
    const int shade = pin.m_nShade.load();
    // A black rectangle without a texture, blended by its own alpha, darkens everything drawn in
    // the tile so far, the badge included.
    if (shade != 0) {
        m_device->SetBlendMode(1);
        m_device->SetTexture(nullptr, false);
        m_device->DrawRect(QRectF(pin.m_tileRect), QRectF(0, 0, 0, 0), Black(shade), 0);
    }
}

// The result says whether anything was drawn, which DrawTile needs before it blends a second
// picture on top. A null texture ends in DrawPlainPicture even with a dewarper and gives false.
bool Renderer::DrawChannelTexture(RendererPin& pin, const std::shared_ptr<ITexture>& texture, int alpha) {
    auto* media = dynamic_cast<MediaSamplePin*>(&pin);
    if (media && media->m_bDewarp && media->m_pDewarper && texture) {
        DrawDewarpedPicture(*media, texture, *media->m_pDewarper);
        return true;
    }
    return DrawPlainPicture(pin, texture, alpha);
}

bool Renderer::DrawPlainPicture(RendererPin& pin, const std::shared_ptr<ITexture>& texture, int alpha) {
    if (!texture) return false;
    // Full alpha goes out opaque, which replaces what was there; anything less is blended over it.
    m_device->SetBlendMode(alpha != 255 ? 1 : 0);
    const QRectF tile(pin.m_tileRect);
    const QRectF& zoom = pin.m_zoomRect;
    // The zoom rectangle is in fractions of the tile: (0, 0, 1, 1) is the tile itself, and (-0.5,
    // -0.5, 2, 2) on a tile 400 wide at 0 runs from -200 to 600. LayoutPicture clips that back to
    // the tile.
    const QRectF area(QPointF(tile.left() + tile.width() * zoom.x(), tile.top() + tile.height() * zoom.y()),
                      QPointF(tile.left() + tile.width() * (zoom.x() + zoom.width()),
                              tile.top() + tile.height() * (zoom.y() + zoom.height())));
    PictureLayout layout;
    LayoutPicture(area, texture->GetPictureSize(), tile, texture->GetTextureRect(), layout, pin.m_nRotation);
    DrawTextureRect(texture, layout.m_picture, layout.m_source, White(alpha), pin.m_nRotation, m_settings.antialiasing);
    m_device->SetTexture(nullptr, false);
    // The bars carry the picture's alpha, so that during a fade they cover the previous picture at
    // the same rate.
    m_device->DrawRect(layout.m_bar1, QRectF(0, 0, 0, 0), Black(alpha), 0);
    m_device->SetTexture(nullptr, false);
    m_device->DrawRect(layout.m_bar2, QRectF(0, 0, 0, 0), Black(alpha), 0);
    return true;
}

void Renderer::DrawDewarpedPicture(MediaSamplePin& pin, const std::shared_ptr<ITexture>& texture, DewarpView& dewarper) {
    const DewarpedTile tile{pin.m_tileRect, pin.m_zoomRect, pin.m_nDewarpMode, pin.GetContentSize(),
                            m_settings.antialiasing};
    DrawDewarpedView(RendererLockHeld::DrawingPass(), *m_device, texture, dewarper, tile);
}

void Renderer::DrawTextureRect(const std::shared_ptr<ITexture>& texture, const QRectF& destination,
                               const QRectF& source, uint32_t colour, int rotation, bool filtered) {
    m_device->SetTexture(texture, filtered);
    m_device->DrawRect(destination, source, colour, rotation);
}

}  // namespace render
