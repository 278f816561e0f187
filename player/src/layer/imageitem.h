#pragma once
// A snapshot of a channel tile that the user drags onto the export panel; a drop there shrinks it
// into the panel and hands the channel on, a drop anywhere else discards it.
#include <QGraphicsObject>
#include <QImage>
#include <QPropertyAnimation>

class QControlsGuiLayer;

class QImageItem : public QGraphicsObject {
    Q_OBJECT
    Q_PROPERTY(double AnimationPhase READ AnimationPhase WRITE SetAnimationPhase)

public:
    QImageItem(const QImage& picture, int channel, QControlsGuiLayer* layer);
    ~QImageItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    double AnimationPhase() const { return m_dPhase; }
    void SetAnimationPhase(double phase);
    int Channel() const { return m_nChannel; }
    QPropertyAnimation& Animation() { return m_animation; }

public slots:
    void animationFinished();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    int m_nWidth;
    int m_nHeight;
    QImage m_picture;
    int m_nChannel;
    QControlsGuiLayer* m_pLayer;
    double m_dStartX = 0.0;
    double m_dStartY = 0.0;
    double m_dPhase = 0.0;
    QPropertyAnimation m_animation;
    double m_dVx = 0.0;
    double m_dVy = 0.0;
    double m_dEndPhase = 0.5;
};
