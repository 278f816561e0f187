/*
 * Cross-fades between the pictures of a button's states. SetState records the old and new state
 * with their levels and runs an animation on the opacity property, which writes through SetOpacity
 * and fires OnUpdate so that the owner can repaint. Render then mixes both sides by the progress
 * reached, where 1.0 means the new state alone.
 */
#include "gui/multistateimage.h"

#include <QEasingCurve>
#include <QPainter>

MultiStateImage::MultiStateImage() : m_animation(this, "opacity") {
    m_animation.setDuration(400);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
}

void MultiStateImage::AddStates(const QString& name) {
    Group group;
    const char* states[] = {"normal", "pressed", "hover"};
    for (int i = 0; i < 3; ++i) LoadImageSet(group[i], QStringLiteral("%1_%2").arg(name, QLatin1String(states[i])));
    m_groups.append(group);
}

void MultiStateImage::SetOpacity(double progress) {
    if (progress == m_dProgress) return;
    m_dProgress = progress;
    emit OnUpdate();
}

void MultiStateImage::SetState(int state, double level, bool animate) {
    if (state == m_nState && level == m_dLevel) return;
    m_nPrevState = m_nState;
    m_nState = state;
    m_dPrevLevel = m_dLevel;
    m_dLevel = level;
    m_animation.stop();
    if (animate) {
        // An interrupted fade goes on from where it stood, seen from the new side.
        m_animation.setStartValue(1.0 - m_dProgress);
        m_animation.setEndValue(1.0);
        m_animation.start();
    } else {
        SetOpacity(1.0);
    }
    // Needed even after SetOpacity(1.0), which stays silent when the progress already is 1.0.
    emit OnUpdate();
}

const ImageSet& MultiStateImage::SetOf(int state) const {
    static const ImageSet empty;
    if (m_nGroup < 0 || m_nGroup >= m_groups.size() || state < 0 || state > 2) return empty;
    return m_groups[m_nGroup][state];
}

// Source mode with an opacity stores the pixels already scaled by weight, ready to be added up.
// The null check stops a painter from opening on an image that could not be allocated.
void MultiStateImage::RenderSet(QImage& image, const QSize& size, const ImageSet& set, double weight) {
    if (image.size() != size) image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (image.isNull()) return;
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(weight);
    DrawImageSet(set, painter, QRectF(QPointF(0, 0), QSizeF(size)));
}

void MultiStateImage::Render(QPainter& painter, const QRectF& rect) {
    const double p = m_dProgress;
    const double c = (1 - p) * m_dPrevLevel + p * m_dLevel;
    // Halfway from level 1.0 to 0.3, c is 0.65 and two differing states weigh 0.325 each. The
    // weights add up to c, so the button does not dim in mid-fade.
    const double wp = (1 - p) * c;
    const bool both = !(m_nPrevState == kNone || wp == 0 || m_nPrevState == m_nState);
    const double wc = both ? p * c : c;
    const bool currentCounts = m_nState != kNone && wc != 0;
    const bool translucent = !qFuzzyCompare(c, 1.0);

    if (!both && !translucent) {
        DrawImageSet(SetOf(m_nState), painter, rect);
        return;
    }
    if (both && !currentCounts && !translucent) {
        DrawImageSet(SetOf(m_nPrevState), painter, rect);
        return;
    }
    const QSize size = rect.size().toSize();
    if (size.isEmpty()) return;
    RenderSet(m_imgFrom, size, both ? SetOf(m_nPrevState) : SetOf(m_nState), both ? wp : wc);
    if (both && currentCounts) {
        RenderSet(m_imgTo, size, SetOf(m_nState), wc);
        QPainter plus(&m_imgFrom);
        // Plus adds the premultiplied pixels; drawing one over the other would let the background
        // shine through where both are opaque.
        plus.setCompositionMode(QPainter::CompositionMode_Plus);
        plus.drawImage(0, 0, m_imgTo);
    }
    painter.drawImage(rect.topLeft(), m_imgFrom);
}
