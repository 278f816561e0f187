#pragma once
// The calendar button of the export page: a checkable skinned button that opens the calendar as
// a popup above itself in the controls' scene, and a time display the players controller drives
// like the archive time line. It marks the recorded days in the calendar, writes the shown time
// into its fields, and reports the time the user types or picks, in UTC milliseconds.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QGraphicsProxyWidget>
#include <QList>
#include <QPointer>

#include "gui/custombutton.h"
#include "gui/customcalendar.h"
#include "gui/timeedit/customedit.h"
#include "player/src/panels/itimelinecontrol.h"

class QGraphicsScene;

Q_DECLARE_INTERFACE(IButton, "IButton")
Q_DECLARE_INTERFACE(ITimeLineControl, "ITimeLineControl")

// The day runs of recorded intervals (Unix milliseconds), by local calendar dates.
std::vector<DayRun> DayRunsOf(const std::vector<std::pair<int64_t, int64_t>>& intervals);

class QTimeSelector : public QCustomButton, public ITimeLineControl {
    Q_OBJECT
    Q_INTERFACES(ITimeLineControl IButton)

public:
    static constexpr int kIdleTicksToClose = 10;

    // name: the skin name, "Calendar_btn" when empty; no fields: the selector makes its own.
    QTimeSelector(QGraphicsScene* scene, QWidget* parent, const QString& name, const QList<time_edit::QCustomEdit*>& fields);
    ~QTimeSelector() override;

    void SetIntervals(std::shared_ptr<utils::TimeConverter> converter) override;
    void ClearIntervals() override;
    void SetPosition(int64_t time) override;
    void SetSelectionMode(ECutSelectionMode mode) override;
    void SetSelectionStart(int64_t time) override;
    void SetSelectionEnd(int64_t time) override;
    void ClearSelection() override;

    void CloseCalendar();
    void PlaceCalendar();
    bool IsCalendarVisible() const;

    QCustomCalendar* Calendar() const { return m_pCalendar; }
    QGraphicsProxyWidget* CalendarProxy() const { return m_pProxy; }
    const QList<time_edit::QCustomEdit*>& Edits() const { return m_edits; }
    int64_t Time() const { return m_nTime; }
    int TimeZone() const { return m_nTimeZone; }
    int IdleTicks() const { return m_nIdleTicks; }

signals:
    void OnFocus();

public slots:
    void DateTimeChanged(QDateTime& time);

protected:
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void nextCheckState() override;

private:
    bool PopupHovered() const;

    // Without a scene the calendar is a window of its own, owned here; in a scene its proxy owns it.
    std::unique_ptr<QCustomCalendar> m_ownCalendar;
    QPointer<QCustomCalendar> m_pCalendar;
    QPointer<QGraphicsProxyWidget> m_pProxy;
    QList<time_edit::QCustomEdit*> m_edits;
    QPointer<QGraphicsScene> m_pScene;
    int64_t m_nTime = 0;
    int m_nTimeZone = 0;
    bool m_bUpdating = false;
    int m_nPopupTimer = 0;
    int m_nIdleTicks = 0;
};
