#pragma once
// TSS: the local calendar time that frames, records, bookmarks and log lines carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#pragma pack(push, 2)
struct TSS {
    int16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint32_t millisecond = 0;  // writers set all 32 bits; conversions and comparisons read the low 16
};
#pragma pack(pop)
static_assert(sizeof(TSS) == 16, "TSS is a 16-byte record");

namespace CalendarTime {

// Milliseconds since 1601-01-01 UTC of the Unix epoch.
inline constexpr uint64_t kUnixEpochMs = 11644473600000ull;

bool IsLeapYear(int year);
bool IsValid(const TSS& time);
bool IsEmpty(const TSS& time);
bool IsLess(const TSS& a, const TSS& b);
bool IsGreater(const TSS& a, const TSS& b);
bool IsEqual(const TSS& a, const TSS& b);
uint32_t DayNumber(const TSS& time);

uint64_t ToMilliseconds(const TSS& localTime);
void FromMilliseconds(TSS& out, uint64_t milliseconds);
TSS ToCurrentBias(const TSS& localTime);
TSS FromTimeT(int64_t seconds);
int64_t ToTimeT(const TSS& time);
TSS FromPosixTime(const boost::posix_time::ptime& time);
void SetNow(TSS& out);

bool FormatDate(const TSS& time, char* buffer, std::size_t size, bool dayFirst);
bool FormatTime(const TSS& time, char* buffer, std::size_t size, bool withMilliseconds);
template <std::size_t N>
bool FormatDate(const TSS& time, char (&buffer)[N], bool dayFirst) {
    return FormatDate(time, buffer, N, dayFirst);
}
template <std::size_t N>
bool FormatTime(const TSS& time, char (&buffer)[N], bool withMilliseconds) {
    return FormatTime(time, buffer, N, withMilliseconds);
}
bool FormatDate(const TSS& time, std::string& out, bool dayFirst);
bool FormatTime(const TSS& time, std::string& out, bool withMilliseconds);
std::string DateString(const TSS& time);
std::string TimeString(const TSS& time, bool withMilliseconds);
std::string ToString(const TSS& time, bool dayFirst, bool withMilliseconds);
std::string ToIsoString(const TSS& time);

bool ParseDate(TSS& out, const char* text);
bool ParseTime(TSS& out, const char* text);
inline bool ParseDate(TSS& out, const std::string& text) { return ParseDate(out, text.c_str()); }
inline bool ParseTime(TSS& out, const std::string& text) { return ParseTime(out, text.c_str()); }
bool Parse(TSS& out, const std::string& text);

// Drops the once-read switches and caches (tests that change TZ or the registry value).
void ResetCachesForTest();

}  // namespace CalendarTime
