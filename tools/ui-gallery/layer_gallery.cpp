// The player's whole control surface in the gallery: the controls layer at 1280 x 720 over a dark
// video area, on the play page and on the export page with every control enabled, at 18 December
// 2026 10:00 UTC (the export period to 11:00).
#include <memory>

#include <QPainter>
#include <QPropertyAnimation>

#include "gui/timeinputpanel.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "render/renderer.h"
#include "tools/ui-gallery/gallery.h"

namespace {

constexpr int64_t kMorning = 1797588000000;  // 2026-12-18 10:00:00 UTC

// Paints the layer's overlay the way the renderer blends it over the video.
class LayerPicture : public QWidget {
public:
    explicit LayerPicture(bool exportPage) {
        render::RendererSettings settings;
        settings.render = 2;
        m_renderer = std::make_unique<render::Renderer>(settings, &QControlsGuiLayer::Make);
        QControlsGuiLayer& layer = Layer();
        EnabledGui all;
        all.m_bPlayback = all.m_bSettings = all.m_bCurrentTask = all.m_bAllTasks = all.m_bSnapshot = true;
        all.m_bExportPage = true;
        layer.SetEnabledState(all);
        layer.SetSize(kSize);
        // A fixed time, so the pictures do not change with the clock.
        layer.m_pTimeSelector->SetPosition(kMorning);
        layer.m_pFromTimeInput->m_pSelector->SetPosition(kMorning);
        layer.m_pToTimeInput->m_pSelector->SetPosition(kMorning + 3600000);
        if (exportPage) {
            layer.ShowExportPage();
            QPropertyAnimation& slide = layer.m_switcher.Animation();
            slide.setCurrentTime(slide.duration());
        }
        layer.AddDirtyRect(QRectF());
        layer.FlushDirty();
        resize(kSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QControlsGuiLayer& layer = Layer();
        layer.AddDirtyRect(QRectF());
        layer.FlushDirty();
        QPainter painter(this);
        painter.fillRect(rect(), QColor(24, 28, 32));
        painter.drawImage(QPoint(0, 0), layer.Overlay());
    }

private:
    QControlsGuiLayer& Layer() { return static_cast<QControlsGuiLayer&>(m_renderer->GuiLayer()); }

    static constexpr QSize kSize{1280, 720};
    std::unique_ptr<render::Renderer> m_renderer;
};

const gallery::Registration kLayer({
    {"controlslayer", "play", [](const gallery::ShowOptions&) { return std::make_unique<LayerPicture>(false); }},
    {"controlslayer", "export", [](const gallery::ShowOptions&) { return std::make_unique<LayerPicture>(true); }},
});

}  // namespace
