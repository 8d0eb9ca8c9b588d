// Times as text: local calendar dates for file names and UTC instants in
// RFC 3339 form.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core::time_text {

// The local date (or time) of `when` in a strftime format, e.g. "%Y-%m-%d".
std::string local(const char* format,
                  std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// UTC as RFC 3339 with a numeric "+00:00" offset and 0, 3, 6 or 9 fractional
// digits, as few as the value needs: 2026-12-13T08:05:09.120+00:00.
std::string utc_rfc3339(std::chrono::system_clock::time_point when);

// Local time with milliseconds and the UTC offset with a colon:
// 2026-03-01T09:05:07.123+01:00.
std::string local_rfc3339_millis(std::chrono::system_clock::time_point when);

// A calendar date written exactly as "%Y%m%d" (eight digits), checked to exist.
bool is_compact_date(std::string_view text);

}  // namespace core::time_text
