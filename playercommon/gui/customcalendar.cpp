/*
 * Shows a calendar that scrolls over two real numbers: m_dYear picks the page across, one per
 * year, and m_dWeek the top row, counted from the week of 1 January. Days are Julian day numbers.
 * Releasing the mouse, the wheel and SetDays lead to ScrollTo, which animates both numbers or,
 * while hidden, sets them at once; dragging sets them directly. SetScroll also derives m_dMonth,
 * and painting fades years and months by their distance from the centre. A selection snaps to a
 * recorded day, so m_days has to be sorted and not empty.
 */
#include "gui/customcalendar.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kBlue = qRgb(32, 118, 204);
constexpr QRgb kGrey = qRgb(114, 120, 134);
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kOrange = qRgb(255, 102, 0);

// Rounds towards minus infinity for positive b, where plain division rounds towards zero:
// FloorDiv(-1, 7) is -1, not 0. Rows above a year's first week need this.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int Floor(double v) { return static_cast<int>(std::floor(v)); }

QColor WithAlpha(QColor colour, int alpha) {
    colour.setAlpha(std::clamp(alpha, 0, 255));
    return colour;
}

}  // namespace

// Maps a weight of 0 to 64, 0.5 to 160 and 1 to 255, so the faintest cells still show.
int CalendarAlpha(double weight) { return 64 + static_cast<int>(std::floor(191 * weight + 0.5)); }

QCustomCalendar::QCustomCalendar() {
    for (auto [animation, name] : {std::pair{&m_weekAnimation, "Week"}, std::pair{&m_yearAnimation, "Year"}}) {
        animation->setTargetObject(this);
        animation->setPropertyName(name);
    }
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    // One pixel more than the grid, for the closing border line of the last column and row.
    resize(kGridLeft + kGridWidth + 1, kGridTop + kGridHeight + 1);
    QFont face(QStringLiteral("Verdana"), 8);
    face.setStyleStrategy(QFont::PreferAntialias);
    setFont(face);
    LoadNames();
    // Given no runs, SetDays puts in one for today; NearestRecordedDay needs at least one.
    SetDays({}, 0);
}

void QCustomCalendar::LoadNames() {
    m_monthNames = QCoreApplication::translate("QCustomCalendar",
                                               "January|February|March|April|May|June|July|August|September|October|November|December")
                       .split(QLatin1Char('|'));
    m_dayNames = QCoreApplication::translate("QCustomCalendar", "Mon|Tue|Wed|Thu|Fri|Sat|Sun").split(QLatin1Char('|'));
    while (m_monthNames.size() < 12) m_monthNames << QString();
    while (m_dayNames.size() < 7) m_dayNames << QString();
}

// The Monday on or before 1 January, which may lie in the previous year: 1 January 2025 is a
// Wednesday, so the result is 30 December 2024. It is row 0, column 0 of the year's page.
int QCustomCalendar::FirstMonday(int year) {
    const QDate first(year, 1, 1);
    return static_cast<int>(first.toJulianDay()) - (first.dayOfWeek() - 1);
}

void QCustomCalendar::SetDays(const std::vector<DayRun>& runs, int day) {
    m_days = runs;
    if (m_days.empty()) m_days.push_back({static_cast<int>(QDate::currentDate().toJulianDay()), 0});
    // Two spare years go on either side: recordings of 2023 to 2025 list 2021 to 2027, and the
    // limits in FlingTo and CentreYear, two years in from the ends, give back the recorded ones.
    const int first = QDate::fromJulianDay(m_days.front().first).year() - 2;
    const int last = QDate::fromJulianDay(m_days.back().End()).year() + 2;
    m_years.clear();
    for (int year = first; year <= last; ++year) {
        // Year 0 does not exist in the calendar QDate counts in.
        const int y = year == 0 ? QDate::currentDate().year() : year;
        m_years.push_back({y, FirstMonday(y)});
    }
    // Forgets the old selection, so SelectDay emits DateSelected even if the day is the same as
    // before.
    m_nSelectedDay = 0;
    SelectDay(day, true);
}

