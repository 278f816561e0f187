#pragma once
// The renderer as far as the window-less road needs it: a render thread that creates the device
// the settings choose and reports when it has tried. Drawing comes with playback.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <QRect>

#include "render/rendererdevice.h"

class QWidget;

namespace render {

class Renderer {
public:
    using DeviceFactory = std::function<std::shared_ptr<IRendererDevice>(int renderSetting)>;

    // renderSetting: 0 OpenGL, 1 Direct3D 9, other: the null device.
    explicit Renderer(int renderSetting, DeviceFactory factory = {});
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool IsRunning() const { return m_bRunning; }
    void SetWindow(QWidget* window) { m_pWindow = window; }
    void Resize(const QRect& geometry) { m_geometry = geometry; }
    // Starts the render thread and waits until it has tried to create the device.
    void StartAndWaitReady();
    // Null until the render thread has made one.
    std::shared_ptr<IRendererDevice> Device() const;
    // Why the device could not be made; empty when it was.
    std::string DeviceError() const;

    // The devices this build has: the null device only.
    static std::shared_ptr<IRendererDevice> MakeDevice(int renderSetting);

private:
    void Run();

    int m_renderSetting;
    DeviceFactory m_factory;
    QWidget* m_pWindow = nullptr;
    QRect m_geometry;
    bool m_bRunning = false;
    mutable std::mutex m_readyMutex;
    std::condition_variable m_readyCondition;
    bool m_bReady = false;
    bool m_bStop = false;
    std::shared_ptr<IRendererDevice> m_device;
    std::string m_deviceError;
    std::thread m_thread;
};

}  // namespace render
