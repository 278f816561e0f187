#pragma once
// Names of an hour on disk: the hour folder "dd-mm-yy HH" and the hour key "ddmmyyHH" (local time),
// the hour number of the hour window (ordinal local day x 24 + local hour), and the window itself.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "misc/time/tss.h"

namespace SentaraFileSystem {

// True when the whole name is "NN-NN-NN NN" (digits).
bool IsHourFolderName(const std::string& name);
// key[0..2) "-" key[2..4) "-" key[4..6) " " key[6..8); throws std::out_of_range below six characters.
std::string HourFolderName(const std::string& hourKey);
std::string RemoveDashesAndSpaces(const std::string& text);

// Hour key of a UTC instant: "%d%m%y%H" of its local time. Empty (and an information line with
// the log prefix) when the conversion refuses the time, as it does before 1970-01-01 00:00 UTC.
std::string HourKey(const boost::posix_time::ptime& utc, const std::string& logPrefix);
std::string HourKeyOfEpochHour(int32_t epochHour, const std::string& logPrefix);
// Hour key of ms since 1970 UTC, through local calendar time.
std::string HourKeyOfUnixMs(uint64_t unixMs);
// ms since 1970 UTC of the local start of the hour named by a key (folder name read as local
// date and hour, two-digit year meaning 2000 + year). 0 when the key cannot be read.
uint64_t HourStartOfKey(const std::string& hourKey);

// Hour names are the recorder's local time. When the archive shows that its recorder's zone is not
// this machine's, the UTC start of each hour name it learnt is noted here, and the functions above
// (except HourKey) go by those starts, and by the nearest noted offset for hours not noted.
void NoteRecorderHour(const std::string& hourKey, uint64_t utcStartMs);
// Recorder wall clock minus UTC (ms) near an instant, when hours of another zone were noted.
std::optional<int64_t> RecorderOffsetAt(uint64_t unixMs);
// Date and hour of the name of the hour that starts at a UTC instant (the recorder's local time).
TSS HourNameTimeOf(uint64_t hourStartMs);
// The key's date and hour read as UTC, in ms since 1970 (nullopt when the key cannot be read).
std::optional<int64_t> CivilMsOfKey(const std::string& hourKey);

// Ordinal day number (0001-01-01 is day 1) x 24 + hour of a local calendar time.
int32_t HourNumber(const TSS& local);

// The hours start-up loads: an hour number h is inside when first <= h <= last.
struct HourWindow {
    int32_t m_firstHour = 0;
    int32_t m_lastHour = 0x7FFFFFFF;

    // first/last instants in UTC; either may be infinite or not a time.
    void SetTimeWindow(const boost::posix_time::ptime& first, const boost::posix_time::ptime& last);
    bool Contains(int32_t hourNumber) const { return m_firstHour <= hourNumber && hourNumber <= m_lastHour; }
};

}  // namespace SentaraFileSystem