int QCustomCalendar::NearestRecordedDay(int day) const {
    // Finds the first run that ends on or after the day. With runs 100 to 110 and 120 to 130, day
    // 114 gives 110, day 115 is halfway and gives 120, and day 125 lies in a run and stays.
    const auto it = std::find_if(m_days.begin(), m_days.end(), [day](const DayRun& run) { return run.End() >= day; });
    if (it == m_days.end()) return m_days.back().End();
    if (it == m_days.begin()) return std::max(day, it->first);
    const int e = std::prev(it)->End();
    const int f = it->first;
    return day - e < f - day ? e : std::max(day, f);
}

bool QCustomCalendar::IsRecorded(int day) const {
    return std::any_of(m_days.begin(), m_days.end(), [day](const DayRun& run) { return day >= run.first && day <= run.End(); });
}

void QCustomCalendar::SelectDay(int day, bool scroll) {
    const int nearest = NearestRecordedDay(day);
    if (nearest != m_nSelectedDay) {
        m_nSelectedDay = nearest;
        // A listener that calls DateChanged back during the signal is turned away, so the two
        // cannot call each other in circles.
        m_bSelecting = true;
        emit DateSelected(QDate::fromJulianDay(nearest));
        m_bSelecting = false;
        update();
    }
    // Runs even when the day did not change; a click relies on this to centre the selected month.
    if (scroll) {
        const QDate selected = QDate::fromJulianDay(m_nSelectedDay);
        ScrollTo(selected.year(), selected.month(), 0, 0);
    }
}

void QCustomCalendar::DateChanged(QDate& date) {
    if (m_bSelecting) return;
    SelectDay(static_cast<int>(date.toJulianDay()), true);
    // Corrects the caller's date to the day chosen, which may differ from the one asked for.
    date = QDate::fromJulianDay(m_nSelectedDay);
}

void QCustomCalendar::SetScroll(double year, double week) {
    m_dYear = year;
    m_dWeek = week;
    // Outside the listed years m_dMonth keeps its last value.
    if (FirstYear() <= year && year < LastYear()) m_dMonth = MonthAt(year, week);
    update();
}

// Gives the middle of the month in week rows. January 2025 covers rows 0 to 4, so its centre is
// 2.5. Between two years the centres of both are mixed by the fraction.
double QCustomCalendar::MonthCenter(double year, int month) const {
    auto centre = [month](int y) {
        const int monday = FirstMonday(y);
        const QDate firstDay(y, month, 1);
        const int first = static_cast<int>(firstDay.toJulianDay());
        const int last = first + firstDay.daysInMonth() - 1;
        const int rf = FloorDiv(first - monday, 7);
        const int rl = FloorDiv(last - monday, 7);
        return (rf + rl + 1) / 2.0;
    };
    const int y = Floor(year);
    const double t = year - y;
    const double c0 = centre(y);
    return t == 0 ? c0 : c0 + (centre(y + 1) - c0) * t;
}

double QCustomCalendar::MonthAt(double year, double week) const {
    const double middle = week + 3.5;
    for (int m = 1; m <= 11; ++m) {
        const double c = MonthCenter(year, m);
        const double d = MonthCenter(year, m + 1);
        if (middle < d) return std::clamp(m + (middle - c) / (d - c), 1.0, 12.0);
    }
    return 12;
}

void QCustomCalendar::ScrollTo(int year, int month, double speedX, double speedY) {
    // Puts the month's centre on the line MonthAt measures. The target can be negative: January
    // 2025 gives -1, one row above its first week.
    const double target = MonthCenter(year, month) - 3.5;
    if (isVisible()) {
        m_yearAnimation.Start(m_dYear, year, speedX, 1);
        m_weekAnimation.Start(m_dWeek, target, speedY, 1);
    } else {
        SetScroll(year, target);
    }
}

