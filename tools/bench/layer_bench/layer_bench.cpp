// layer_bench: the player's controls layer at 1920x1080 with 16 titled tiles, on the null render
// device. Times one full RenderDirty of the layer, and each step of a drag of the united time line
// (a mouse move through the scene to the line, then the flush of what changed), over 10,000
// recorded intervals. Goal: every flush of the drag <= 16 ms (one tick of the layer's timer).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsSceneMouseEvent>

#include "gui/timelinecontrol.h"
#include "gui/videotile.h"
#include "layer/controlsguilayer.h"
#include "player/src/video/timeconverter.h"
#include "render/renderer.h"
#include "render/rendererpin.h"
#include "render/titlemanager.h"
#include "tools/bench/common/bench_timing.h"

namespace {

constexpr int64_t kStart = 1797588000000;  // 2026-12-18 10:00:00 UTC
constexpr int kIntervals = 10'000;
constexpr QSize kWindow{1920, 1080};

void Move(QControlsGuiLayer& layer, const QPointF& from, const QPointF& to) {
    QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
    move.setScenePos(to);
    move.setLastScenePos(from);
    move.setButtons(Qt::LeftButton);
    move.setAccepted(false);
    QCoreApplication::sendEvent(&layer, &move);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(i, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int steps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    render::RendererSettings settings;
    settings.render = 2;  // the null device: only the layer's own work is timed
    render::Renderer renderer(settings, &QControlsGuiLayer::Make);
    std::vector<std::shared_ptr<render::TitleManager>> titles;
    for (int i = 0; i < 16; ++i) {
        auto pin = std::static_pointer_cast<render::MediaSamplePin>(renderer.CreatePin(i));
        int pitch = 0;
        pin->Sample().LockBuffer(QSize(704, 576), pitch, false);
        pin->Sample().UnlockBuffer();
        renderer.AddPin(pin);
        titles.push_back(pin->GetTitleManager());
        titles.back()->SetTitleText("title_camera", L"Camera " + std::to_wstring(i + 1) + L", north gate");
        titles.back()->SetTitleText("title_time", L"18.12.2026 14:52:46");
    }
    auto& layer = static_cast<QControlsGuiLayer&>(renderer.GuiLayer());
    EnabledGui all;
    all.m_bPlayback = all.m_bSettings = all.m_bCurrentTask = all.m_bAllTasks = all.m_bSnapshot = true;
    all.m_bExportPage = true;
    layer.SetEnabledState(all);
    layer.SetSize(kWindow);
    layer.m_grid.SetChannels({}, titles);
    for (int i = 0; i < 16; ++i) layer.m_grid.GetItem(i)->UpdateTitles();
    // 20 s recorded, 10 s without video, 10,000 times.
    auto converter = std::make_shared<utils::TimeConverter>();
    for (int i = 0; i < kIntervals; ++i) converter->m_source.push_back({kStart + i * 30'000LL, 20'000});
    converter->Rebuild();
    layer.m_pUnitedTimeLine->SetIntervals(converter);
    layer.m_pSelectedTimeLine->SetIntervals(converter);
    layer.AddDirtyRect(QRectF());
    layer.FlushDirty();

    const double full = bench::MedianMs(20, [&] {
        layer.AddDirtyRect(QRectF());
        layer.FlushDirty();
    });

    // Pressed on the united line left of the button strip, dragged right and back 3 px a step.
    const QRectF line = layer.m_pUnitedTimeLine->graphicsProxyWidget()->sceneBoundingRect();
    QPointF at(line.left() + 300, line.center().y());
    layer.SendMousePress(at.toPoint(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::processEvents();
    layer.FlushDirty();
    std::vector<double> flushes, totals;
    const double offsetBefore = layer.m_pUnitedTimeLine->m_dOffset;
    int drawn = 0;
    double farthest = 0;
    for (int i = 0; i < steps; ++i) {
        const QPointF next = at + QPointF((i / 50) % 2 == 0 ? 3 : -3, 0);
        const auto start = bench::Clock::now();
        Move(layer, at, next);
        QCoreApplication::processEvents();
        const auto flushStart = bench::Clock::now();
        if (layer.FlushDirty()) ++drawn;
        const auto end = bench::Clock::now();
        farthest = std::max(farthest, std::abs(layer.m_pUnitedTimeLine->m_dOffset - offsetBefore));
        flushes.push_back(bench::Ms(end - flushStart));
        totals.push_back(bench::Ms(end - start));
        at = next;
    }
    layer.SendMouseRelease(at.toPoint(), Qt::LeftButton, Qt::NoModifier);
    layer.m_pUnitedTimeLine->m_moveAnimation.stop();

    std::printf("controls layer %dx%d, 16 titled tiles, %d intervals\n", kWindow.width(), kWindow.height(), kIntervals);
    std::printf("the line moved up to %.0f px; %d of %d steps drew\n", farthest, drawn, steps);
    std::printf("full RenderDirty: median %.2f ms\n", full);
    std::printf("time line drag, %d steps: flush p50 %.2f ms, p95 %.2f ms, max %.2f ms; move + flush p50 %.2f ms, "
                "p95 %.2f ms, max %.2f ms (goal: flush <= 16 ms)\n",
                steps, Percentile(flushes, 0.5), Percentile(flushes, 0.95), Percentile(flushes, 1.0),
                Percentile(totals, 0.5), Percentile(totals, 0.95), Percentile(totals, 1.0));
    return 0;
}
