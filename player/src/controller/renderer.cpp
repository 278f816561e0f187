/*
 * Creates the render device on a thread of its own, which then keeps it until the renderer is
 * destroyed. StartAndWaitReady blocks until Run has published the outcome under the ready mutex,
 * and Device and DeviceError read it under the same lock. Window and geometry are read without a
 * lock, so they must be set before the start. One condition variable serves both the ready and the
 * stop signal.
 */
#include "controller/renderer.h"

#include <stdexcept>

#include "log/halviklogger.h"
#include "render/nulldevice.h"
#include "platform/threads/thread_start.h"

namespace render {

Renderer::Renderer(int renderSetting, DeviceFactory factory)
    : m_renderSetting(renderSetting), m_factory(factory ? std::move(factory) : DeviceFactory(&Renderer::MakeDevice)) {}

Renderer::~Renderer() {
    {
        // The flag changes under the mutex so that Run cannot test it, miss the notification and
        // then wait forever.
        std::lock_guard lock(m_readyMutex);
        m_bStop = true;
    }
    m_readyCondition.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::shared_ptr<IRendererDevice> Renderer::MakeDevice(int renderSetting) {
    // The exception ends up in Run, which turns its text into DeviceError.
    if (renderSetting == 0 || renderSetting == 1)
        throw std::runtime_error(renderSetting == 0 ? "the OpenGL device is not part of this build"
                                                    : "the Direct3D 9 device is not part of this build");
    return std::make_shared<NullRendererDevice>();
}

void Renderer::StartAndWaitReady() {
    // A plain flag guards against a second start, so calls must come from one thread.
    if (m_bRunning) return;
    m_bRunning = true;
    m_thread = linuxhost::StartThread([this] { Run(); });
    std::unique_lock lock(m_readyMutex);
    m_readyCondition.wait(lock, [this] { return m_bReady; });
}

std::shared_ptr<IRendererDevice> Renderer::Device() const {
    std::lock_guard lock(m_readyMutex);
    return m_device;
}

std::string Renderer::DeviceError() const {
    std::lock_guard lock(m_readyMutex);
    return m_deviceError;
}

void Renderer::Run() {
    std::shared_ptr<IRendererDevice> device;
    std::string error;
    // An exception leaving the thread function would end the program, so it is caught here, and
    // the waiting caller is still released below.
    try {
        device = m_factory(m_renderSetting);
        if (!device) throw std::runtime_error("no render device");
        bool created = false;
        const QSize size(std::max(0, m_geometry.width()), std::max(0, m_geometry.height()));
        device->Init(m_pWindow, size, created);
    } catch (const std::exception& e) {
        error = e.what();
        HALVIK_LOG_ERROR("Render device creation failed: %s", error.c_str());
    }
    std::unique_lock lock(m_readyMutex);
    m_device = device;
    m_deviceError = error;
    m_bReady = true;
    m_readyCondition.notify_all();
    // Drawing comes with playback; the thread keeps the device until the renderer ends.
    m_readyCondition.wait(lock, [this] { return m_bStop; });
}

}  // namespace render
