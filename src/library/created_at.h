// Reading the library's creation times: RFC 3339 texts with any offset,
// shown in the computer's local time zone.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace library {

// Seconds since 1970 of an RFC 3339 date and time ("2024-05-02T14:30:00Z",
// "...T14:30:00.123+02:00"); none when the text is not one.
std::optional<std::time_t> parse_rfc3339(std::string_view text);

// The instant of `created_at` in local time, written with a strftime format;
// none when it does not parse.
std::optional<std::string> local_created_at(std::string_view created_at, const char* format);

// The same instant as an RFC 3339 text in UTC, as the library stores
// creation times; none when it does not parse.
std::optional<std::string> utc_created_at(std::string_view created_at);

}  // namespace library
