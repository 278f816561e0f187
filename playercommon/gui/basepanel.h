#pragma once
// The plain base of the bottom panels: a tiled background and a delimiter line over it; the panel
// is as high as the background picture.
#include <QImage>
#include <QWidget>

class QPainter;

class QBasePanel : public QWidget {
public:
    QBasePanel();

    // Subclasses paint this first and draw over it.
    void Paint(QPainter& painter);

    QImage background;
    QImage delimiter;

protected:
    void paintEvent(QPaintEvent* event) override;
};
