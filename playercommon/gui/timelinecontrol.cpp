/*
 * Draws a recording's intervals as bars on a line that scrolls beneath a fixed centre marker, and
 * turns mouse input into position signals. The shared state is m_dOffset, the pixel distance from
 * the start of the first interval to the marker; OffsetOf and TimeAt convert between it and time,
 * with gaps taking a width of their own instead of their real duration. Playback, dragging and
 * both animations all change it through SetOffset, which also pulls along the selection bound
 * being edited. A drag or click holds off SetPosition until the release picks a time or the
 * closing animation finishes. Painting reads this state and adds only to the label caches.
 */
#include "gui/timelinecontrol.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <sstream>
#include <tuple>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <QFontMetrics>
#include <QGraphicsProxyWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QWheelEvent>

#include "gui/custombutton.h"
#include "gui/filltiled.h"
#include "gui/skin.h"
#include "log/halviklogger.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timehelpers.h"

namespace {

// Coordinates far beyond any screen stay exact in a double and never overflow an integer.
constexpr double kPixelLimit = 4503599627370496.0;  // 2^52

// floor(v + 0.5), kept within what a double holds exactly.
double RoundPixels(double v) { return std::clamp(std::floor(v + 0.5), -kPixelLimit, kPixelLimit); }

// The years boost.date_time can show: 1400-01-01 up to the end of 9999.
constexpr int64_t kFirstShownMs = -17987443200000LL;
constexpr int64_t kLastShownMs = 253402300799999LL;

// glibc lacks most locales here; the classic one keeps the same time format.
std::locale TimeLocale(const QString& format) {
    std::locale base;
    try {
        // Throws when the environment names a locale that is not installed. Two locales are built
        // per control, hence the single log entry.
        base = std::locale("");
    } catch (const std::exception&) {
        static std::once_flag logged;
        std::call_once(logged,
                       [] { HALVIK_LOG_INFO("Time line labels use the C locale: the user's locale is not installed"); });
        base = std::locale::classic();
    }
    // The new locale owns the facet and deletes it with its last copy, so nothing here has to free
    // it.
    return std::locale(base, new boost::posix_time::wtime_facet(format.toStdWString().c_str()));
}

QImage LoadImage(const std::string& prefix, const QString& name) {
    return QImage(GetResourcesDir(GetAppDir()) +
                  QStringLiteral("%1_%2.png").arg(QString::fromStdString(prefix), name));
}

QFont LineFont(int points) {
    QFont font(QStringLiteral("Verdana"), points, 50, false);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Normally the converter's own list; a list out of order or overlapping is merged into order, and
// a negative length counts as none.
filters::Intervals Ordered(const filters::Intervals& list) {
    // Intervals that merely touch, one starting exactly where the previous ends, still count as
    // ordered. OffsetOf, TimeAt and GapImage walk the list front to back and depend on this order.
    bool ordered = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].length < 0 || (i > 0 && list[i].start < list[i - 1].End())) ordered = false;
    }
    if (ordered) return list;
    filters::Intervals merged;
    for (filters::Interval v : list) {
        v.length = std::max<int64_t>(v.length, 0);
        utils::TimeConverter::AddInterval(merged, v);
    }
    return merged;
}

}  // namespace

