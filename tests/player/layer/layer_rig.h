#pragma once
// The controls layer as the renderer makes it: a renderer on the null device (or on the recording
// device for tests that grab pictures) built with the layer's own factory, in an offscreen widget
// application with fixed locale, zone and fonts, run from a folder with the skin beside it.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include "layer/controlsguilayer.h"
#include "offscreen_app.h"
#include "render/renderer.h"

inline QApplication& LayerApplication() {
    static QApplication& app = []() -> QApplication& {
        ::setenv("LC_ALL", "C", 1);
        ::setenv("TZ", "UTC", 1);
#ifdef HALVIK_FONTS_CONF
        if (std::filesystem::exists(HALVIK_FONTS_CONF)) ::setenv("FONTCONFIG_FILE", HALVIK_FONTS_CONF, 1);
#endif
        return OffscreenWidgetApplication();
    }();
    return app;
}

// Runs the deferred deletions the layer's drag leaves behind.
inline void DeliverDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct LayerRig {
    LayerRig() {
        LayerApplication();
        render::RendererSettings settings;
        settings.render = 2;
        renderer = std::make_unique<render::Renderer>(settings, &QControlsGuiLayer::Make);
    }
    ~LayerRig() {
        renderer.reset();
        DeliverDeferredDeletes();
    }
    QControlsGuiLayer& Layer() { return static_cast<QControlsGuiLayer&>(renderer->GuiLayer()); }

    std::unique_ptr<render::Renderer> renderer;
};
