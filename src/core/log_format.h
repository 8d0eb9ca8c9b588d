// The two line formats of the logger: JSON objects for the log file and plain
// text for standard output. Each line is complete, ending with "\n", so that
// it can go out in one write.
#pragma once

#include "core/log.h"

#include <chrono>
#include <string>
#include <string_view>

namespace core::log {

struct Event {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string_view target;
    std::string_view message;
    const Fields& fields;
};

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level);

// The time in UTC as RFC 3339 with exactly six fractional digits:
// 2026-12-13T08:05:09.000042Z.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// {"timestamp":..,"level":..,"fields":{"message":..,<named fields>},"target":..}
// Text that is not valid UTF-8 is written with U+FFFD in place of bad bytes.
std::string json_line(const Event& event);

// "<timestamp> <LEVEL> <target>: <message> name=value ..."
std::string plain_line(const Event& event);

}  // namespace core::log
