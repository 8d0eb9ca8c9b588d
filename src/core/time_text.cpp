/*
 * Turns system-clock instants into text and checks eight-digit dates. The local forms use
 * localtime_r and so follow the process's time zone, while the UTC form uses gmtime_r. Both RFC
 * 3339 forms work out their fraction separately, because strftime handles whole seconds.
 */
#include "core/time_text.h"

#include <fmt/format.h>

#include <ctime>

namespace core::time_text {

std::string local(const char* format, std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local_tm{};
    localtime_r(&seconds, &local_tm);
    char text[64];
    // strftime returns 0 when the result does not fit the buffer, which gives an empty string.
    std::size_t size = std::strftime(text, sizeof text, format, &local_tm);
    return std::string(text, size);
}

std::string utc_rfc3339(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto since_epoch = when.time_since_epoch();
    // Rounding down, not towards zero, keeps the rest non-negative before 1970: -0.25 s becomes
    // second -1 plus 750,000,000 ns.
    auto seconds = floor<std::chrono::seconds>(since_epoch);
    auto nanos = duration_cast<nanoseconds>(since_epoch - seconds).count();
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string fraction;
    if (nanos != 0) {
        // 120,000,000 ns gives ".120"; 120,500,000 ns gives ".120500".
        if (nanos % 1'000'000 == 0) {
            fraction = fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            fraction = fmt::format(".{:06}", nanos / 1'000);
        } else {
            fraction = fmt::format(".{:09}", nanos);
        }
    }
    return std::string(date) + fraction + "+00:00";
}

std::string local_rfc3339_millis(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto millis = duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000;
    if (millis < 0)
        millis += 1000;
    std::string offset = local("%z", when);  // +0100
    // Puts the colon after the sign and hours: "+0100" becomes "+01:00".
    if (offset.size() == 5)
        offset.insert(3, ":");
    return fmt::format("{}.{:03}{}", local("%Y-%m-%dT%H:%M:%S", when), millis, offset);
}

bool is_compact_date(std::string_view text) {
    if (text.size() != 8)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // The text is all digits by now, so std::stoi cannot throw.
    int year = std::stoi(std::string(text.substr(0, 4)));
    int month = std::stoi(std::string(text.substr(4, 2)));
    int day = std::stoi(std::string(text.substr(6, 2)));
    if (month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 1900 is not: "20000229" passes, "19000229" fails.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

}  // namespace core::time_text
