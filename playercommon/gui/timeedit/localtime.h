#pragma once
// Local date-times by the machine's zone rules, one instant for every wall-clock time: a time the
// zone skips (clocks turned forward) counts with the offset in force before the change, a time it
// repeats (clocks turned back) as the later instant, standard time.
#include <cstdint>

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace time_edit {

int64_t ToUtcMilliseconds(const QDateTime& time);
QDateTime LocalDateTime(const QDate& date, const QTime& time);

}  // namespace time_edit
