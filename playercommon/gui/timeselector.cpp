/*
 * Turns recorded intervals into runs of calendar days, and joins a checkable button, a popup
 * calendar and date fields into one time display. Positions from outside come in through
 * SetPosition and are written to the fields and the calendar; edits come back through
 * DateTimeChanged, which passes them on as UTC time. m_bUpdating keeps the two directions apart,
 * so a position written here is not reported as the user's choice. While the popup is open, a
 * timer counts how long the mouse has been away and closes it.
 */
#include "gui/timeselector.h"

#include <algorithm>

#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QTimerEvent>

#include "gui/timeedit/localtime.h"
#include "player/src/video/timeconverter.h"

namespace {

// A Julian day number counts whole days, so neighbouring dates differ by 1 even across the end of
// a month or year.
int LocalDay(int64_t ms) { return static_cast<int>(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date().toJulianDay()); }

}  // namespace

std::vector<DayRun> DayRunsOf(const std::vector<std::pair<int64_t, int64_t>>& intervals) {
    std::vector<DayRun> runs;
    if (intervals.empty()) return runs;
    auto store = [&runs](int first, int last) {
        // Keeps runs apart even when the intervals come unsorted.
        const int previousEnd = runs.empty() ? 0 : runs.back().End();
        const int from = std::max(first, previousEnd);
        runs.push_back({from, std::max(last, previousEnd) - from});
    };
    int first = LocalDay(intervals.front().first);
    int last = LocalDay(intervals.front().first + intervals.front().second);
    for (std::size_t i = 1; i < intervals.size(); ++i) {
        const int f = LocalDay(intervals[i].first);
        const int l = LocalDay(intervals[i].first + intervals[i].second);
        // Touching days join one run: with days 10 to 12 open, day 13 is not past 12 + 1 and the
        // run becomes {10, 3}, while day 15 closes it and starts another. A single day is stored
        // with 0 as its second value.
        if (f > last + 1) {
            store(first, last);
            first = f;
            last = l;
        } else {
            first = std::min(first, f);
            last = std::max(last, l);
        }
    }
    store(first, last);
    return runs;
}

QTimeSelector::QTimeSelector(QGraphicsScene* scene, QWidget* parent, const QString& name,
                             const QList<time_edit::QCustomEdit*>& fields)
    : QCustomButton(name.isEmpty() ? QStringLiteral("Calendar_btn") : name, parent), m_pScene(scene) {
    setCheckable(true);
    auto calendar = std::make_unique<QCustomCalendar>();
    calendar->hide();
    // Only watches the popup and turns null when the scene deletes it first, hence the checks in
    // the other methods.
    m_pCalendar = calendar.get();
    if (scene) {
        m_pProxy = scene->addWidget(calendar.release());
        m_pProxy->setZValue(1);
    } else {
        m_ownCalendar = std::move(calendar);
    }
    m_edits = fields;
    if (m_edits.isEmpty()) {
        auto* field = new time_edit::QCustomEdit(this, time_edit::EditStyle());
        field->resize(field->FittingSize());
        field->move(30, 1);
        const QSize size(field->width() + 50, minimumHeight());
        setMinimumSize(size);
        setMaximumSize(size);
        resize(size);
        m_edits.append(field);
    }
    for (time_edit::QCustomEdit* field : m_edits) {
        connect(field, SIGNAL(DateTimeChanged(QDateTime&)), this, SLOT(DateTimeChanged(QDateTime&)));
        connect(m_pCalendar, SIGNAL(DateSelected(QDate)), field, SLOT(SetDate(QDate)));
    }
    setFocusPolicy(Qt::StrongFocus);
}

QTimeSelector::~QTimeSelector() {
    if (m_nPopupTimer != 0) killTimer(m_nPopupTimer);
    // The scene keeps the popup; it must not call into fields that go with this selector.
    if (m_pCalendar) {
        m_pCalendar->hide();
        m_pCalendar->disconnect(this);
        for (time_edit::QCustomEdit* field : m_edits) m_pCalendar->disconnect(field);
    }
}

void QTimeSelector::SetIntervals(std::shared_ptr<utils::TimeConverter> converter) {
    m_nTimeZone = converter ? converter->m_nTimeZone : 0;
    m_bUpdating = true;
    std::vector<std::pair<int64_t, int64_t>> intervals;
    if (converter)
        for (const auto& interval : converter->m_source) intervals.emplace_back(interval.start, interval.length);
    const std::vector<DayRun> runs = DayRunsOf(intervals);
    // Without a converter the runs are empty, and the calendar gets an empty list with start day
    // 0.
    if (m_pCalendar) m_pCalendar->SetDays(runs, runs.empty() ? 0 : runs.front().first);
    m_bUpdating = false;
}

