/*
 * Shapes the progress of a property animation with a cubic: Start derives the coefficients from
 * the wanted speed, and interpolated applies them at each step before the base class blends the
 * two values.
 */
#include "gui/speedbasedanimation.h"

QSpeedBasedAnimation::QSpeedBasedAnimation(QObject* parent) : QPropertyAnimation(parent) {}

void QSpeedBasedAnimation::Start(double from, double to, double speed, double duration) {
    // A running glide to the same target goes on.
    if (state() != QAbstractAnimation::Stopped && endValue() == QVariant(to)) return;
    stop();
    if (to - from != 0) {
        // The slope at t = 0 is c, so the first speed is c * (to - from) / duration. From 0 to 10
        // in 1 second at speed 5: c = 0.5, a = -1.5, b = 2; their sum is 1 and the end slope 3a +
        // 2b + c is 0.
        m_dC = duration / (to - from) * speed;
        m_dA = m_dC - 2;
        m_dB = 3 - 2 * m_dC;
    } else {
        m_dA = m_dB = m_dC = 0;
    }
    setStartValue(from);
    setEndValue(to);
    setDuration(static_cast<int>(duration * 1000));
    // All three are zero only when start and end are equal; there is nothing to animate then.
    if (m_dA == 0 && m_dB == 0 && m_dC == 0) return;
    start();
}

double QSpeedBasedAnimation::EasedProgress(double t) const { return m_dA * t * t * t + m_dB * t * t + m_dC * t; }

QVariant QSpeedBasedAnimation::interpolated(const QVariant& from, const QVariant& to, qreal progress) const {
    return QPropertyAnimation::interpolated(from, to, EasedProgress(progress));
}
