/*
 * Builds a fixed-size row of two buttons around a 0 to 100 slider and reports its value through a
 * signal. The buttons do not emit the signal themselves: they start the animation, which moves the
 * slider, whose valueChanged is forwarded.
 */
#include "gui/audioslider.h"

#include <QFile>
#include <QImage>
#include <QSlider>
#include <QSpacerItem>

#include "gui/custombutton.h"
#include "gui/skin.h"

QAudioSlider::QAudioSlider(QWidget* parent) : QWidget(parent) {
    m_pSlider = new QSlider(Qt::Horizontal, this);
    const QString resources = GetResourcesDir(GetAppDir());
    QFile css(resources + QStringLiteral("QSlider/QAudioSlider.css"));
    m_pSlider->setStyleSheet(css.open(QIODevice::ReadOnly) ? QString::fromUtf8(css.readAll()) : QString());
    m_pSlider->setRange(0, 100);
    m_pSlider->setSingleStep(1);
    // Tracking makes the value follow sliderPosition, which the animation drives; without it a
    // glide would move the handle and report nothing.
    m_pSlider->setTracking(true);
    m_pSlider->setFixedWidth(QImage(resources + QStringLiteral("QSlider/soundVolumeBar.png")).width());

    m_animation.setTargetObject(m_pSlider);
    m_animation.setPropertyName("sliderPosition");
    m_animation.setDuration(100);

    // The parent is passed explicitly because a layout that is not installed does not adopt the
    // widgets added to it.
    m_pMuteButton = new QCustomButton(QStringLiteral("QSlider/noSound"), this, QString());
    m_pMaxButton = new QCustomButton(QStringLiteral("QSlider/maxSound"), this, QString());

    m_layout.addWidget(m_pMuteButton, 0, 0);
    m_layout.addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 1);
    m_layout.addWidget(m_pSlider, 0, 2);
    m_layout.addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 3);
    m_layout.addWidget(m_pMaxButton, 0, 4);

    setFixedWidth(m_pMaxButton->width() + m_pMuteButton->width() + m_pSlider->width() + 4);
    setFixedHeight(m_pMuteButton->height());

    connect(m_pMuteButton, &QAbstractButton::pressed, this, [this] { AnimateTo(0); });
    connect(m_pMaxButton, &QAbstractButton::pressed, this, [this] { AnimateTo(100); });
    connect(m_pSlider, &QAbstractSlider::valueChanged, this, [this](int v) { m_sigVolumeChanged(v); });
}

void QAudioSlider::AnimateTo(int volume) {
    m_animation.stop();
    // Starts from where the handle is now, so pressing mute at 60 on the way to 100 glides from 60
    // to 0 without a jump.
    m_animation.setStartValue(m_pSlider->sliderPosition());
    m_animation.setEndValue(volume);
    m_animation.start();
}

void QAudioSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_layout.setGeometry(rect());
}
