#pragma once
// The volume control of the play panel: a mute button, a horizontal slider and a full-volume
// button. The slider glides to new values and reports every value it passes.
#include <boost/signals2/signal.hpp>

#include <QGridLayout>
#include <QPropertyAnimation>
#include <QWidget>

class QCustomButton;
class QSlider;

class QAudioSlider : public QWidget {
public:
    explicit QAudioSlider(QWidget* parent);

    // Glides the slider to volume (0 ... 100) in 100 ms.
    void AnimateTo(int volume);

    boost::signals2::signal<void(int)> m_sigVolumeChanged;
    // Not installed on the widget: the widget places it itself on resize.
    QGridLayout m_layout;
    QPropertyAnimation m_animation;
    QSlider* m_pSlider;
    QCustomButton* m_pMuteButton;
    QCustomButton* m_pMaxButton;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
