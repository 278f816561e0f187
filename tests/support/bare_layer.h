#pragma once
// A GUI layer with no panels and a titles processor that writes down which channels it was told
// about: enough for tests and tools that run the renderer without the player's controls.
#include <mutex>
#include <vector>

#include "gui/guilayer.h"
#include "render/renderer.h"

class BareLayer : public QGuiLayer, public render::ITitlesProcessor {
public:
    explicit BareLayer(render::Renderer* renderer) : QGuiLayer(renderer) {}

    void ProcessTitles(int channelIndex) override {
        std::lock_guard lock(m_mutex);
        m_processed.push_back(channelIndex);
    }
    std::vector<int> Processed() const {
        std::lock_guard lock(m_mutex);
        return m_processed;
    }
    // SetSize calls, for the order of resizing.
    void SetSize(const QSize& size) override {
        {
            std::lock_guard lock(m_mutex);
            m_sizes.push_back(size);
        }
        QGuiLayer::SetSize(size);
    }
    std::vector<QSize> Sizes() const {
        std::lock_guard lock(m_mutex);
        return m_sizes;
    }

    // The factory the renderer takes.
    static render::Renderer::GuiLayerParts Make(render::Renderer& renderer) {
        auto layer = std::make_unique<BareLayer>(&renderer);
        render::ITitlesProcessor* titles = layer.get();
        return {std::move(layer), titles};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_processed;
    std::vector<QSize> m_sizes;
};
