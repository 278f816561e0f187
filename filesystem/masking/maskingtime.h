#pragma once
// Times of the masking forms: milliseconds since 1970-01-01 UTC, as local calendar texts
// "dd-mm-yy HH:MM:SS.mmm", and local calendar days.
#include <cstdint>
#include <string>

namespace MaskingTime {

// Empty text for 0.
std::string ToText(uint64_t unixMs);
// 0 for the empty text and for text that does not parse.
uint64_t FromText(const std::string& text);

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};
LocalDate DateOf(int64_t unixMs);
// Local midnight that starts the date, in milliseconds since 1970.
int64_t MidnightOf(const LocalDate& date);
// The next calendar day (months and years roll over).
LocalDate NextDay(const LocalDate& date);
bool operator<(const LocalDate& a, const LocalDate& b);
bool operator==(const LocalDate& a, const LocalDate& b);

}  // namespace MaskingTime
