/*
 * Converts between UTC instants and the hour names on disk, in both directions. Local time comes
 * from one of two sources: the zone of this machine, or a process-wide table of hours noted for an
 * archive recorded in another zone. NoteRecorderHour fills that table under the exclusive lock,
 * and the lookups read it under the shared lock. They try the table first and fall back to the
 * machine's zone when nothing noted is near enough, so hours must be noted before the names that
 * depend on them are asked for.
 */
#include "filesystem/index/hournames.h"

#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/catalogue/dir.h"
#include "platform/text/local_time.h"
#include "misc/time/epoch.h"

namespace SentaraFileSystem {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The double modulo keeps the two year digits from going negative: 2024 gives 24, and -1 gives 99
// rather than -1.
std::string KeyOfLocal(int day, int month, int year, int hour) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d", day, month, ((year % 100) + 100) % 100, hour);
    return text;
}

// An instant before 1970 becomes 0, because the result is unsigned and would otherwise wrap to a
// huge value. Fractions of a millisecond are cut off.
uint64_t UnixMsOfPtime(const boost::posix_time::ptime& t) {
    const boost::posix_time::ptime& epoch = halvikmisc::Epoch();
    const int64_t us = (t - epoch).total_microseconds();
    return us < 0 ? 0 : static_cast<uint64_t>(us / 1000);
}

int32_t HourNumberOfUnixMs(uint64_t unixMs) { return HourNumber(LocalTimeOf(unixMs)); }

constexpr int64_t kHourMs = 3600000;
// A noted offset stands for hours this far from it (wider than any zone offset, so a key read
// as UTC still finds its neighbours).
constexpr int64_t kNearbyMs = 36 * kHourMs;

// Rounds towards the past on both sides of 1970, where plain division would round towards zero.
// For -1 it computes -((1 + 3599999) / 3600000) = -1 hour, that is -3600000.
int64_t FloorToHour(int64_t ms) { return (ms >= 0 ? ms / kHourMs : -((-ms + kHourMs - 1) / kHourMs)) * kHourMs; }

std::string KeyOfCivilMs(int64_t civilMs) {
    const linuxhost::CivilTime civil = linuxhost::SecondsToCivil(FloorToHour(civilMs) / 1000);
    return KeyOfLocal(civil.day, civil.month, civil.year, civil.hour);
}

// Hours of an archive whose recorder was in another zone than this machine.
struct RecorderHours {
    // Guards both maps. It is not recursive, so a function that holds it calls OffsetNear directly
    // and not RecorderOffsetAt.
    std::shared_mutex lock;
    std::map<int64_t, std::string> byStart;  // UTC start -> hour key
    std::map<std::string, int64_t> byKey;    // hour key -> its first UTC start
};

// The table is built on first use and shared by the whole process, so hours noted for one archive
// affect the names computed for any other.
RecorderHours& Noted() {
    static RecorderHours hours;
    return hours;
}

// Wall clock minus UTC: key 01012412 noted with a start of 09:00 UTC gives 12:00 - 09:00 =
// 10800000 ms. Unreadable keys never enter the table, so the fallback, which would yield 0, is a
// formality.
int64_t OffsetOf(const std::pair<const int64_t, std::string>& noted) {
    return CivilMsOfKey(noted.second).value_or(noted.first) - noted.first;
}

// Caller holds the lock.
std::optional<int64_t> OffsetNear(const RecorderHours& hours, int64_t ms) {
    if (hours.byStart.empty()) return std::nullopt;
    // The first start strictly later than the instant, so the element before it is the last one at
    // or before the instant.
    const auto after = hours.byStart.upper_bound(ms);
    if (after != hours.byStart.begin()) {
        const auto before = std::prev(after);
        // Inside a noted hour its own offset wins even if the next start is closer. With starts at
        // 10:00 and 11:00, the instant 10:50 takes the offset of 10:00, which matters when the
        // clock changes between the two.
        if (ms < before->first + kHourMs) return OffsetOf(*before);
        // Outside a noted hour the nearer start decides, and a tie goes to the earlier one.
        if (after == hours.byStart.end() || ms - before->first <= after->first - ms)
            return ms - before->first <= kNearbyMs ? std::optional<int64_t>(OffsetOf(*before)) : std::nullopt;
    }
    // Reached when no start precedes the instant or the later one is strictly nearer. In both
    // cases the iterator is valid, since the map is not empty.
    return after->first - ms <= kNearbyMs ? std::optional<int64_t>(OffsetOf(*after)) : std::nullopt;
}

}  // namespace

