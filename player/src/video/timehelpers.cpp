/*
 * Converts times by way of boost's ptime, counted from the project's epoch value, and formats them
 * as text. Local time comes from one helper that uses the system's zone rules, shared by
 * UtcToLocal and FormatTime.
 */
#include "player/src/video/timehelpers.h"

#include <locale>
#include <sstream>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "player/src/video/playerutils.h"
#include "misc/time/epoch.h"

namespace utils {

namespace {

// The C library's local time rules are applied to the given moment, so daylight saving follows the
// date converted, not today's.
boost::posix_time::ptime UtcToSystemLocal(const boost::posix_time::ptime& time) {
    using Adjustor = boost::date_time::c_local_adjustor<boost::posix_time::ptime>;
    return Adjustor::utc_to_local(time);
}

}  // namespace

// Division truncates towards zero: 1999 microseconds give 1, and -1999 give -1.
int64_t ToMilliseconds(const boost::posix_time::ptime& time) { return (time - halvikmisc::Epoch()).total_microseconds() / 1000; }

boost::posix_time::ptime FromMilliseconds(int64_t ms) { return halvikmisc::Epoch() + boost::posix_time::microseconds(ms * 1000); }

boost::posix_time::ptime ToPtime(const QDateTime& time) {
    const QDate date = time.date();
    const QTime clock = time.time();
    const boost::gregorian::date day(static_cast<unsigned short>(date.year()), static_cast<unsigned short>(date.month()),
                                     static_cast<unsigned short>(date.day()));
    return boost::posix_time::ptime(day) +
           boost::posix_time::seconds(clock.hour() * 3600 + clock.minute() * 60 + clock.second()) +
           boost::posix_time::microseconds(static_cast<int64_t>(clock.msec()) * 1000);
}

QDateTime ToQDateTime(const boost::posix_time::ptime& time, Qt::TimeSpec spec) {
    // Must come first, since a special value has no calendar fields to read.
    if (time.is_special()) return QDateTime();
    const boost::gregorian::date day = time.date();
    const boost::posix_time::time_duration of = time.time_of_day();
    const QDate date(day.year(), day.month(), day.day());
    // Scales ticks to milliseconds whatever the clock's resolution: at a million ticks per second,
    // 123456 gives 123.
    const QTime clock(static_cast<int>(of.hours()), static_cast<int>(of.minutes()), static_cast<int>(of.seconds()),
                      static_cast<int>(of.fractional_seconds() * 1000 / boost::posix_time::time_duration::ticks_per_second()));
    return QDateTime(date, clock, spec);
}

boost::posix_time::ptime UtcToLocal(const boost::posix_time::ptime& time, int32_t offset) {
    // 0 selects the system's zone; it does not mean an offset of zero.
    if (offset == 0) return UtcToSystemLocal(time);
    return time + boost::posix_time::seconds(offset);
}

std::string FormatTime(int64_t ms, bool local) {
    // Built once; the facet belongs to the locale from then on.
    static const std::locale format(std::locale::classic(), new boost::posix_time::time_facet("%d-%m-%yT%H:%M:%S"));
    boost::posix_time::ptime time = FromMilliseconds(ms);
    // Shifted before formatting, because the facet prints the fields as they stand and knows no
    // zone.
    if (local) time = UtcToSystemLocal(time);
    std::ostringstream text;
    text.imbue(format);
    text << time;
    return text.str();
}

std::wstring FormatTimeW(int64_t ms) { return ToWide(FormatTime(ms, true), 0); }

}  // namespace utils
