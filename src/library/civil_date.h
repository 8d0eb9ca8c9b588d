// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01, for
// dates far outside what the system clock's time points can hold.
#pragma once

#include <cstdint>

namespace library {

struct CivilDate {
    std::int64_t year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};

std::int64_t days_from_civil(std::int64_t year, int month, int day);
CivilDate civil_from_days(std::int64_t days);
// Whether the date exists (month 1 to 12, day within its month).
bool is_valid_date(std::int64_t year, int month, int day);

}  // namespace library