// A key that cannot be read is ignored. Just the first eight characters are stored, so a longer
// name counts as its hour.
void NoteRecorderHour(const std::string& hourKey, uint64_t utcStartMs) {
    if (!CivilMsOfKey(hourKey)) return;
    RecorderHours& hours = Noted();
    std::unique_lock lock(hours.lock);
    const int64_t start = static_cast<int64_t>(utcStartMs);
    hours.byStart[start] = hourKey.substr(0, 8);
    auto [at, inserted] = hours.byKey.try_emplace(hourKey.substr(0, 8), start);
    // When clocks go back, one hour name covers two UTC hours. Keeping the smaller start makes the
    // key mean the first of them, whatever order they are noted in.
    if (!inserted && start < at->second) at->second = start;
}

std::optional<int64_t> RecorderOffsetAt(uint64_t unixMs) {
    RecorderHours& hours = Noted();
    std::shared_lock lock(hours.lock);
    return OffsetNear(hours, static_cast<int64_t>(unixMs));
}

// With a noted offset the time goes through the key text and back, so its fields agree with the
// folder name, including the year being read as 2000 plus two digits.
TSS HourNameTimeOf(uint64_t hourStartMs) {
    if (!RecorderOffsetAt(hourStartMs)) return LocalTimeOf(hourStartMs);
    const auto civil = CivilMsOfKey(HourKeyOfUnixMs(hourStartMs));
    if (!civil) return LocalTimeOf(hourStartMs);
    const linuxhost::CivilTime t = linuxhost::SecondsToCivil(*civil / 1000);
    TSS local;
    local.year = static_cast<int16_t>(t.year);
    local.month = static_cast<uint16_t>(t.month);
    local.day = static_cast<uint16_t>(t.day);
    local.hour = static_cast<uint16_t>(t.hour);
    return local;
}

namespace {

// The calendar hour a "DDMMYYHH" key names; nothing for a key that is not one.
std::optional<TSS> HourOfKey(const std::string& hourKey) {
    // Characters after the eighth are not looked at. 31122307 reads as 31 December 2023, 07 hours.
    if (hourKey.size() < 8) return std::nullopt;
    for (std::size_t i = 0; i < 8; ++i)
        if (!IsDigit(hourKey[i])) return std::nullopt;
    auto two = [&](std::size_t at) { return (hourKey[at] - '0') * 10 + (hourKey[at + 1] - '0'); };
    TSS local;
    local.day = static_cast<uint16_t>(two(0));
    local.month = static_cast<uint16_t>(two(2));
    local.year = static_cast<int16_t>(2000 + two(4));
    local.hour = static_cast<uint16_t>(two(6));
    // Eight digits can still name no real date, as 99999999 does, so the calendar check has the
    // last word.
    if (!CalendarTime::IsValid(local)) return std::nullopt;
    return local;
}

}  // namespace

// No zone takes part. 01010001 is 1 January 2000, 01:00, and gives 946688400000. As the year is at
// least 2000, a result is always positive.
std::optional<int64_t> CivilMsOfKey(const std::string& hourKey) {
    const auto local = HourOfKey(hourKey);
    if (!local) return std::nullopt;
    return linuxhost::CivilToSeconds(linuxhost::CivilTime{local->year, local->month, local->day, local->hour, 0, 0}) *
           1000;
}

// Checks the shape and not the date: 99-99-99 99 passes, and CivilMsOfKey is what refuses such a
// name.
bool IsHourFolderName(const std::string& name) {
    if (name.size() != 11) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 2 || i == 5) {
            if (c != '-') return false;
        } else if (i == 8) {
            if (c != ' ') return false;
        } else if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

// With exactly six characters the hour part is empty and the name ends in a space. Shorter keys
// throw here, before any substr call.
std::string HourFolderName(const std::string& hourKey) {
    if (hourKey.size() < 6) throw std::out_of_range("hour key shorter than six characters");
    return hourKey.substr(0, 2) + "-" + hourKey.substr(2, 2) + "-" + hourKey.substr(4, 2) + " " +
           hourKey.substr(6, 2);
}

// Turns a folder name back into its key: 01-01-24 12 becomes 01012412.
std::string RemoveDashesAndSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '-' && c != ' ') out.push_back(c);
    return out;
}

std::string HourKey(const boost::posix_time::ptime& utc, const std::string& logPrefix) {
    try {
        using Adjustor = boost::date_time::c_local_adjustor<boost::posix_time::ptime>;
        const boost::posix_time::ptime local = Adjustor::utc_to_local(utc);
        const auto date = local.date();
        return KeyOfLocal(date.day(), date.month(), date.year(), static_cast<int>(local.time_of_day().hours()));
    } catch (...) {
        CatalogueLog(LogLevel::Info, "%s UTC to local time conversion error. Probably index is broken",
                     logPrefix.c_str());
        return {};
    }
}

