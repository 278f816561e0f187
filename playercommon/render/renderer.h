#pragma once
// The renderer the player uses: the basic renderer plus the GUI layer, the background and badge
// pictures, the previous-frame fade, the channel tiles and title notifications.
#include <atomic>
#include <functional>
#include <memory>

#include <QString>

#include "render/basicrenderer.h"

class QGuiLayer;

namespace render {

// The channel grid answers on the GUI thread when a channel's titles changed.
class ITitlesProcessor {
public:
    virtual ~ITitlesProcessor() = default;
    virtual void ProcessTitles(int channelIndex) = 0;
};

struct RendererSettings {
    int render = 2;             // 0 OpenGL, 1 Direct3D 9, other: the null device
    bool antialiasing = true;   // filtered channel pictures
    bool watermark = true;      // badge over pictures of signed files
    QString resourceFolder;     // "Back_main.png" and "Watermark.png"; empty: "Resources" beside the program
};

class Renderer : public BasicRenderer {
public:
    // The layer and its titles processor (which lives as long as the layer).
    struct GuiLayerParts {
        std::unique_ptr<QGuiLayer> layer;
        ITitlesProcessor* titles = nullptr;
    };
    using LayerFactory = std::function<GuiLayerParts(Renderer& renderer)>;
    using DeviceFactory = std::function<std::shared_ptr<IRendererDevice>(int render)>;

    Renderer(const RendererSettings& settings, const LayerFactory& layerFactory, const DeviceFactory& deviceFactory = {},
             std::shared_ptr<linuxhost::Ticks> ticks = {});
    ~Renderer() override;

    // The device of a render setting: 1 Direct3D 9, 0 OpenGL, anything else the null device.
    static std::shared_ptr<IRendererDevice> MakeDevice(int render);

    std::shared_ptr<RendererPin> CreatePin(int index) override;
    void DrawContent(const QRect& dirty) override;
    void LoadImages() override;
    void Render() override;
    QRectF ZoomRectAt(int index, QPointF before, QPointF after, QSizeF newSize) override;

    // 0 on play, 255 on a visible seek; the layer animates it down. Redraws the window.
    void SetPrevFrameAlpha(int alpha);
    int GetPrevFrameAlpha() const { return m_nPrevFrameAlpha.load(); }
    QGuiLayer& GuiLayer() { return *m_guiLayer; }

    // One channel tile, under the lock (the render thread).
    void DrawTile(RendererPin& pin, const QRect& dirty);
    bool DrawChannelTexture(RendererPin& pin, const std::shared_ptr<ITexture>& texture, int alpha);
    bool DrawPlainPicture(RendererPin& pin, const std::shared_ptr<ITexture>& texture, int alpha);
    void DrawDewarpedPicture(MediaSamplePin& pin, const std::shared_ptr<ITexture>& texture, DewarpView& dewarper);
    void DrawTextureRect(const std::shared_ptr<ITexture>& texture, const QRectF& destination, const QRectF& source,
                         uint32_t colour, int rotation, bool filtered);

protected:
    void ResizeLayer(const QSize& size) override;

private:

    RendererSettings m_settings;
    std::unique_ptr<QGuiLayer> m_guiLayer;
    ITitlesProcessor* m_pTitles = nullptr;
    std::atomic<int> m_nPrevFrameAlpha{0};
    std::shared_ptr<ITexture> m_watermark;
};

}  // namespace render