QTimeLineControl::QTimeLineControl(const TimeLineStyle& style, std::shared_ptr<linuxhost::Ticks> ticks)
    : m_style(style), m_tracker(ticks), m_ticks(std::move(ticks)) {
    if (!m_ticks) m_ticks = linuxhost::Ticks::System();
    const std::string& p = m_style.skinPrefix;
    m_back = LoadImage(p, QStringLiteral("VideoTimeLineBack"));
    m_centerMarker = LoadImage(p, QStringLiteral("VideoTimeLineCenterMarker"));
    m_delimiter = LoadImage(p, QStringLiteral("%1_%2").arg(QStringLiteral("VideoTimeLineBack"), QStringLiteral("Panel_Delimiter")));
    auto load = [&](const char* name) { return LoadImage(p, QString::fromLatin1(name)); };
    if (m_style.framed) {
        // Paired by index with BackgroundImageNames, so the order of these pointers has to follow
        // that array. The holes and marks below are tied to their name arrays in the same way.
        QImage* frame[] = {&m_frameLeft, &m_frameCenter, &m_frameRight, &m_shadowLeft, &m_shadowRight};
        for (std::size_t i = 0; i < BackgroundImageNames.size(); ++i) *frame[i] = load(BackgroundImageNames[i]);
    }
    m_bar = LoadImage(p, QStringLiteral("archiveVideoTimeLine"));
    QImage* holes[] = {&m_holeSec, &m_holeMin, &m_holeHour, &m_holeDay};
    for (std::size_t i = 0; i < HoleImageNames.size(); ++i) *holes[i] = load(HoleImageNames[i]);
    QImage* marks[] = {&m_tickSmall, &m_tickMedium, &m_tickBig};
    for (std::size_t i = 0; i < ScaleMarkImageNames.size(); ++i) *marks[i] = load(ScaleMarkImageNames[i]);
    m_selection = LoadImage(p, QStringLiteral("select_bar_blue"));

    m_durationFont = LineFont(11);
    m_boundFont = LineFont(10);
    m_tickFont = LineFont(7);
    m_tickLocale = TimeLocale(m_style.tickFormat);
    m_boundLocale = TimeLocale(m_style.boundFormat);
    // An empty converter stands in until intervals arrive, because ClampZoom and PaintDurations
    // use the pointer without a null check.
    m_pConverter = std::make_shared<utils::TimeConverter>();

    const QString prefix = QString::fromStdString(p);
    m_pRewindLeft = new QCustomButton(prefix + QStringLiteral("_rewind_left"), this, QString());
    connect(m_pRewindLeft, &QAbstractButton::pressed, this, &QTimeLineControl::goBegin);
    m_pRewindRight = new QCustomButton(prefix + QStringLiteral("_rewind_right"), this, QString());
    connect(m_pRewindRight, &QAbstractButton::pressed, this, &QTimeLineControl::goEnd);
    if (m_style.gapButtons) {
        m_pGapBack = new QCustomButton(QStringLiteral("holeBWD_btn"), this, QString());
        connect(m_pGapBack, &QAbstractButton::pressed, this, &QTimeLineControl::prevInterval);
        m_pGapForward = new QCustomButton(QStringLiteral("holeFWD_btn"), this, QString());
        connect(m_pGapForward, &QAbstractButton::pressed, this, &QTimeLineControl::nextInterval);
    }

    // paintEvent covers the whole widget itself, so Qt need not clear it first.
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumHeight(m_back.height());
    setMaximumHeight(m_back.height());

    m_moveAnimation.setTargetObject(this);
    // The animation finds its target by this string, so renaming the property means changing it
    // here too; the compiler does not notice a mismatch.
    m_moveAnimation.setPropertyName("moveAnimationPos");
    m_moveAnimation.setDuration(300);
    m_moveAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // Qt emits finished only when the animation reaches its end, not on stop(). An animation that
    // a press or a new target interrupts therefore selects no position.
    connect(&m_moveAnimation, &QAbstractAnimation::finished, this, &QTimeLineControl::moveAnimationFinished);
    m_zoomAnimation.setTargetObject(this);
    m_zoomAnimation.setPropertyName("zoomAnimationPos");
    m_zoomAnimation.setDuration(300);
    m_zoomAnimation.setEasingCurve(QEasingCurve::OutCubic);
    update();
}

QTimeLineControl::~QTimeLineControl() {
    // A proxy and the widget embedded in it are destroyed together, so the tie is cut first and
    // the proxy outlives this control.
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
    m_moveAnimation.stop();
    m_zoomAnimation.stop();
}

bool QTimeLineControl::HasIntervals() const {
    // Either list is enough, so this can be true while m_intervals is empty. That is why callers
    // that index m_intervals test it separately.
    return m_pConverter && (!m_pConverter->m_source.empty() || !m_pConverter->m_timeline.empty());
}

// The old intervals go first, so a null converter leaves an empty line. The zoom returns to 1, or
// to the nearest value ClampZoom allows; the offset stays until the next SetPosition.
void QTimeLineControl::SetIntervals(std::shared_ptr<utils::TimeConverter> converter) {
    static_cast<ITimeLineControl*>(this)->ClearIntervals();
    if (!converter) return;
    m_pConverter = std::move(converter);
    m_tickLabels.clear();
    m_boundLabels.clear();
    m_intervals = Ordered(m_pConverter->m_source);
    if (HasIntervals()) {
        m_nBeginTime = m_intervals.empty() ? 0 : m_intervals.front().start;
        m_nEndTime = m_intervals.empty() ? 0 : m_intervals.back().End();
        m_dZoom = ClampZoom(1.0);
    }
    update();
}

void QTimeLineControl::ClearIntervals() {
    // Label texts depend on the converter's time zone, so they must not outlive the converter they
    // were made with.
    m_tickLabels.clear();
    m_boundLabels.clear();
    m_pConverter = std::make_shared<utils::TimeConverter>();
    m_intervals.clear();
    m_nBeginTime = 0;
    m_nEndTime = 0;
    update();
}

void QTimeLineControl::SetPosition(int64_t time) {
    // While the user drags, and during the animation after the release, playback positions are
    // ignored; otherwise they would pull the line away from the pointer.
    if (HasIntervals() && !m_bDragging) SetOffset(OffsetOf(time));
}