void QCustomCalendar::FlingTo(double year, double speedX, double week, double speedY) {
    // std::max keeps the upper limit from falling below the lower one, which std::clamp requires.
    const double clamped = std::clamp(year, FirstYear() + 2.0, std::max(FirstYear() + 2.0, LastYear() - 2.0));
    // Rounding to a whole month and year ends the scroll on one page with one month centred: month
    // 3.5 becomes 4.
    const int month = Floor(MonthAt(clamped, week) + 0.5);
    ScrollTo(Floor(clamped + 0.5), month, speedX, speedY);
}

// Returns the day under the point, or 0 for none; the day need not be recorded. left and top are
// rounded as in PaintDays, so the cell hit is the cell drawn.
int QCustomCalendar::HitTest(const QPoint& point) const {
    if (!QRect(kGridLeft, kGridTop, kGridWidth, kGridHeight).contains(point)) return 0;
    const int y = Floor(m_dYear);
    const int left = static_cast<int>(kGridLeft - (m_dYear - y) * kGridWidth);
    // left is at or before the grid's edge, so page is 0 for the current year and 1 for the part
    // of the next that has scrolled in.
    const int page = (point.x() - left) / kGridWidth;
    if (y < FirstYear() || y + page > LastYear()) return 0;
    const int weekRow = Floor(m_dWeek);
    const int top = static_cast<int>(kGridTop - (m_dWeek - weekRow) * kCellHeight);
    const int row = FloorDiv(point.y() - top, kCellHeight) + weekRow;
    const int column = (point.x() - left) / kCellWidth - 7 * page;
    const YearRow* pageRow = RowOf(y + page);
    return (pageRow ? pageRow->m_nMonday : FirstMonday(y + page)) + 7 * row + column;
}

const YearRow* QCustomCalendar::RowOf(int year) const {
    for (const YearRow& row : m_years)
        if (row.m_nYear == year) return &row;
    return nullptr;
}

void QCustomCalendar::mousePressEvent(QMouseEvent* event) {
    m_bDragging = true;
    m_ptLast = event->pos();
    m_weekAnimation.stop();
    m_yearAnimation.stop();
    // Selects without scrolling, or the grid would move away under the pointer; mouseReleaseEvent
    // scrolls.
    if (const int hit = HitTest(event->pos())) SelectDay(hit, false);
    m_tracker.Start(event->pos());
}

void QCustomCalendar::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->pos();
    if (m_bDragging) {
        const QPoint delta = pos - m_ptLast;
        // The content follows the pointer: dragging right by a grid width goes back one year,
        // dragging down by a cell goes back one week.
        SetScroll(m_dYear - delta.x() / double(kGridWidth), m_dWeek);
        SetScroll(m_dYear, m_dWeek - delta.y() / double(kCellHeight));
        m_tracker.AddPoint(pos);
    }
    const int hit = HitTest(pos);
    const int hover = hit != 0 && IsRecorded(hit) ? hit : 0;
    if (hover != m_nHoverDay) {
        m_nHoverDay = hover;
        update();
    }
    m_ptLast = pos;
}

void QCustomCalendar::mouseReleaseEvent(QMouseEvent*) {
    m_bDragging = false;
    if (m_tracker.Points().size() < 2) {
        SelectDay(m_nSelectedDay, true);
        return;
    }
    const QPointF velocity = m_tracker.Velocity();
    const double sy = std::clamp(-velocity.y() / kCellHeight, -kMaxRowSpeed, kMaxRowSpeed);
    const double sx = std::clamp(-velocity.x() / kGridWidth, -kMaxPageSpeed, kMaxPageSpeed);
    // The glide grows with the square of the speed and keeps its sign: a row speed of 30, if under
    // the cap, adds 900 / 150 = 6 rows.
    const double rows = std::copysign(sy * sy / 150, sy);
    const double pages = std::copysign(sx * sx / 17.1, sx);
    FlingTo(m_dYear + pages, sx, m_dWeek + rows, sy);
}