// Names the hour that starts inside the given UTC hour, while HourKeyOfUnixMs names the one that
// contains the instant. At an offset of +5:30 and 06:00 UTC this gives hour 12, the other hour 11.
std::string HourKeyOfEpochHour(int32_t epochHour, const std::string& logPrefix) {
    const boost::posix_time::ptime& epoch = halvikmisc::Epoch();
    const boost::posix_time::ptime start = epoch + boost::posix_time::hours(epochHour);
    {
        RecorderHours& hours = Noted();
        std::shared_lock lock(hours.lock);
        const int64_t startMs = int64_t{epochHour} * kHourMs;
        // A start noted anywhere in the UTC hour counts, not just one on the full hour: with an
        // offset of +5:30 starts lie at half past.
        const auto noted = hours.byStart.lower_bound(startMs);
        if (noted != hours.byStart.end() && noted->first < startMs + kHourMs) return noted->second;
        if (const auto offset = OffsetNear(hours, startMs)) {
            // The recorder's hour that starts inside this UTC hour, as below.
            const int64_t civil = startMs + *offset;
            // Rounds up to the next wall-clock hour unless already on one. 06:00 UTC at +5:30 is
            // 11:30, which floors to 11:00 and moves on to 12:00, the hour that starts at 06:30
            // UTC.
            return KeyOfCivilMs(civil == FloorToHour(civil) ? civil : FloorToHour(civil) + kHourMs);
        }
    }
    // Where the zone's offset is not whole hours a local hour starts inside this UTC hour: that
    // hour's folder is the one this epoch hour names (its start floored to the UTC hour).
    try {
        using Adjustor = boost::date_time::c_local_adjustor<boost::posix_time::ptime>;
        const boost::posix_time::time_duration ofDay = Adjustor::utc_to_local(start).time_of_day();
        const boost::posix_time::time_duration intoHour = ofDay - boost::posix_time::hours(ofDay.hours());
        // Moves to the UTC instant where the local hour begins: 30 minutes into the hour gives
        // start + 60 - 30 minutes.
        if (intoHour.total_seconds() != 0)
            return HourKey(start + boost::posix_time::hours(1) - intoHour, logPrefix);
    } catch (...) {
        // HourKey below reports the conversion failure.
    }
    return HourKey(start, logPrefix);
}

std::string HourKeyOfUnixMs(uint64_t unixMs) {
    if (const auto offset = RecorderOffsetAt(unixMs)) return KeyOfCivilMs(static_cast<int64_t>(unixMs) + *offset);
    const TSS local = LocalTimeOf(unixMs);
    if (CalendarTime::IsEmpty(local)) return {};
    return KeyOfLocal(local.day, local.month, local.year, local.hour);
}

// Tries the noted start of exactly this key, then the nearest noted offset, then the machine's
// zone. For a key of 12:00 and an offset of +3 hours the second step gives 09:00 UTC. A start that
// would fall before 1970 becomes 0.
uint64_t HourStartOfKey(const std::string& hourKey) {
    if (const auto civil = CivilMsOfKey(hourKey)) {
        RecorderHours& hours = Noted();
        std::shared_lock lock(hours.lock);
        const auto noted = hours.byKey.find(hourKey.substr(0, 8));
        if (noted != hours.byKey.end()) return static_cast<uint64_t>(noted->second);
        // A key read as UTC is within a zone offset of its start.
        if (const auto offset = OffsetNear(hours, *civil))
            return *civil > *offset ? static_cast<uint64_t>(*civil - *offset) : 0;
    }
    const auto local = HourOfKey(hourKey);
    return local ? UnixMsOfLocal(*local) : 0;
}

// Neighbouring hours differ by one across midnight too: hour 23 of day n is 24n + 23, and hour 0
// of the next day is 24n + 24.
int32_t HourNumber(const TSS& local) {
    return static_cast<int32_t>(CalendarTime::DayNumber(local)) * 24 + local.hour;
}

// An infinite or invalid first instant opens the window at 0, and such a last instant leaves it
// open at the top.
void HourWindow::SetTimeWindow(const boost::posix_time::ptime& first, const boost::posix_time::ptime& last) {
    m_firstHour = first.is_special() ? 0 : HourNumberOfUnixMs(UnixMsOfPtime(first));
    if (last.is_special()) {
        m_lastHour = 0x7FFFFFFF;
        return;
    }
    // The extra microsecond carries an end such as 11:59:59.999999 into hour 12, so that hour
    // counts as inside as well.
    m_lastHour = HourNumberOfUnixMs(UnixMsOfPtime(last + boost::posix_time::microseconds(1)));
}

}  // namespace SentaraFileSystem