void QTimeLineControl::SetSelectionMode(ECutSelectionMode mode) { m_eSelectionMode = mode; }

void QTimeLineControl::SetSelectionStart(int64_t time) {
    if (time == m_nSelectionStart) return;
    m_nSelectionStart = time;
    update();
}

void QTimeLineControl::SetSelectionEnd(int64_t time) {
    if (time == m_nSelectionEnd) return;
    m_nSelectionEnd = time;
    update();
}

void QTimeLineControl::ClearSelection() {
    m_nSelectionStart = 0;
    m_nSelectionEnd = 0;
    update();
}

// Without a frame this is the whole widget. With one, 115 pixels are kept free on each side and
// the side images reach into them: a width of 1000 and a 10 pixel left image give x = 105 and
// width 790. A narrow widget can yield a width of zero or less, which TimeAt and ClampZoom check
// for.
QRectF QTimeLineControl::LineRect() const {
    const QRectF r(rect());
    if (!m_style.framed) return r;
    const int wL = m_frameLeft.width();
    const int e = (height() - m_frameCenter.height()) / 2;
    return QRectF(std::trunc(r.x() + 115 - wL), std::trunc(r.y() + e), std::trunc(2.0 * wL + (r.width() - 115 - 115)),
                  std::trunc(r.height() - e - e));
}

const char* QTimeLineControl::GapImageName(int64_t gapMs) {
    // The limits are inclusive: a gap of exactly 60000 ms still gets the first image, 60001 ms the
    // second. GapImage uses the same limits and has to stay in step.
    if (gapMs <= 60000) return HoleImageNames[0];
    if (gapMs <= 3600000) return HoleImageNames[1];
    if (gapMs <= 86400000) return HoleImageNames[2];
    return HoleImageNames[3];
}

const QImage& QTimeLineControl::GapImage(std::size_t i) const {
    static const QImage none;
    // The last interval has no gap after it and gets a null image.
    if (i + 1 >= m_intervals.size()) return none;
    int64_t gap = 0;
    // Intervals at the two ends of the 64-bit range lie a day and more apart.
    if (__builtin_sub_overflow(m_intervals[i + 1].start, m_intervals[i].End(), &gap)) return m_holeDay;
    if (gap <= 60000) return m_holeSec;
    if (gap <= 3600000) return m_holeMin;
    if (gap <= 86400000) return m_holeHour;
    return m_holeDay;
}

double QTimeLineControl::BarWidth(std::size_t i) const {
    // Painting adds this rounded width and the gap width separately, while OffsetOf and TimeAt
    // round their sum. The two agree as long as the gap width is a whole number of pixels.
    return RoundPixels(static_cast<double>(m_intervals[i].length) * PixelsPerMs());
}

// Adds up the full bars and gaps before the time, then the part of its own bar. With intervals
// 0-1000 and 5000-6000, 0.1 pixels per ms and a 20 pixel gap, 5500 gives 120 + 50 = 170. A time
// inside the gap, such as 3000, is clamped to the end of the bar before it and gives 100; times
// before the first start give 0.
double QTimeLineControl::OffsetOf(int64_t time) const {
    const std::size_t n = m_intervals.size();
    double x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const filters::Interval& v = m_intervals[i];
        if (i + 1 < n && time >= m_intervals[i + 1].start) {
            x += RoundPixels(GapWidth(i) + static_cast<double>(v.length) * PixelsPerMs());
            continue;
        }
        x += RoundPixels(static_cast<double>(std::clamp(time, v.start, v.End()) - v.start) * PixelsPerMs());
        break;
    }
    return x;
}

// The inverse of OffsetOf, with the same rounding per interval so that both agree on where a bar
// begins. In the example there, 170 loses 120 for the first bar and gap, and 50 / 0.1 + 5000 gives
// 5500. A pixel over the gap, such as 110, gives the end of the bar before it, 1000.
int64_t QTimeLineControl::TimeAt(double x) const {
    const std::size_t n = m_intervals.size();
    if (n == 0) return 0;
    // Not laid out yet: no scale to divide by.
    if (LineRect().width() <= 0 || PixelsPerMs() <= 0) return m_nBeginTime;
    std::size_t i = 0;
    for (; i + 1 < n; ++i) {
        const double g = RoundPixels(GapWidth(i) + static_cast<double>(m_intervals[i].length) * PixelsPerMs());
        if (x < g) break;
        x -= g;
    }
    const filters::Interval& v = m_intervals[i];
    const double r = std::trunc(x / PixelsPerMs() + static_cast<double>(v.start));
    // Compared as doubles first, since casting a double beyond the 64-bit range is undefined. The
    // final clamp catches large times that a double can only hold rounded.
    if (r < static_cast<double>(v.start)) return v.start;
    if (r > static_cast<double>(v.End())) return v.End();
    return std::clamp(static_cast<int64_t>(r), v.start, v.End());
}

