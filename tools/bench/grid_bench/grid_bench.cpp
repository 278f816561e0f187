// grid_bench: the overlay cost of the channel grid. A full RenderDirty of 16 titled tiles at
// 1920x1080 and 3840x2160, beside QGraphicsScene::render of the same scene into an image of the
// same size in the same run; and 1,000 random AddDirtyRect calls.
// Goals: RenderDirty <= 16 ms and <= 1.2x the plain render; 1,000 AddDirtyRect <= 2 ms.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "grid_layer.h"
#include "gui/videotile.h"
#include "render/renderer.h"
#include "render/titlemanager.h"
#include "tools/bench/common/bench_timing.h"

namespace {

// Both figures are medians in milliseconds taken by one call of Measure on the same scene, so main
// can divide renderDirty by plain to get a ratio that depends little on the machine.
struct Figures {
    double renderDirty;
    double plain;
};

Figures Measure(const QSize& size, int runs) {
    render::RendererSettings settings;
    settings.render = 2;  // the null device: only the overlay work is timed
    render::Renderer renderer(settings, &GridLayer::Make);
    for (int i = 0; i < 16; ++i) {
        auto pin = std::static_pointer_cast<render::MediaSamplePin>(renderer.CreatePin(i));
        int pitch = 0;
        // Locking and unlocking at once gives the sample a 704x576 size; no pixels are written.
        pin->Sample().LockBuffer(QSize(704, 576), pitch, false);
        pin->Sample().UnlockBuffer();
        renderer.AddPin(pin);
    }
    auto& layer = static_cast<GridLayer&>(renderer.GuiLayer());
    layer.SetSize(size);
    std::vector<std::shared_ptr<render::TitleManager>> titles;
    for (int i = 0; i < 16; ++i) {
        // Entry i belongs to pin i, and the grid later takes the managers in this order, so grid
        // item i shows the titles of camera i + 1.
        titles.push_back(renderer.GetPin(i)->GetTitleManager());
        titles.back()->SetTitleText("title_camera", L"Camera " + std::to_wstring(i + 1) + L", north gate");
        titles.back()->SetTitleText("title_time", L"18.12.2026 14:52:46");
        titles.back()->SetTitleText("title_debug", L"decoder: h264 704x576\nqueue: 3\nfps: 25.0");
    }
    layer.grid->SetChannels({}, titles);
    for (int i = 0; i < 16; ++i) layer.grid->GetItem(i)->UpdateTitles();
    layer.grid->GetItem(3)->SetSelected(true);
    layer.AddDirtyRect(QRectF());
    // Done before the clock starts, so the first-time setup of the overlay does not count in the
    // median.
    layer.FlushDirty();  // sizes the overlay

    Figures f{};
    f.renderDirty = bench::MedianMs(runs, [&] {
        // Marked again in every run, so that each RenderDirty has the whole layer to draw.
        layer.AddDirtyRect(QRectF());
        layer.RenderDirty();
    });
    layer.dirtyRects.clear();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    f.plain = bench::MedianMs(runs, [&] {
        // The clearing is timed too, and so is the painter's construction: they are part of the
        // plain figure.
        image.fill(0);
        QPainter painter(&image);
        layer.renderRect = QRectF(QPointF(0, 0), QSizeF(size));
        // Target and source are the same rectangle, so the scene is drawn 1:1; at 1920x1080 both
        // are (0, 0, 1920, 1080).
        layer.render(&painter, layer.renderRect, layer.renderRect, Qt::KeepAspectRatio);
    });
    return f;
}

double RandomDirtyRects(int count, int runs) {
    render::RendererSettings settings;
    settings.render = 2;
    render::Renderer renderer(settings, &GridLayer::Make);
    auto& layer = renderer.GuiLayer();
    layer.SetSize(QSize(1920, 1080));
    // The fixed seed gives the same sequence at every start, so figures of separate runs compare.
    std::mt19937 random(38);
    // The ranges let rectangles cross the layer's edges or miss it: x = -100 with a width of 50
    // ends at -50.
    std::uniform_real_distribution<double> x(-100, 1920), y(-100, 1080), side(1, 300);
    std::vector<QRectF> rects;
    for (int i = 0; i < count; ++i) rects.emplace_back(x(random), y(random), side(random), side(random));
    return bench::MedianMs(runs, [&] {
        // Without this the list would carry over from run to run, and later runs would time
        // additions to a longer list.
        layer.dirtyRects.clear();
        for (const QRectF& r : rects) layer.AddDirtyRect(r);
    });
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform variable must be set before this, since the application picks its platform
    // plug-in here. Qt also removes its own options from argv, so argv[1] below is the run count.
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const Figures f = Measure(size, runs);
        std::printf("%dx%d 16 titled tiles: RenderDirty %.2f ms, QGraphicsScene::render %.2f ms, ratio %.2f "
                    "(goals <= 16 ms, <= 1.2)\n",
                    size.width(), size.height(), f.renderDirty, f.plain, f.plain > 0 ? f.renderDirty / f.plain : 0.0);
    }
    std::printf("1000 random AddDirtyRect: %.3f ms (goal <= 2 ms)\n", RandomDirtyRects(1000, runs));
    return 0;
}