void QCustomCalendar::wheelEvent(QWheelEvent* event) {
    m_weekAnimation.stop();
    const bool later = event->angleDelta().y() > 0;
    // FlingTo turns the six rows into a whole month. With January 2025 centred the top row is -1;
    // six more put the line at 8.5, which is month 2.44 and rounds to February.
    FlingTo(m_dYear, 0, m_dWeek + (later ? 6 : -6), later ? kMaxRowSpeed : -kMaxRowSpeed);
    event->accept();
}

double QCustomCalendar::CentreYear() const {
    return std::clamp(m_dYear, FirstYear() + 2.0, std::max(FirstYear() + 2.0, LastYear() - 2.0));
}

// Measured from the clamped year, so the spare years get weight 0. At 2024.25, with both years
// recorded, 2024 gets 0.75 and 2025 gets 0.25.
double QCustomCalendar::YearWeight(int year) const { return 1 - std::min(1.0, std::abs(CentreYear() - year)); }

double QCustomCalendar::MonthWeight(int month) const { return 1 - std::min(1.0, std::abs(m_dMonth - month)); }

// Gives the month's top and bottom in pixels from the grid's top. A month that starts or ends
// within a week takes half that row, so neighbours meet: January 2025 ends at row 4.5, where
// February begins.
void QCustomCalendar::MonthBand(int year, int month, double& top, double& bottom) const {
    const int monday = FirstMonday(year);
    const QDate firstDay(year, month, 1);
    const QDate lastDay = firstDay.addDays(firstDay.daysInMonth() - 1);
    const int rf = FloorDiv(static_cast<int>(firstDay.toJulianDay()) - monday, 7);
    const int rl = FloorDiv(static_cast<int>(lastDay.toJulianDay()) - monday, 7);
    top = (rf + (firstDay.dayOfWeek() == 1 ? 0 : 0.5) - m_dWeek) * kCellHeight;
    bottom = (rl + 1 - (lastDay.dayOfWeek() == 7 ? 0 : 0.5) - m_dWeek) * kCellHeight;
}

void QCustomCalendar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    PaintYearStrip(painter);
    PaintWeekdayHeader(painter);
    PaintDays(painter);
    PaintMonthStrip(painter);
    PaintWeekNumbers(painter);
}

void QCustomCalendar::PaintYearStrip(QPainter& painter) {
    const int y = Floor(m_dYear);
    const int offset = static_cast<int>(kGridLeft - (m_dYear - y) * kGridWidth) - kGridLeft;
    std::vector<StripItem> items;
    // Two pages can show at once; the third item marks where the second ends, as PaintStrip draws
    // no text for the last item.
    for (int k = 0; k < 3; ++k)
        items.push_back({offset + k * kGridWidth, CalendarAlpha(YearWeight(y + k)), QString::number(y + k)});
    painter.save();
    painter.translate(kGridLeft, 0);
    const QRect band(0, 0, kGridWidth, kCellHeight);
    painter.setClipRect(band);
    PaintStrip(painter, band, items);
    painter.restore();
}

void QCustomCalendar::PaintWeekdayHeader(QPainter& painter) {
    const int y = Floor(m_dYear);
    const int h = Floor((m_dYear - y) * 7);
    const int left = static_cast<int>(kGridLeft - (m_dYear - y) * kGridWidth);
    const int top = kGridTop - kCellHeight - 5;
    painter.save();
    painter.setClipRect(QRect(kGridLeft, top, kGridWidth + 1, kCellHeight));
    // Eight columns cover a window of seven at any offset. At half a page h is 3, so columns 3 to
    // 6 belong to this year and 7 to 10 to the next.
    for (int i = h; i <= h + 7; ++i) {
        const int weekday = ((i % 7) + 7) % 7;
        PaintCell(painter, QRect(left + kCellWidth * i, top, kCellWidth, kCellHeight), weekday >= 5 ? kOrange : kWhite,
                  kBlack, CalendarAlpha(YearWeight(i > 6 ? y + 1 : y)), m_dayNames[weekday]);
    }
    painter.restore();
}

