/*
 * Turns a list of sources into a window that plays them under an interactive grid. OpenSources
 * yields the video sources, and LvView builds the renderer, the window and the play group around
 * them. The grid is held by the renderer's GUI layer, which the window also refers to, so mouse
 * events and timer flushes reach the same grid that the renderer was built with. Because of these
 * references the parts have to be taken down in a set order.
 */
#include "tools/lv-view/viewwindow.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include "grid_layer.h"
#include "gui/videotile.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/player/playgroup.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/settings/playeroptions.h"
#include "player/src/video/ivideosource.h"
#include "render/titlemanager.h"

// The timer is only prepared here, at about 60 ticks a second, and stays still until Start.
ViewWindow::ViewWindow(GridLayer& layer, render::Renderer& renderer)
    : QCustomPaintWindow(&layer), m_layer(layer), m_renderer(renderer) {
    setWindowTitle("lv-view");
    m_flushTimer.setInterval(16);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { Tick(); });
}

QChannelsGrid& ViewWindow::Grid() { return *m_layer.grid; }

void ViewWindow::Tick() {
    m_layer.FlushDirty();
}

// Flushing begins after the renderer has been started on this window, so no tick comes before
// that.
void ViewWindow::Start() {
    m_renderer.Start(this, QRect(QPoint(0, 0), size()));
    m_flushTimer.start();
}

// The rectangle starts at 0,0 because the renderer is given window coordinates, not a place on the
// screen.
void ViewWindow::resizeEvent(QResizeEvent* event) {
    m_renderer.Resize(QRect(QPoint(0, 0), event->size()));
    QCustomPaintWindow::resizeEvent(event);
}

void ViewWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    const int channel = Grid().ChannelAt(event->pos());
    // A negative number means that no channel lies under the pointer. Otherwise the current state
    // is inverted, so a second double click restores the tile.
    if (channel >= 0) Grid().Maximize(channel, !Grid().GetItem(channel)->IsMaximized(), true);
    QCustomPaintWindow::mouseDoubleClickEvent(event);
}

LvView::LvView(const Options& options, std::vector<std::shared_ptr<filters::IVideoSource>> sources) {
    render::RendererSettings settings;
    settings.render = options.render;
    m_renderer = std::make_unique<render::Renderer>(settings, &GridLayer::Make);
    // This cast relies on GridLayer::Make being the factory passed just above; change both
    // together.
    auto& layer = static_cast<GridLayer&>(m_renderer->GuiLayer());
    m_window = std::make_unique<ViewWindow>(layer, *m_renderer);
    m_window->resize(options.size);
    m_group = std::make_unique<PlayGroup>(*m_renderer);
    m_group->Load(sources);
    std::vector<std::shared_ptr<render::TitleManager>> titles;
    // Read after Load, one title manager per pin in channel order, so that titles[i] matches
    // sources[i] below.
    for (int i = 0; i < m_renderer->GetCount(); ++i) titles.push_back(m_renderer->GetPin(i)->GetTitleManager());
    // The camera title carries the channel's name, as the player's controller writes it.
    for (std::size_t i = 0; i < titles.size() && i < sources.size(); ++i)
        titles[i]->SetTitleText("title_camera", sources[i]->GetName());
    layer.SetSize(options.size);
    layer.grid->SetChannels({}, titles);
    if (!options.paused) m_group->Play();
}

// The players go first because they were given the renderer. It is then stopped while the window
// it draws into still exists, and freed last since the window refers to its layer. Plain member
// destruction would leave out the Stop between the two.
LvView::~LvView() {
    m_group.reset();
    m_renderer->Stop();
    m_window.reset();
    m_renderer.reset();
}

QChannelsGrid& LvView::Grid() { return m_window->Grid(); }

std::vector<std::shared_ptr<filters::IVideoSource>> OpenSources(const std::string& list, std::string& error) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    PlayerOptions options;
    options.source = list;
    settings.ApplyOptions(options);
    SourceConfiguration configuration(options);
    std::vector<std::shared_ptr<filters::IVideoSource>> sources = configuration.GetSources();
    // The error is written only when there are no sources; otherwise the caller's text stays as it
    // was.
    if (sources.empty()) error = configuration.OpenError().empty() ? "it gives no channel" : configuration.OpenError();
    return sources;
}
