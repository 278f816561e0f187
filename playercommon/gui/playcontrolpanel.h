#pragma once
// The small panel of the play page: step or slow down backward, play/pause, step or speed up
// forward, the speed label under the play button and the volume slider above the buttons.
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

#include "gui/basepanel.h"
#include "gui/iplaycontrolpanel.h"

class QAudioSlider;
class QCustomButton;

class QPlayControlPanel : public QBasePanel, public IPlayControlPanel {
    Q_OBJECT

public:
    QPlayControlPanel();
    ~QPlayControlPanel() override;

    void SetPlaying(bool playing) override;
    void ResetSpeed() override;
    void SetVolume(int volume) override;

    QRectF SpeedLabelRect() const;
    // "x1/16" ... "x 1" ... "x 16".
    static QString SpeedText(double speed);

    QCustomButton* m_pBackward;
    QCustomButton* m_pPlayPause;
    QCustomButton* m_pForward;
    QImage m_speedBackground;
    QFont m_speedFont;
    QAudioSlider* m_pVolume;
    double m_dSpeed = 1.0;

private slots:
    void onPlayPause(bool state);
    void onForward();
    void onBackward();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