// The upper bound spreads 3000 ms over the line, the lower fits the whole converted timeline into
// it. With w = 900 and m_dScale = 0.01 the upper bound is 30; a timeline of 60000 ms makes the
// lower one 1.5, so a zoom of 1 becomes 1.5. Timelines shorter than 3000 ms have both bounds at
// the upper value. Before layout the current zoom is returned unchanged.
double QTimeLineControl::ClampZoom(double zoom) const {
    const double w = LineRect().width();
    if (w <= 0) return m_dZoom;
    const filters::Intervals& line = m_pConverter->m_timeline;
    const double span = line.empty() ? 0.0 : static_cast<double>(line.back().End() - line.front().start);
    const double high = w / (m_dScale * 3000);
    // A list out of order gives no span: both bounds are then the upper one.
    const double low = span > 0 ? std::min(high, w / (span * m_dScale)) : high;
    return zoom < low ? low : std::min(high, zoom);
}

void QTimeLineControl::SetOffset(double x) {
    // An unchanged offset also leaves the selection alone, and no repaint is requested.
    if (x == m_dOffset) return;
    m_dOffset = x;
    if (m_eSelectionMode != CUT_SELECTION_NONE) {
        const int64_t t = TimeAt(x);
        int64_t from = m_eSelectionMode == CUT_SELECTION_START ? t : m_nSelectionStart;
        int64_t to = m_eSelectionMode == CUT_SELECTION_START ? m_nSelectionEnd : t;
        // The moving bound has crossed the other one, so the two swap roles. Moving the start to
        // 700 with the end at 500 switches the mode to the end, reports 500 as the bound that
        // stayed, and leaves the selection at 500-700. Listeners are called before the new bounds
        // are stored.
        if (to < from) {
            const bool wasStart = m_eSelectionMode == CUT_SELECTION_START;
            const ECutSelectionMode mode = wasStart ? CUT_SELECTION_END : CUT_SELECTION_START;
            const int64_t stayed = wasStart ? m_nSelectionEnd : m_nSelectionStart;
            static_cast<ITimeLineControl*>(this)->SetSelectionMode(mode);
            m_sigSelectionMoved(mode, stayed);
            std::swap(from, to);
        }
        static_cast<ITimeLineControl*>(this)->SetSelectionStart(from);
        static_cast<ITimeLineControl*>(this)->SetSelectionEnd(to);
    }
    update();
}

void QTimeLineControl::AnimateTo(double x) {
    const double lo = OffsetOf(m_nBeginTime);
    const double hi = OffsetOf(m_nEndTime);
    m_moveAnimation.stop();
    m_moveAnimation.setStartValue(m_dOffset);
    // Targets outside the recording are pulled back to its ends, which is also what returns a line
    // dragged too far.
    m_moveAnimation.setEndValue(x < lo ? lo : (x > hi ? hi : x));
    m_moveAnimation.start();
}

void QTimeLineControl::setMoveAnimationPos(double x) {
    // The preview goes out before the offset changes, and TimeAt has already clamped the time into
    // an interval.
    const int64_t t = TimeAt(x);
    if (m_nBeginTime <= t && t <= m_nEndTime) m_sigPositionPreview(t);
    SetOffset(x);
}

void QTimeLineControl::setZoomAnimationPos(double zoom) {
    if (!(zoom > 0)) return;  // a zoom of 0 would put every time on one pixel
    // Read before the zoom changes, because the same offset means another time at another scale.
    // Setting the offset from it afterwards keeps the time under the marker in place.
    const int64_t t = TimeAt(m_dOffset);
    m_dZoom = zoom;
    SetOffset(OffsetOf(t));
    // SetOffset skips the repaint when the offset happens to stay the same, as at the very start
    // of the line, yet the bars have changed width.
    update();
}

void QTimeLineControl::moveAnimationFinished() {
    // Only now may playback move the line again after a click or fling.
    m_bDragging = false;
    m_sigPositionSelected(TimeAt(m_dOffset));
}

// Selects the end of the interval at the current time or, when the position is already on that
// end, the end of the next one. With intervals 0-1000 and 5000-6000 and k = 0, a time of 1000
// leads to 6000. It only emits the signal; the line itself is not moved here.
void QTimeLineControl::nextInterval() {
    if (!HasIntervals() || m_intervals.empty()) return;
    const int64_t t = TimeAt(m_dOffset);
    const auto n = static_cast<int64_t>(m_intervals.size());
    const auto k = static_cast<int64_t>(utils::TimeConverter::FindInterval(t, m_intervals));
    for (int64_t i = k; i <= k + 1; ++i) {
        // The clamp keeps k + 1 inside the list at the last interval; the test against t then
        // fails and nothing is emitted.
        const int64_t e = m_intervals[static_cast<std::size_t>(std::clamp<int64_t>(i, 0, n - 1))].End();
        if (t < e) {
            m_sigPositionSelected(e);
            return;
        }
    }
}

