#pragma once
// A renderer on the recording device whose GUI layer is the channel grid, with N channels of
// 704 x 576 pictures. The render thread runs only when a test starts it.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSize>

#include "../render/renderer_fixture.h"
#include "grid_layer.h"
#include "gui/videotile.h"
#include "render/titlemanager.h"

// Text is measured the same on every machine: fixed locale and zone, and "Verdana" from the
// project's font configuration when it is there.
inline int FixedTextEnvironment() {
    ::setenv("LC_ALL", "C", 1);
    ::setenv("TZ", "UTC", 1);
    if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) {
        const std::string fonts = std::string(source) + "/tests/support/fonts.conf";
        if (std::filesystem::exists(fonts)) ::setenv("FONTCONFIG_FILE", fonts.c_str(), 1);
    }
    return 0;
}

struct GridRig {
    explicit GridRig(int channels, const QSize& size = QSize(1000, 1000),
                     std::shared_ptr<linuxhost::Ticks> ticks = linuxhost::Ticks::System())
        : environment(FixedTextEnvironment()), rig(std::make_shared<recording::RecordingDevice>(), &GridLayer::Make) {
        Grid().SetTicks(std::move(ticks));
        for (int i = 0; i < channels; ++i) {
            auto pin = std::static_pointer_cast<render::MediaSamplePin>(rig.renderer->CreatePin(i));
            int pitch = 0;
            pin->Sample().LockBuffer(QSize(704, 576), pitch, false);
            pin->Sample().UnlockBuffer();
            rig.renderer->AddPin(pin);
        }
        Layer().SetSize(size);
    }
    GridLayer& Layer() { return static_cast<GridLayer&>(rig.renderer->GuiLayer()); }
    QChannelsGrid& Grid() { return *Layer().grid; }
    std::vector<std::shared_ptr<render::TitleManager>> Titles() {
        std::vector<std::shared_ptr<render::TitleManager>> titles;
        for (int i = 0; i < rig.renderer->GetCount(); ++i) titles.push_back(rig.renderer->GetPin(i)->GetTitleManager());
        return titles;
    }
    void SetChannels(const std::vector<int>& order = {}) { Grid().SetChannels(order, Titles()); }
    QVideoItem& Tile(int channel) { return *Grid().GetItem(channel); }
    // Geometry reaches the renderer the way the window's flush sends it.
    void Flush() { Layer().FlushDirty(); }

    int environment;
    RendererRig rig;
};
