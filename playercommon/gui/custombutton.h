#pragma once
// The skinned push button of the on-screen controls: it draws itself only from skin images, one
// image set per state, a second group for the checked look, a fade between states and a shape mask.
// Also the loader of the four state image sets that widgets drawing their own buttons use.
#include <QPoint>
#include <QPushButton>
#include <QString>

#include "gui/multistateimage.h"
#include "gui/skin.h"

class IButton {
public:
    virtual ~IButton() = default;
    virtual void Hover() = 0;
    virtual void Leave() = 0;
    virtual void Press() = 0;
};

class QCustomButton : public QPushButton, public IButton {
    Q_OBJECT

public:
    QCustomButton(const QString& name, QWidget* parent, const QString& secondName = QString());

    void Hover() override;
    void Leave() override;
    void Press() override;

    // 0 normal, 1 pressed, 2 hover.
    int State() const;
    double Opacity() const { return isEnabled() ? 1.0 : 0.3; }

    MultiStateImage m_images;
    bool m_bHasCheckedGroup;
    QPoint m_pressPoint{0, 0};
    bool m_bHovered = false;
    bool m_bFade = false;

signals:
    void Hovered();
    void Leaved();
    void Dragged(QPoint delta);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Update();
};

struct StateImageSets {
    ImageSet normal;
    ImageSet pressed;
    ImageSet hover;
    ImageSet mask;
};

// "<name>_normal", "_pressed", "_hover", "_mask"; an empty name gives four empty sets.
StateImageSets LoadStateImageSets(const QString& name);