// The marked days stay until the next SetIntervals; a cut selection has no display here.
void QTimeSelector::ClearIntervals() {}
void QTimeSelector::SetSelectionMode(ECutSelectionMode) {}
void QTimeSelector::SetSelectionStart(int64_t) {}
void QTimeSelector::SetSelectionEnd(int64_t) {}
void QTimeSelector::ClearSelection() {}

// While the mouse is over the popup the position is dropped whole, m_nTime included; a later call
// brings the display up to date.
void QTimeSelector::SetPosition(int64_t time) {
    // The user is working in the calendar.
    if (PopupHovered()) return;
    m_bUpdating = true;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time, Qt::UTC).toLocalTime();
    // A field under edit keeps what the user has typed so far.
    for (time_edit::QCustomEdit* field : m_edits)
        if (!field->IsEditing()) field->SetDateTime(local, m_nTimeZone);
    if (m_pCalendar) m_pCalendar->SelectDay(static_cast<int>(local.date().toJulianDay()), true);
    m_nTime = time;
    m_bUpdating = false;
}

void QTimeSelector::DateTimeChanged(QDateTime& time) {
    if (m_bUpdating) return;
    m_nTime = time_edit::ToUtcMilliseconds(time);
    QDate day = time.date();
    if (m_pCalendar) m_pCalendar->DateChanged(day);
    m_sigPositionSelected(m_nTime);
}

bool QTimeSelector::PopupHovered() const {
    if (!m_pCalendar || !m_pCalendar->isVisible()) return false;
    return m_pCalendar->underMouse() || (m_pProxy && m_pProxy->isUnderMouse());
}

bool QTimeSelector::IsCalendarVisible() const { return m_pCalendar && m_pCalendar->isVisible(); }

void QTimeSelector::CloseCalendar() {
    if (m_pCalendar) m_pCalendar->hide();
    if (m_nPopupTimer != 0) killTimer(m_nPopupTimer);
    m_nPopupTimer = 0;
    // setChecked does not go through nextCheckState, so closing from there does not recurse.
    setChecked(false);
}

void QTimeSelector::PlaceCalendar() {
    if (!m_pCalendar) return;
    QPoint at;
    // Adds up the offsets through all parents, since the popup is not a child of this button.
    for (const QWidget* widget = this; widget; widget = widget->parentWidget()) at += widget->pos();
    const int popupWidth = m_pCalendar->width();
    int x = at.x();
    // A popup that would pass the right edge of the scene is aligned with the button's right edge
    // instead: a button at 700, 100 wide, with a popup of 250 in a scene of 900 gives 700 + 100 -
    // 250 = 550.
    if (m_pScene && m_pScene->width() < x + popupWidth) x += width() - popupWidth;
    const QPoint place(x, at.y() - m_pCalendar->height());
    if (m_pProxy)
        m_pProxy->setPos(place);
    else
        m_pCalendar->move(place);
}

void QTimeSelector::nextCheckState() {
    QCustomButton::nextCheckState();
    if (!isChecked()) {
        CloseCalendar();
        return;
    }
    // The scene, and the popup with it, may be gone before the button.
    if (!m_pCalendar) {
        setChecked(false);
        return;
    }
    PlaceCalendar();
    m_pCalendar->show();
    m_nIdleTicks = 0;
    if (m_nPopupTimer != 0) killTimer(m_nPopupTimer);
    // At 100 ms a tick, kIdleTicksToClose ticks make about one second.
    m_nPopupTimer = startTimer(100, Qt::CoarseTimer);
}

void QTimeSelector::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_nPopupTimer || m_nPopupTimer == 0) {
        QCustomButton::timerEvent(event);
        return;
    }
    // One tick with the mouse over the button or popup restarts the count, so only an unbroken
    // absence closes it.
    if (PopupHovered() || underMouse() || m_bHovered) {
        m_nIdleTicks = 0;
    } else if (++m_nIdleTicks >= kIdleTicksToClose) {
        CloseCalendar();
    }
}

void QTimeSelector::focusInEvent(QFocusEvent* event) {
    QCustomButton::focusInEvent(event);
    emit OnFocus();
}

void QTimeSelector::moveEvent(QMoveEvent* event) {
    if (IsCalendarVisible()) PlaceCalendar();
    QCustomButton::moveEvent(event);
}
