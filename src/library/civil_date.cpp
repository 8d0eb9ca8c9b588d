/*
 * Converts between calendar dates and day counts with integer arithmetic alone. The two
 * conversions are inverses for real dates, and is_valid_date uses that to test whether a date
 * exists.
 */
#include "library/civil_date.h"

namespace library {

// The era-based conversions of the proleptic Gregorian calendar (400-year
// eras of 146097 days, years counted from March).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    // January and February count as the end of the previous year, which puts the leap day last.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year_of_era 399.
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t year_of_era = year - era * 400;
    std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t day_of_era = days - era * 146097;
    // The corrections take out leap days before dividing. For the era's last day, 146096, this
    // gives 145999 / 365 = 399, where plain division would give 400.
    std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

bool is_valid_date(std::int64_t year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    // A day past the month's end rolls over and comes back different: 2023-02-30 returns as
    // 2023-03-02.
    CivilDate back = civil_from_days(days_from_civil(year, month, day));
    return back.year == year && back.month == month && back.day == day;
}

}  // namespace library