void QTimeLineControl::prevInterval() {
    if (!HasIntervals() || m_intervals.empty()) return;
    const int64_t t = TimeAt(m_dOffset);
    const auto n = static_cast<int64_t>(m_intervals.size());
    const auto k = static_cast<int64_t>(utils::TimeConverter::FindInterval(t, m_intervals));
    // The mirror of nextInterval, using starts: on the start of an interval it steps to the start
    // of the one before, otherwise to the start of its own. At the very first start nothing is
    // emitted.
    for (int64_t i = k; i >= k - 1; --i) {
        const int64_t s = m_intervals[static_cast<std::size_t>(std::clamp<int64_t>(i, 0, n - 1))].start;
        if (s < t) {
            m_sigPositionSelected(s);
            return;
        }
    }
}

void QTimeLineControl::goBegin() { AnimateTo(OffsetOf(m_nBeginTime)); }

void QTimeLineControl::goEnd() { AnimateTo(OffsetOf(m_nEndTime)); }

QString QTimeLineControl::FormatTime(int64_t time, const std::locale& locale, const QFont& font, QSizeF* size) const {
    QString text;
    // Beyond the calendar boost can write the label stays empty rather than wrong.
    if (time >= kFirstShownMs && time <= kLastShownMs) {
        try {
            const boost::posix_time::ptime utc = utils::FromMilliseconds(time);
            // Stays in UTC if the conversion below throws.
            boost::posix_time::ptime local = utc;
            try {
                local = utils::UtcToLocal(utc, m_pConverter ? m_pConverter->m_nTimeZone : 0);
            } catch (const std::exception&) {
                // The C library's local time starts in 1970; earlier times show in UTC.
            }
            std::wostringstream stream;
            stream.imbue(locale);
            stream << local;
            text = QString::fromStdWString(stream.str());
        } catch (const std::exception&) {
            text.clear();
        }
    }
    if (size) *size = QSizeF(QFontMetrics(font).size(Qt::TextSingleLine, text));
    return text;
}

// Splits into hours, minutes and seconds by whole division, dropping the milliseconds: 3725000 ms
// gives 1 hour, 62 - 60 = 2 minutes and 3725 - 3720 = 5 seconds, so 01:02:05. Hours are not
// wrapped into days and may take more than two digits.
QString QTimeLineControl::FormatDuration(int64_t ms, QSizeF* size) const {
    const int64_t hours = ms / 3600000;
    const int64_t minutes = ms / 60000 - hours * 60;
    const int64_t seconds = ms / 1000 - (ms / 60000) * 60;
    const QString text = QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(hours),
                                           static_cast<long long>(minutes), static_cast<long long>(seconds));
    if (size) *size = QSizeF(QFontMetrics(m_durationFont).size(Qt::TextSingleLine, text));
    return text;
}

// The reference points into the hash, so it holds only until the next call, which may insert or
// clear. Callers copy the pair or finish with it before asking for another label. Ticks and bounds
// need separate caches because the same time is formatted differently in each.
const std::pair<QString, QSizeF>& QTimeLineControl::Label(int64_t time, bool tick) {
    QHash<int64_t, std::pair<QString, QSizeF>>& cache = tick ? m_tickLabels : m_boundLabels;
    auto it = cache.find(time);
    if (it != cache.end()) return *it;
    // A bound on memory; the labels in view come back at the next paint.
    if (cache.size() > 4096) cache.clear();
    std::pair<QString, QSizeF> label;
    label.first = FormatTime(time, tick ? m_tickLocale : m_boundLocale, tick ? m_tickFont : m_boundFont, &label.second);
    return *cache.insert(time, std::move(label));
}

void QTimeLineControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF line = LineRect();
    // Source mode replaces the pixels, alpha included, instead of blending with whatever the
    // buffer held.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    FillTiled(painter, QRectF(rect()), m_back);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_style.framed) {
        const int wL = m_frameLeft.width();
        FillTiled(painter, QRectF(line.x() + wL, line.y(), line.width() - 2 * wL, line.height()), m_frameCenter);
        painter.drawImage(QPointF(line.x(), line.y()), m_frameLeft);
        painter.drawImage(QPointF(line.x() + line.width() - wL, line.y()), m_frameRight);
    }
    PaintIntervals(painter, line);
    if (m_style.framed) {
        painter.drawImage(QPointF(line.x(), line.y()), m_shadowLeft);
        painter.drawImage(QPointF(line.x() + line.width() - m_shadowRight.width(), line.y()), m_shadowRight);
    }
    painter.drawImage(QPointF((width() - m_centerMarker.width()) / 2, line.y()), m_centerMarker);
    if (m_style.durations) PaintDurations(painter);
    if (HasIntervals() && !m_selection.isNull() && m_nSelectionStart < m_nSelectionEnd) {
        // The screen position of offset 0: with the line at 0, 800 wide and an offset of 300 it is
        // 100, which puts offset 300 on the marker at 400. PaintIntervals starts from the same
        // formula.
        const double x0 = line.x() - m_dOffset + line.width() * 0.5;
        const double a = OffsetOf(m_nSelectionStart);
        const double b = OffsetOf(m_nSelectionEnd);
        const QRectF range(x0 + a, line.y(), b - a, m_selection.height());
        // Cut to the visible line, so a long selection at high zoom does not tile far outside the
        // widget.
        if (!(range.x() > line.right() || range.right() < line.x())) FillTiled(painter, range & line, m_selection);
    }
    if (!m_delimiter.isNull()) painter.drawImage(QPointF(0, 0), m_delimiter);
}

void QTimeLineControl::PaintIntervals(QPainter& painter, const QRectF& line) {
    if (m_style.framed) {
        const int a = static_cast<int>((line.height() - m_holeSec.height()) * 0.5);
        painter.setClipRect(QRectF(line.x() + 5, line.y() + a, line.width() - 10, line.height() - 2 * a), Qt::ReplaceClip);
    }
    const std::size_t n = m_intervals.size();
    const double barY = line.y() + (line.height() - m_bar.height()) * 0.5 + m_style.barOffset;
    const double barH = m_bar.height();
    const double gapTop = line.y() + m_style.barOffset + (line.height() - m_holeSec.height()) * 0.5;
    double bandTop = static_cast<int>(barY);
    double bandH = static_cast<int>(barH);
    // Bound labels normally sit inside the bar. When the gap image is taller than the bar they
    // move into the strip between the bar's bottom and the line's bottom.
    if (m_holeSec.height() > m_bar.height()) {
        bandTop = static_cast<int>(barY + barH);
        bandH = line.bottom() - bandTop;
    }
    double x = line.x() - m_dOffset + line.width() * 0.5;
    // Bars to the left are skipped but still counted into x; the loop ends at the first bar beyond
    // the right edge.
    for (std::size_t i = 0; i < n && x <= line.right(); ++i) {
        const filters::Interval& v = m_intervals[i];
        const double w = BarWidth(i);
        const bool last = i + 1 == n;
        // Widened by the gap image, because that image can still be in view when its bar has
        // already scrolled out on the left.
        if (QRectF(x, barY, w + m_holeDay.width(), barH).intersects(line)) {
            const QRectF bar(x, barY, w, barH);
            FillTiled(painter, bar & line, m_bar);
            // A tick shows only strictly inside its bar.
            if (w > 0) PaintTicks(painter, i, bar, line);
            QRectF startLabel, endLabel;
            QString startText, endText;
            QSizeF size;
            // A bar without width shows no label (it must be wider than its end label).
            const bool labels = w > 0;
            // Only bounds next to a gap are labelled, so the first interval has no start label and
            // the last no end label.
            if (i > 0 && labels) {
                std::tie(startText, size) = Label(v.start, false);
                startLabel = QRectF(x + 4, bandTop + (bandH - size.height()) * 0.5, size.width(), size.height());
            }
            if (!last) {
                const QImage& gap = GapImage(i);
                const QPointF at(x + w, gapTop);
                if (line.intersects(QRectF(at, QSizeF(gap.size())))) painter.drawImage(at, gap);
            }
            if (!last && labels) {
                std::tie(endText, size) = Label(v.End(), false);
                endLabel = QRectF(x + w - size.width() - 4, bandTop + (bandH - size.height()) * 0.5, size.width(),
                                  size.height());
            }
            // Each label gets 4 pixels of space towards the other, and if they then touch, neither
            // is drawn. A missing label has no height, so it never counts as touching.
            const QRectF a = startLabel.adjusted(0, 0, 4, 0);
            const QRectF b = endLabel.adjusted(-4, 0, 0, 0);
            if (!a.intersects(b) && w > endLabel.width()) {
                // PaintTicks has left its smaller font in the painter. Its pen colour is kept and
                // used for these labels too.
                painter.setFont(m_boundFont);
                if (!startText.isEmpty() && line.intersects(startLabel) && w > startLabel.width())
                    painter.drawText(startLabel, startText, QTextOption(Qt::AlignCenter));
                if (!endText.isEmpty() && line.intersects(endLabel) && w > endLabel.width())
                    painter.drawText(endLabel, endText, QTextOption(Qt::AlignCenter));
            }
        }
        if (!last) x += w + GapWidth(i);
    }
    // The shadows, marker and durations painted next may lie outside the framed clip.
    painter.setClipRect(QRectF(rect()), Qt::ReplaceClip);
}