void QCustomCalendar::PaintDays(QPainter& painter) {
    const int y = Floor(m_dYear);
    const int h = Floor((m_dYear - y) * 7);
    const int left = static_cast<int>(kGridLeft - (m_dYear - y) * kGridWidth);
    const int weekRow = Floor(m_dWeek);
    const int top = static_cast<int>(kGridTop - (m_dWeek - weekRow) * kCellHeight);
    painter.save();
    painter.setClipRect(QRect(kGridLeft, kGridTop, kGridWidth + 1, kGridHeight + 1));
    for (int page = y; page <= y + 1; ++page) {
        const YearRow* row = RowOf(page);
        if (!row) continue;
        const int firstDay = row->m_nMonday + 7 * weekRow;
        // 56 days make eight rows, so the bottom stays filled while the top row is partly scrolled
        // out.
        for (int n = 0; n < 56; ++n) {
            const int column = n % 7;
            if (page == y && column < h) continue;
            if (page == y + 1 && column > h) continue;
            const QRect cell(column * kCellWidth + (page - y) * kGridWidth + left, (n / 7) * kCellHeight + top, kCellWidth,
                             kCellHeight);
            const int julianDay = firstDay + n;
            const QDate date = QDate::fromJulianDay(julianDay);
            PaintDay(painter, page, date.month(), column, date.day(), julianDay, cell);
        }
    }
    painter.restore();
}

void QCustomCalendar::PaintDay(QPainter& painter, int year, int month, int column, int day, int julianDay,
                               const QRect& rect) {
    QColor text(column >= 5 ? kOrange : kWhite);
    if (!IsRecorded(julianDay)) text = text.darker(200);
    const QColor background(julianDay == m_nHoverDay || julianDay == m_nSelectedDay ? kBlue : kBlack);
    // The year is that of the page, not of the date: 30 December 2024 on the 2025 page fades with
    // the weights of December and 2025.
    PaintCell(painter, rect, text, background, CalendarAlpha(MonthWeight(month) * YearWeight(year)), QString::number(day));
}

void QCustomCalendar::PaintMonthStrip(QPainter& painter) {
    const double centre = CentreYear();
    const int y = static_cast<int>(centre);
    const double t = centre - y;
    std::vector<StripItem> items;
    bool first = true;
    for (int m = 1; m <= 12; ++m) {
        double top0, bottom0, top1, bottom1;
        MonthBand(y, m, top0, bottom0);
        MonthBand(y + 1, m, top1, bottom1);
        const double top = top0 + (top1 - top0) * t;
        const double bottom = bottom0 + (bottom1 - bottom0) * t;
        if (top >= kGridHeight) break;
        if (bottom <= 0) continue;
        if (first) {
            // After the rotation below, x runs upwards from the grid's bottom, so later months
            // have smaller x and go to the front. The topmost visible month first adds an end mark
            // without text.
            items.insert(items.begin(), {static_cast<int>(kGridHeight - top), 0, QString()});
            first = false;
        }
        items.insert(items.begin(), {static_cast<int>(kGridHeight - bottom), CalendarAlpha(MonthWeight(m)), m_monthNames[m - 1]});
    }
    painter.save();
    painter.translate(0, kGridTop + kGridHeight);
    painter.rotate(-90);
    const QRect band(0, 0, kGridHeight, kCellWidth + 7);
    painter.setClipRect(band);
    PaintStrip(painter, band, items);
    painter.restore();
}

