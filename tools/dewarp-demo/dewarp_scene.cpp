#include "tools/dewarp-demo/dewarp_scene.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include <QWidget>

#include "platform/d3d9sw/testing.h"
#include "render/d3drendererdevice.h"
#include "render/dewarpview.h"

namespace dewarpscene {

namespace {

// The largest size of the panorama's fixed aspect inside the tile.
QSize FitAspect(const QSize& tile, const QSize& aspect) {
    const double scale = std::min(double(tile.width()) / aspect.width(), double(tile.height()) / aspect.height());
    return QSize(int(std::lround(aspect.width() * scale)), int(std::lround(aspect.height() * scale)));
}

}  // namespace

QRectF ViewRect(const View& view) {
    // The view rectangle's centre less (0.5, 0.5) is the pan and tilt in radians. The rectangle moves
    // as the picture is dragged: to the right turns the view left, downwards turns it up.
    const double pan = view.panDeg * std::numbers::pi / 180, tilt = view.tiltDeg * std::numbers::pi / 180;
    return QRectF(0.5 - pan - view.zoom / 2, 0.5 + tilt - view.zoom / 2, view.zoom, view.zoom);
}

DewarpScene::DewarpScene(const QSize& window, bool filtered) : m_size(window), m_bFiltered(filtered) {
    m_window = std::make_unique<QWidget>();
    m_window->resize(window);
    m_window->winId();
    m_handle = render::D3DRendererDevice::WindowHandle(m_window.get());
    d3d9sw::testing::RegisterHeadlessWindow(static_cast<d3d9sw::HWND>(m_handle), window.width(), window.height());
    m_device = std::make_unique<render::D3DRendererDevice>();
    bool created = false;
    m_device->Init(m_window.get(), window, created);
    if (!m_device->IsReady()) throw std::runtime_error("the software Direct3D 9 device did not start");
    m_texture = m_device->CreateTexture(QSize(1, 1), filtered);
}

DewarpScene::~DewarpScene() {
    m_texture.reset();
    m_device.reset();
    d3d9sw::testing::UnregisterHeadlessWindow(static_cast<d3d9sw::HWND>(m_handle));
}

void DewarpScene::SetPicture(const QImage& source) {
    const QImage picture = source.convertToFormat(QImage::Format_RGB32);
    int pitch = 0;
    uint8_t* staging = m_texture->Lock(picture.size(), pitch, false);
    if (!staging) throw std::runtime_error("the texture keeps no picture");
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(staging + std::ptrdiff_t(y) * pitch, picture.constScanLine(y), std::size_t(picture.width()) * 4);
    m_texture->Unlock();
}

void DewarpScene::SetLens(int lens, int pos, const render::LensCircle& circle) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_dewarper.SetSettings(render::RendererLockHeld(lock), lens, pos, circle);
}

void DewarpScene::Draw(const View& view) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const QRect window(QPoint(0, 0), m_size);
    render::DewarpedTile tile;
    tile.tile = window;
    // Held inside the half sphere, as the channel's pin holds it.
    tile.zoom = m_dewarper.ClampView(window, ViewRect(view));
    tile.mode = view.mode;
    tile.filtered = m_bFiltered;
    if (view.mode == 1) {
        QSize aspect(4, 3);
        if (m_dewarper.Position() == render::Dewarper::kWall)
            aspect = QSize(8, 3);
        else if (m_size.width() * 3 >= m_size.height() * 16)
            aspect = QSize(16, 3);
        tile.content = FitAspect(m_size, aspect);
        // The panorama's view rectangle starts at the origin, with its width as the zoom.
        tile.zoom = QRectF(0, 0, view.zoom, view.zoom);
    }
    m_device->BeginDraw();
    m_device->SetViewport(window);
    render::DrawDewarpedView(render::RendererLockHeld(lock), *m_device, m_texture, m_dewarper, tile);
    m_device->EndDraw();
    m_device->CopyToScreen(window);
    m_device->Present(window);
}

QImage DewarpScene::ReadBack() {
    QImage image(m_size, QImage::Format_RGB32);
    image.fill(0);
    m_device->ReadPixels(QRect(QPoint(0, 0), m_size), image.bits(), int(image.bytesPerLine()));
    return image;
}

}  // namespace dewarpscene