void QTimeLineControl::PaintTicks(QPainter& painter, std::size_t i, const QRectF& bar, const QRectF& line) {
    const filters::Interval& v = m_intervals[i];
    painter.setPen(m_style.tickLabelColor);
    painter.setFont(m_tickFont);
    // Bounded so that the cast holds whatever the zoom.
    auto step = static_cast<int64_t>(std::min(std::max(1000.0 / m_dZoom, 1000.0), 4e18));
    // Whole seconds only, and at least one: a zoom of 0.3 gives 3333 ms, cut to 3000; any zoom
    // from 1 up gives 1000.
    step -= step % 1000;
    const double mainSpacing = static_cast<double>(step) * PixelsPerMs();
    const double subStep = mainSpacing / 10;
    // The next whole second after the start, counted on the calendar also before 1970.
    const int64_t intoSecond = ((v.start % 1000) + 1000) % 1000;
    // A start of 12345 leads to 13000, and -1500 to -1000. A start already on a whole second moves
    // on to the next one, since a mark at the bar's edge would not be drawn.
    const int64_t first = v.start + (1000 - intoSecond);
    double x = static_cast<double>(first - v.start) * PixelsPerMs() + bar.x();
    int64_t d = 0;
    // Jumps over main ticks left of the widget instead of looping through them. With x = -250 and
    // a spacing of 100, two are skipped, leaving x = -50 and d at two steps.
    if (x < 0) {
        const double skipped = std::floor(std::fabs(x) / mainSpacing);
        x += skipped * mainSpacing;
        d = static_cast<int64_t>(std::min(skipped * static_cast<double>(step), 4e18));
    }
    auto insideBar = [&](const QPointF& p) { return line.contains(p) && bar.x() < p.x() && p.x() < bar.x() + bar.width(); };
    QRectF previous;
    for (int64_t n = 0;; ++n) {
        // Computed from n each time instead of adding up the spacing, so rounding errors do not
        // grow along a long bar.
        const double X = x + static_cast<double>(n) * mainSpacing;
        const QPointF mainPoint(X - m_tickBig.width() * 0.5, line.y() + (line.height() - m_tickBig.height()) * 0.5);
        const bool mainDrawn = insideBar(mainPoint);
        if (mainDrawn) painter.drawImage(mainPoint, m_tickBig);
        // Medium marks stand at each tenth of the spacing, with a small one half a tenth before
        // each. The tenth medium mark falls on the next main tick, whose big mark is painted over
        // it.
        for (int j = 1; j <= 10; ++j) {
            const QPointF p(X + j * subStep - m_tickMedium.width() * 0.5,
                            line.y() + (line.height() - m_tickMedium.height()) * 0.5);
            const QPointF q(p.x() - subStep * 0.5, p.y());
            if (insideBar(q)) painter.drawImage(q, m_tickSmall);
            if (insideBar(p)) painter.drawImage(p, m_tickMedium);
        }
        if (mainDrawn) {
            const auto& [text, size] = Label(first + d, true);
            const QRectF label(X - size.width() * 0.5, line.y() + (bar.y() - line.y() - size.height()) * 0.5,
                               size.width(), size.height());
            if (label.x() > line.right()) break;
            if (label.intersects(line)) {
                const QRectF grown = label.adjusted(-4, 0, 4, 0);
                // Only a label clear of the last accepted one is considered. An accepted label
                // still reserves its space when it sticks out of the bar and is not drawn.
                if (!grown.intersects(previous)) {
                    if (bar.x() <= label.x() && label.right() < bar.right())
                        painter.drawText(label, text, QTextOption(Qt::AlignCenter));
                    previous = grown;
                }
            }
        } else if (mainPoint.x() > line.right()) {
            break;
        }
        d += step;
        // The first tick lies after the start, so once d reaches the length the tick is past the
        // end of the bar.
        if (d >= v.length) break;
    }
}

