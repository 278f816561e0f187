/*
 * Keeps a short window of timed drag positions and derives a speed from it, and shifts rectangles
 * back into bounds.
 */
#include "gui/dragpaint.h"

#include <algorithm>


VelocityTracker::VelocityTracker(std::shared_ptr<linuxhost::Ticks> ticks) : m_ticks(std::move(ticks)) {
    if (!m_ticks) m_ticks = linuxhost::Ticks::System();
    m_start = m_ticks->NowMs();
}

// Empties the old samples, so a new drag does not inherit the speed of the last one.
void VelocityTracker::Start(const QPointF& p) {
    m_start = m_ticks->NowMs();
    m_points.clear();
    m_times.clear();
    AddPoint(p);
}

void VelocityTracker::AddPoint(const QPointF& p) {
    m_points.push_back(p);
    // Unsigned difference: right across the wrap of the tick count.
    m_times.push_back(static_cast<int>(m_ticks->NowMs() - m_start));
    if (m_points.size() > kSamples) {
        m_points.pop_front();
        m_times.pop_front();
    }
}

// Averages from the oldest kept sample to the newest: 30 pixels in 60 ms give 500 per second.
QPointF VelocityTracker::Velocity() const {
    if (m_times.size() < 2 || m_times.front() == m_times.back()) return QPointF(0, 0);
    return (m_points.back() - m_points.front()) / static_cast<double>(m_times.back() - m_times.front()) * 1000.0;
}

// The far side is corrected last and so wins. In bounds 0 to 100, a 10 wide rectangle at 95 moves
// by -5, one at -5 by 5.
QRectF KeepRectInside(const QRectF& rect, const QRectF& bounds) {
    double dx = std::max(bounds.x() - rect.x(), 0.0);
    double dy = std::max(bounds.y() - rect.y(), 0.0);
    dx = std::min(dx, (bounds.x() + bounds.width()) - (rect.x() + rect.width()));
    dy = std::min(dy, (bounds.y() + bounds.height()) - (rect.y() + rect.height()));
    return rect.translated(dx, dy);
}
