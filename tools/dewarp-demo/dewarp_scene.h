#pragma once
// One dewarped channel drawn headless on the software Direct3D 9 device: a window that exists only
// in memory, one texture holding the round picture, the dewarper, and the tile filling the window.
// Shared by dewarp-demo and the dewarp benchmark.
#include <memory>
#include <mutex>

#include <QImage>
#include <QRectF>
#include <QSize>

#include "render/dewarper.h"

class QApplication;
class QWidget;

namespace render {
class D3DRendererDevice;
class ITexture;
}  // namespace render

namespace dewarpscene {

struct View {
    int mode = 0;           // 0 PTZ, 1 perimeter
    double panDeg = 0;      // to the right
    double tiltDeg = 0;     // upwards
    double zoom = 1;        // the view rectangle's width
};

// The view rectangle for a pan and tilt in degrees and a zoom.
QRectF ViewRect(const View& view);

class DewarpScene {
public:
    // Needs a QApplication (any platform; offscreen is enough). filtered: the Antialiasing setting
    // (trilinear sampling over a mip chain), else nearest texels.
    explicit DewarpScene(const QSize& window, bool filtered = true);
    ~DewarpScene();
    DewarpScene(const DewarpScene&) = delete;
    DewarpScene& operator=(const DewarpScene&) = delete;

    void SetPicture(const QImage& picture);
    void SetLens(int lens, int pos, const render::LensCircle& circle);
    // One pass: draws the view into the back buffer and presents it.
    void Draw(const View& view);
    // The last pass as the device reads it back (RGB32).
    QImage ReadBack();
    const render::Dewarper& Dewarper() const { return m_dewarper; }

private:
    QSize m_size;
    std::unique_ptr<QWidget> m_window;
    void* m_handle = nullptr;
    std::unique_ptr<render::D3DRendererDevice> m_device;
    std::shared_ptr<render::ITexture> m_texture;
    // Stands in for the renderer's lock, which the dewarper's callers hold.
    std::mutex m_mutex;
    render::Dewarper m_dewarper;
    bool m_bFiltered;
};

}  // namespace dewarpscene