void QTimeLineControl::PaintDurations(QPainter& painter) {
    int64_t elapsed = 0, total = 0;
    if (HasIntervals()) {
        // Converted from recording time to the timeline without the real gaps, so the right-hand
        // figure is what remains to be played: 65 s into 100 s shows 00:01:05 and 00:00:35.
        elapsed = utils::TimeConverter::Convert(TimeAt(m_dOffset), m_pConverter->m_source, m_pConverter->m_timeline, 1);
        if (!m_pConverter->m_timeline.empty()) total = m_pConverter->m_timeline.back().End();
    }
    QSizeF left, right;
    const QString leftText = FormatDuration(elapsed, &left);
    const QString rightText = FormatDuration(total - elapsed, &right);
    painter.setPen(QColor(173, 173, 173, 255));
    painter.setFont(m_durationFont);
    const int y = static_cast<int>(height() - left.height() - 2);
    painter.drawText(QRectF(4, y, left.width(), left.height()), leftText, QTextOption(Qt::AlignCenter));
    painter.drawText(QRectF(width() - 4 - right.width(), y, right.width(), right.height()), rightText,
                     QTextOption(Qt::AlignCenter));
}

void QTimeLineControl::mousePressEvent(QMouseEvent* event) {
    const QRectF line = LineRect();
    m_bPressInLine = line.contains(event->pos());
    if (m_bPressInLine) {
        // Catches a line that is still gliding; the position it was heading for is not reported.
        m_moveAnimation.stop();
        m_bDragging = true;
        m_pressPoint = (QPointF(event->pos()) - line.topLeft()).toPoint();
        m_dPressOffset = m_dOffset;
        m_tracker.Start(event->pos());
    }
    event->accept();
}

void QTimeLineControl::mouseMoveEvent(QMouseEvent* event) {
    if (m_bDragging && m_bPressInLine) {
        // Moving the pointer right lowers the offset, so the content follows the hand. It is
        // measured from the press instead of the last event, so no error builds up, and it may run
        // past the ends until the release.
        const double x = static_cast<double>(m_pressPoint.x() + static_cast<int>(LineRect().left()) - event->pos().x()) +
                         m_dPressOffset;
        const int64_t t = TimeAt(x);
        if (m_nBeginTime <= t && t <= m_nEndTime) m_sigPositionPreview(t);
        SetOffset(x);
        m_lastMove = m_ticks->NowMs();
        m_tracker.AddPoint(event->pos());
    }
    QWidget::mouseMoveEvent(event);
}

void QTimeLineControl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A press outside the line started nothing; an earlier drag's press point must not count.
    if (!m_bPressInLine) return;
    m_bPressInLine = false;
    const QRectF line = LineRect();
    const int rx = event->pos().x() - static_cast<int>(line.left());
    // Released in the column of the press counts as a click, whatever the vertical movement. The
    // clicked point glides to the centre: at 500 on an 800 pixel line with offset 1000 the target
    // is 1100.
    if (rx == m_pressPoint.x()) {
        AnimateTo(rx + m_dOffset - line.width() * 0.5);
        return;
    }
    const int64_t t = TimeAt(m_dOffset);
    // No move seen at all counts as a pause.
    const bool paused = !m_lastMove || static_cast<int>(m_ticks->NowMs() - *m_lastMove) >= m_nFlingPause;
    // A drag held still before the release selects its time at once. At either end it takes the
    // animation below instead, since the offset may lie beyond the recording and has to come back.
    if (paused && m_nBeginTime < t && t < m_nEndTime) {
        m_bDragging = false;
        m_sigPositionSelected(t);
        return;
    }
    // Half the tracked velocity is used as the distance to glide, negated because the offset runs
    // against the pointer. m_bDragging stays set until moveAnimationFinished.
    AnimateTo(m_dOffset - m_tracker.Velocity().x() * 0.5);
}

void QTimeLineControl::wheelEvent(QWheelEvent* event) {
    if (m_bDragging) return;
    if (LineRect().contains(event->position())) {
        // Each step doubles or halves the zoom reached so far, so turning the wheel during a zoom
        // animation continues from its current value.
        const double target = ClampZoom(event->angleDelta().y() > 0 ? m_dZoom * 2 : m_dZoom * 0.5);
        m_zoomAnimation.stop();
        m_zoomAnimation.setStartValue(m_dZoom);
        m_zoomAnimation.setEndValue(target);
        m_zoomAnimation.start();
    }
    QWidget::wheelEvent(event);
}

void QTimeLineControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The gap buttons exist only when the style asks for them; the rewind buttons are created in
    // every case and follow the ends of the line.
    if (m_pGapBack && m_pGapForward) {
        m_pGapBack->move(5, (m_back.height() - m_pGapBack->height()) / 2);
        m_pGapForward->move(width() - m_pGapForward->width() - 5, (m_back.height() - m_pGapForward->height()) / 2);
    }
    const QRectF line = LineRect();
    m_pRewindLeft->move(static_cast<int>(line.x()), static_cast<int>(line.y()));
    m_pRewindRight->move(static_cast<int>(line.x() + line.width() - m_pRewindRight->width()), static_cast<int>(line.y()));
}
