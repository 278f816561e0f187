#pragma once
// What the play-control tests share: a time line skin of the test's own, whose pictures have sizes
// and colours the expectations are written against, and a paint of a widget into an image.
#include <memory>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "gui/timelinecontrol.h"
#include "player/src/video/timeconverter.h"
#include "skin_fixture.h"

// Line 40 px high; gap markers 10, 20, 30 and 40 px wide, as tall as half the line; the main tick
// red and alone on row 6 (the centre marker covers rows 0 to 2 only); the bar blue on rows 15 to 24; labels are drawn in black.
inline const QColor kLineBack(128, 128, 128), kBar(0, 0, 255), kBigTick(255, 0, 0);

inline TimeLineStyle WriteLineSkin(const SkinFiles& files, bool framed = false) {
    files.Write("T_VideoTimeLineBack", Solid(8, 40, kLineBack));
    files.Write("T_VideoTimeLineCenterMarker", Solid(2, 3, QColor(255, 0, 255)));
    files.Write("T_archiveVideoTimeLine", Solid(8, 10, kBar));
    files.Write("T_hole_sec", Solid(10, 20, QColor(0, 200, 200)));
    files.Write("T_hole_min", Solid(20, 20, QColor(0, 200, 200)));
    files.Write("T_hole_hour", Solid(30, 20, QColor(0, 200, 200)));
    files.Write("T_hole_day", Solid(40, 20, QColor(0, 200, 200)));
    files.Write("T_riska_small", Solid(2, 6, QColor(255, 255, 0)));
    files.Write("T_riska_medium", Solid(2, 14, QColor(0, 255, 0)));
    files.Write("T_riska_big", Solid(2, 30, kBigTick));
    files.Write("T_select_bar_blue", Solid(8, 40, QColor(255, 128, 0)));
    files.Write("T_Background_Left", Solid(6, 30, QColor(90, 90, 90)));
    files.Write("T_Background_Center", Solid(8, 30, QColor(60, 60, 60)));
    files.Write("T_Background_Right", Solid(6, 30, QColor(90, 90, 90)));
    TimeLineStyle style;
    style.framed = framed;
    style.tickLabelColor = QColor(0, 0, 0, 255);
    style.tickFormat = QStringLiteral("%X%F");
    style.boundFormat = QStringLiteral("%X");
    style.skinPrefix = files.Name("T").toStdString();
    return style;
}

inline std::shared_ptr<utils::TimeConverter> Converter(const filters::Intervals& source) {
    auto converter = std::make_shared<utils::TimeConverter>();
    converter->m_source = source;
    converter->Rebuild();
    return converter;
}

inline QImage PaintWidget(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
