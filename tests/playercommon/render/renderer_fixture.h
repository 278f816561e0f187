/*
 * Builds a renderer whose device records calls and whose clock moves only when a test advances it,
 * so a test can count what one pass did. The rig owns the resource folder, the ticks, the device
 * and the renderer, and hands the device over through a factory. A test writes its pictures first
 * if it needs them, then calls Start, changes something, calls Pass and reads the device's
 * records. On the way out the renderer goes before the ticks are shut down.
 */
#pragma once
// A renderer on the recording device, stepped by hand: each Pass() moves the ticks on by 16 ms
// and returns once the render loop has finished the pass it caused.
#include <chrono>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>

#include "bare_layer.h"
#include "manual_ticks.h"
#include "recording_device.h"
#include "render/renderer.h"
#include "temp_folder.h"

// One QApplication for the binary: the layer is a graphics scene.
inline QApplication& OffscreenApplication() {
    // QApplication keeps references to argc and argv, so they have to live as long as it does.
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("LC_ALL", "C", 1);
        // The platform is chosen during construction, so the environment must be set before this.
        // The object is never deleted.
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct RendererRig {
    explicit RendererRig(std::shared_ptr<recording::RecordingDevice> dev = std::make_shared<recording::RecordingDevice>(),
                         render::Renderer::LayerFactory layers = &BareLayer::Make)
        : device(std::move(dev)) {
        OffscreenApplication();
        render::RendererSettings settings;
        settings.resourceFolder = QString::fromStdString(resources.Path());
        // Drops whatever a device passed in has already recorded, so counts start with this
        // renderer.
        device->Clear();
        renderer = std::make_unique<render::Renderer>(
            settings, layers, [this](int) { return std::static_pointer_cast<render::IRendererDevice>(device); }, ticks);
    }
    ~RendererRig() {
        renderer.reset();
        ticks->Shutdown();
    }

    void WriteResources(bool background, bool badge) {
        if (background) {
            QImage picture(32, 16, QImage::Format_RGB32);
            picture.fill(0xFF204060u);
            picture.save(QString::fromStdString(resources / "Back_main.png"));
        }
        if (badge) {
            QImage picture(64, 32, QImage::Format_ARGB32);
            picture.fill(0x80FF0000u);
            picture.save(QString::fromStdString(resources / "Watermark.png"));
        }
    }
    void Start(const QRect& window = QRect(0, 0, 1280, 720)) {
        renderer->Start(nullptr, window);
        ASSERT_TRUE(renderer->WaitForPasses(1, std::chrono::seconds(20)));
    }
    void Pass() {
        // Read before the ticks move: read afterwards, the count might already include the new
        // pass, and the wait would be for one that never comes.
        const uint64_t before = renderer->Passes();
        ticks->Advance(16);
        ASSERT_TRUE(renderer->WaitForPasses(before + 1, std::chrono::seconds(20)));
    }
    // Valid only while the layer factory makes a BareLayer or a class derived from it.
    BareLayer& Layer() { return static_cast<BareLayer&>(renderer->GuiLayer()); }

    TempFolder resources{"halvik-renderer"};
    // 4096 below 2^32, so a 32-bit tick count wraps after 256 passes of 16 ms.
    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>(0xFFFFF000u);
    std::shared_ptr<recording::RecordingDevice> device;
    std::unique_ptr<render::Renderer> renderer;
};
