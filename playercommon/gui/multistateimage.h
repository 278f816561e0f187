#pragma once
// The pictures of a skinned button for its states (normal, pressed, hover), in one or two groups
// (plain and checked), cross-faded when the state changes.
#include <array>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPropertyAnimation>
#include <QRectF>
#include <QString>

#include "gui/skin.h"

class QPainter;

class MultiStateImage : public QObject {
    Q_OBJECT
    Q_PROPERTY(double opacity READ GetOpacity WRITE SetOpacity)

public:
    enum State : int { kNone = -1, kNormal = 0, kPressed = 1, kHover = 2 };
    using Group = std::array<ImageSet, 3>;

    MultiStateImage();

    // Appends the group "<name>_normal", "<name>_pressed", "<name>_hover".
    void AddStates(const QString& name);
    // level: the overall opacity, 1.0 enabled, 0.3 disabled.
    void SetState(int state, double level, bool animate);
    void Render(QPainter& painter, const QRectF& rect);

    double GetOpacity() const { return m_dProgress; }
    void SetOpacity(double progress);

    QList<Group> m_groups;
    double m_dProgress = 1.0;
    QPropertyAnimation m_animation;
    QImage m_imgFrom;
    QImage m_imgTo;
    int m_nState = kNormal;
    int m_nPrevState = kNone;
    // The owner chooses the group and fires OnUpdate when it changes it.
    int m_nGroup = 0;
    double m_dLevel = 1.0;
    double m_dPrevLevel = 1.0;

signals:
    void OnUpdate();

private:
    const ImageSet& SetOf(int state) const;
    static void RenderSet(QImage& image, const QSize& size, const ImageSet& set, double weight);
};
