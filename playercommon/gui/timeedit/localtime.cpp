#include "gui/timeedit/localtime.h"

#include "platform/text/local_time.h"

namespace time_edit {
namespace {

int64_t WallClockToUtcMs(const QDate& date, const QTime& time) {
    linuxhost::CivilTime civil;
    civil.year = date.year();
    civil.month = date.month();
    civil.day = date.day();
    civil.hour = time.hour();
    civil.minute = time.minute();
    civil.second = time.second();
    return linuxhost::LocalToUtcSeconds(civil) * 1000 + time.msec();
}

}  // namespace

int64_t ToUtcMilliseconds(const QDateTime& time) {
    // Qt knows the instant of every valid value; only a wall-clock time in a skipped hour is not.
    if (time.isValid() || time.timeSpec() != Qt::LocalTime) return time.toMSecsSinceEpoch();
    return WallClockToUtcMs(time.date(), time.time());
}

QDateTime LocalDateTime(const QDate& date, const QTime& time) {
    if (!date.isValid() || !time.isValid()) return QDateTime(date, time, Qt::LocalTime);
    return QDateTime::fromMSecsSinceEpoch(WallClockToUtcMs(date, time), Qt::LocalTime);
}

}  // namespace time_edit