void QCustomCalendar::PaintWeekNumbers(QPainter& painter) {
    const double centre = CentreYear();
    const int y = static_cast<int>(centre);
    const double t = centre - y;
    const int weekRow = Floor(m_dWeek);
    const int top = static_cast<int>(kGridTop - (m_dWeek - weekRow) * kCellHeight);
    const int x = kGridLeft - kCellWidth - 5;
    auto rowAlpha = [this](int year, int row) {
        const int monday = FirstMonday(year) + 7 * row;
        const int monthOfMonday = QDate::fromJulianDay(monday).month();
        const int monthOfSunday = QDate::fromJulianDay(monday + 6).month();
        // A week shared by two months is as bright as the brighter of them.
        return std::max(CalendarAlpha(MonthWeight(monthOfMonday)), CalendarAlpha(MonthWeight(monthOfSunday)));
    };
    painter.save();
    painter.setClipRect(QRect(x, kGridTop, kCellWidth + 1, kGridHeight + 1));
    for (int k = 0; k < 8; ++k) {
        const int row = weekRow + k;
        const int alpha = static_cast<int>(rowAlpha(y, row) * (1 - t) + rowAlpha(y + 1, row) * t);
        // Row 0, the week with 1 January, is numbered 1.
        PaintCell(painter, QRect(x, top + k * kCellHeight, kCellWidth, kCellHeight), kWhite, kBlack, alpha,
                  QString::number(row + 1));
    }
    painter.restore();
}

void QCustomCalendar::PaintCell(QPainter& painter, const QRect& rect, const QColor& text, const QColor& background,
                                int alpha, const QString& label) {
    painter.setBrush(WithAlpha(background, alpha));
    painter.setPen(QColor(kGrey));
    // The outline reaches one pixel past the rectangle, so neighbouring cells share their borders
    // and the callers' clip rectangles are one pixel larger.
    painter.drawRect(rect);
    painter.setPen(WithAlpha(text, alpha));
    painter.drawText(rect, Qt::AlignCenter, label);
}

// Items must come in ascending x. Item k spans from its own x to that of the next, and the last
// one just closes the strip.
void QCustomCalendar::PaintStrip(QPainter& painter, const QRect& band, const std::vector<StripItem>& items) {
    const double from = items.empty() ? 0 : items.front().x;
    const double to = items.empty() ? band.width() : items.back().x;
    QLinearGradient gradient(from, 0, to, 0);
    const double length = to - from;
    // Gradient stops must lie within 0 to 1; a strip of zero length puts them at 0.
    auto at = [&](double x) { return length > 0 ? std::clamp((x - from) / length, 0.0, 1.0) : 0.0; };
    if (items.size() < 2) {
        gradient.setColorAt(0, WithAlpha(kBlue, 64));
        gradient.setColorAt(1, WithAlpha(kBlue, 64));
    }
    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        const StripItem& item = items[k];
        const StripItem& next = items[k + 1];
        // Two neighbours both take the lower of their alphas at their common border, so the
        // gradient has no jump there: 255 beside 160 meet at 160. The outer ends stay at 64.
        const int start = k == 0 ? 64 : std::min(items[k - 1].alpha, item.alpha);
        const int end = k + 2 == items.size() ? 64 : std::min(item.alpha, next.alpha);
        gradient.setColorAt(at(item.x), WithAlpha(kBlue, start));
        gradient.setColorAt(at((item.x + next.x) / 2.0), WithAlpha(kBlue, item.alpha));
        gradient.setColorAt(at(next.x), WithAlpha(kBlue, end));
    }
    painter.setBrush(gradient);
    painter.setPen(QColor(kGrey));
    // Shrunk by one, because the outline would otherwise fall outside the clip on the right and at
    // the bottom.
    painter.drawRect(band.adjusted(0, 0, -1, -1));
    const QRect inside = band.adjusted(1, 1, -1, -1);
    for (std::size_t k = 0; k + 1 < items.size(); ++k) {
        painter.setPen(WithAlpha(kWhite, items[k].alpha));
        const QRect text(items[k].x + 1, inside.top(), items[k + 1].x - items[k].x - 1, inside.height());
        painter.drawText(text, Qt::AlignCenter, items[k].text);
    }
}
