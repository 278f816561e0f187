#pragma once
// A GUI layer holding only the channel grid, sized with the window and pushing tile geometry to the
// renderer after each flush: the renderer's layer for tests and tools that show channels without
// the player's panels.
#include <memory>

#include <QPointF>
#include <QSize>

#include "gui/channelsgrid.h"
#include "gui/guilayer.h"
#include "render/renderer.h"

class GridLayer : public QGuiLayer {
public:
    explicit GridLayer(render::Renderer* renderer) : QGuiLayer(renderer), grid(new QChannelsGrid(renderer, this)) {
        addItem(grid);
    }

    void SetSize(const QSize& size) override {
        QGuiLayer::SetSize(size);
        grid->resize(QSizeF(size.expandedTo(QSize(0, 0))));
    }
    bool FlushDirty() override {
        const bool drew = QGuiLayer::FlushDirty();
        if (drew) grid->FlushGeometry();
        return drew;
    }
    void StartItemDrag(QGraphicsItem* item, const QPointF& pos) override {
        ++drags;
        QGuiLayer::StartItemDrag(item, pos);
    }

    static render::Renderer::GuiLayerParts Make(render::Renderer& renderer) {
        auto layer = std::make_unique<GridLayer>(&renderer);
        render::ITitlesProcessor* titles = layer->grid;
        return {std::move(layer), titles};
    }

    QChannelsGrid* grid;  // owned by the scene
    int drags = 0;        // drags out of the grid started
};
