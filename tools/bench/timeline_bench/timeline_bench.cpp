// timeline_bench: one paint of a 1920 px archive time line over 10,000 intervals, offscreen, at the
// zoom SetIntervals leaves (1) and at the lowest zoom (the whole play time across the line),
// with bars of 30 px, beside a plain QPainter loop filling the same 10,000 bar rectangles into an image of the same
// size in the same run. Goals: a paint <= 4 ms and <= 1.5x the plain loop.
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "gui/timelinecontrol.h"
#include "player/src/video/timeconverter.h"
#include "tools/bench/common/bench_timing.h"

namespace {

constexpr int64_t kStart = 1797588000000;  // 2026-12-18 10:00:00 UTC
constexpr int kIntervals = 10'000;
constexpr int kRuns = 200;

struct Figures {
    double paint;
    double plain;
    int visibleBars;
};

Figures Measure(QTimeLineControl& line, double zoom) {
    line.setZoomAnimationPos(zoom);
    line.SetPosition(kStart + static_cast<int64_t>(kIntervals / 2) * 30'000 + 5'000);
    QImage image(line.size(), QImage::Format_ARGB32_Premultiplied);
    Figures f{};
    f.paint = bench::MedianMs(kRuns, [&] { line.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); });

    // The bars as the line places them.
    std::vector<QRectF> bars;
    const QRectF r = line.LineRect();
    const double x0 = r.x() - line.m_dOffset + r.width() * 0.5;
    const double y = r.y() + (r.height() - line.m_bar.height()) * 0.5 + line.m_style.barOffset;
    for (const filters::Interval& v : line.Intervals()) {
        const double x = x0 + line.OffsetOf(v.start);
        const double w = line.OffsetOf(v.End()) - line.OffsetOf(v.start);
        bars.emplace_back(x, y, w, line.m_bar.height());
        if (bars.back().intersects(r)) ++f.visibleBars;
    }
    const QColor colour(0x3f, 0x8f, 0x4f);
    f.plain = bench::MedianMs(kRuns, [&] {
        QPainter painter(&image);
        for (const QRectF& bar : bars) painter.fillRect(bar, colour);
    });
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TimeLineStyle style;
    style.durations = true;
    style.barOffset = 2;
    style.tickLabelColor = Qt::white;
    style.tickFormat = QStringLiteral("%X%F");
    style.boundFormat = QStringLiteral("%X");
    style.skinPrefix = "United";
    QTimeLineControl line(style);
    line.resize(1920, line.height());
    // 20 s recorded, 10 s without video, 10,000 times.
    auto converter = std::make_shared<utils::TimeConverter>();
    for (int i = 0; i < kIntervals; ++i) converter->m_source.push_back({kStart + i * 30'000LL, 20'000});
    converter->Rebuild();
    line.SetIntervals(converter);

    std::printf("time line 1920x%d, %d intervals, median of %d paints\n", line.height(), kIntervals, kRuns);
    // 1 as SetIntervals leaves it; bars of 30 px with their labels measured; the lowest zoom.
    const double zooms[] = {1.0, 30.0 / (20'000 * 0.2), line.ClampZoom(1e-12)};
    for (double zoom : zooms) {
        const Figures f = Measure(line, zoom);
        std::printf("zoom %-10.6g bars on the line %5d   paint %7.3f ms   plain fill of %d rects %7.3f ms   ratio %.2f\n",
                    zoom, f.visibleBars, f.paint, kIntervals, f.plain, f.plain > 0 ? f.paint / f.plain : 0.0);
    }
    return 0;
}
