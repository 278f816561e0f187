#pragma once
// Small helpers of the draggable, skinned widgets: the speed of a drag for flinging, filling with a
// tiled picture, and keeping a rectangle inside bounds.
#include <cstdint>
#include <deque>
#include <memory>

#include <QImage>
#include <QPointF>
#include <QRectF>

#include "gui/filltiled.h"
#include "platform/threads/ticks.h"

class QPainter;

// Drag velocity from the last five samples.
class VelocityTracker {
public:
    explicit VelocityTracker(std::shared_ptr<linuxhost::Ticks> ticks = linuxhost::Ticks::System());

    void Start(const QPointF& p);
    void AddPoint(const QPointF& p);
    // Pixels per second; (0, 0) with fewer than two samples or no time between them.
    QPointF Velocity() const;

    const std::deque<QPointF>& Points() const { return m_points; }
    const std::deque<int>& Times() const { return m_times; }

private:
    static constexpr std::size_t kSamples = 5;
    std::shared_ptr<linuxhost::Ticks> m_ticks;
    uint32_t m_start = 0;
    std::deque<QPointF> m_points;
    std::deque<int> m_times;
};

// The rectangle moved by the smallest amount that brings it inside bounds; one larger than the
// bounds ends with its far side on theirs.
QRectF KeepRectInside(const QRectF& rect, const QRectF& bounds);
