#pragma once
// A property animation that leaves its start value at a given speed and comes to rest exactly at
// its end value: the eased progress is a cubic a t^3 + b t^2 + c t with p(1) = 1 and p'(1) = 0.
#include <QPropertyAnimation>

class QSpeedBasedAnimation : public QPropertyAnimation {
public:
    explicit QSpeedBasedAnimation(QObject* parent = nullptr);

    // speed in property units per second, duration in seconds.
    void Start(double from, double to, double speed, double duration);
    virtual double EasedProgress(double t) const;

    double m_dA = -2;
    double m_dB = 3;
    double m_dC = 0;

protected:
    QVariant interpolated(const QVariant& from, const QVariant& to, qreal progress) const override;
};
