#pragma once
// lv-view's window: the renderer draws the channels into it, the channel grid lies over them, and
// a double click maximises or restores a tile. The players of lv-play feed the channels.
#include <memory>
#include <string>
#include <vector>

#include <QTimer>

#include "gui/custompaintwindow.h"
#include "render/renderer.h"

class GridLayer;
class PlayGroup;
class QChannelsGrid;

namespace filters {
class IVideoSource;
}

class ViewWindow : public QCustomPaintWindow {
public:
    ViewWindow(GridLayer& layer, render::Renderer& renderer);

    QChannelsGrid& Grid();
    // One flush of the overlay, as the 16 ms timer does it.
    void Tick();

    void Start() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    GridLayer& m_layer;
    render::Renderer& m_renderer;
    QTimer m_flushTimer;
};

// The channels of the sources ("|"-separated archive folders or video files), as lv-play opens
// them; empty with the reason in `error` when none opens.
std::vector<std::shared_ptr<filters::IVideoSource>> OpenSources(const std::string& list, std::string& error);

// The renderer, its grid layer, the players and the window, built and taken down in order.
class LvView {
public:
    struct Options {
        int render = 0;
        bool paused = false;
        QSize size{1920, 1080};
    };
    LvView(const Options& options, std::vector<std::shared_ptr<filters::IVideoSource>> sources);
    ~LvView();

    ViewWindow& Window() { return *m_window; }
    render::Renderer& Renderer() { return *m_renderer; }
    PlayGroup& Group() { return *m_group; }
    QChannelsGrid& Grid();

private:
    std::unique_ptr<render::Renderer> m_renderer;
    std::unique_ptr<ViewWindow> m_window;
    std::unique_ptr<PlayGroup> m_group;
};
