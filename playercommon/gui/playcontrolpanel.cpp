/*
 * Turns clicks on three buttons, a slider and a speed label into the signals of IPlayControlPanel.
 * The checked state of the play button decides what the outer buttons do: while playing they
 * double or halve the speed, while paused they ask for single frames. The panel keeps the speed
 * itself and repaints its label after each change.
 */
#include "gui/playcontrolpanel.h"

#include <algorithm>
#include <sstream>

#include <QGraphicsProxyWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>

#include "gui/audioslider.h"
#include "gui/custombutton.h"
#include "gui/skin.h"

namespace {

// Both limits are four steps from 1.0, by halving or by doubling.
constexpr double kSlowest = 0.0625;
constexpr double kFastest = 16;

}  // namespace

QPlayControlPanel::QPlayControlPanel()
    // No suffix: the reader tries the image suffixes it knows, and the skin holds a PNG file.
    : m_speedBackground(GetResourcesDir(GetAppDir()) + QStringLiteral("speed_background")),
      m_speedFont(QStringLiteral("Verdana"), 10, 50, false) {
    setMinimumWidth(120);
    setMaximumWidth(120);
    m_pBackward = new QCustomButton(QStringLiteral("BWD_btn"), this, QString());
    // Holding the button down repeats clicked, and with it the frame step or the speed change.
    m_pBackward->setAutoRepeat(true);
    connect(m_pBackward, &QAbstractButton::clicked, this, &QPlayControlPanel::onBackward);
    m_pPlayPause = new QCustomButton(QStringLiteral("Play_btn"), this, QStringLiteral("Pause_btn"));
    connect(m_pPlayPause, &QAbstractButton::toggled, this, &QPlayControlPanel::onPlayPause);
    m_pForward = new QCustomButton(QStringLiteral("FWD_btn"), this, QString());
    m_pForward->setAutoRepeat(true);
    connect(m_pForward, &QAbstractButton::clicked, this, &QPlayControlPanel::onForward);
    m_pVolume = new QAudioSlider(this);
    m_pVolume->m_sigVolumeChanged.connect([this](int volume) { OnVolumeChanged(volume); });
}

QPlayControlPanel::~QPlayControlPanel() {
    // Qt ties an embedded widget and its proxy together, so the panel is taken out first to keep
    // its destruction from deleting the proxy.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
    // The slider is a child and dies in the QWidget destructor, after OnVolumeChanged is gone, so
    // its slot must not outlive this point.
    m_pVolume->m_sigVolumeChanged.disconnect_all_slots();
}

// A real change fires toggled and so OnPlay or OnPause, just as a click does; setting the present
// state again fires nothing.
void QPlayControlPanel::SetPlaying(bool playing) { m_pPlayPause->setChecked(playing); }

void QPlayControlPanel::ResetSpeed() {
    m_dSpeed = 1.0;
    OnSpeedChanged(1.0);
    update();
}

void QPlayControlPanel::SetVolume(int volume) { m_pVolume->AnimateTo(volume); }

void QPlayControlPanel::onPlayPause(bool state) {
    if (state)
        OnPlay();
    else
        OnPause();
}

void QPlayControlPanel::onForward() {
    if (!m_pPlayPause->isChecked()) {
        OnStepForward();
        return;
    }
    // Doubling also leads back from slow motion, 0.25 to 0.5. At the limit 32 is cut to 16, and
    // the signal still goes out.
    m_dSpeed = std::min(kFastest, std::max(kSlowest, m_dSpeed * 2));
    OnSpeedChanged(m_dSpeed);
    update();
}

void QPlayControlPanel::onBackward() {
    if (!m_pPlayPause->isChecked()) {
        OnStepBackward();
        return;
    }
    m_dSpeed = std::min(kFastest, std::max(kSlowest, m_dSpeed * 0.5));
    OnSpeedChanged(m_dSpeed);
    update();
}

QString QPlayControlPanel::SpeedText(double speed) {
    std::ostringstream text;
    // Speeds are powers of two, so the reciprocal is exact: 0.0625 gives "x1/16".
    if (speed < 1)
        text << "x1/" << 1 / speed;
    else
        text << "x " << speed;
    return QString::fromStdString(text.str());
}

QRectF QPlayControlPanel::SpeedLabelRect() const {
    const QRect play = m_pPlayPause->geometry();
    // Centres the label between the play button and the lower edge: with b = 79, a height of 120
    // and an image 21 high, the top is 79 + 20 / 2 = 89.
    const int b = play.top() + play.height() - 1;
    return QRectF(play.left(), b + (height() - b - m_speedBackground.height()) / 2, m_speedBackground.width(),
                  m_speedBackground.height());
}

void QPlayControlPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!m_pPlayPause->isChecked()) return;
    const QRectF label = SpeedLabelRect();
    painter.drawImage(label.topLeft(), m_speedBackground);
    painter.setFont(m_speedFont);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.drawText(label, SpeedText(m_dSpeed), QTextOption(Qt::AlignCenter));
}

void QPlayControlPanel::mousePressEvent(QMouseEvent* event) {
    if (SpeedLabelRect().contains(event->pos()) && m_dSpeed != 1.0) static_cast<IPlayControlPanel*>(this)->ResetSpeed();
}

void QPlayControlPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int y = (height() - m_pBackward->height()) / 2;
    m_pBackward->move(5, y);
    m_pPlayPause->move(5 + m_pBackward->width(), y);
    m_pForward->move(5 + m_pBackward->width() + m_pPlayPause->width(), y);
    // Uses the new y of the forward button, so the buttons must be moved first.
    m_pVolume->move((width() - m_pVolume->width()) / 2, (m_pForward->y() - m_pVolume->height()) / 2);
}
