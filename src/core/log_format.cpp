/*
 * Renders one Event as a finished line, either as JSON or as plain text. Both formats take their
 * time from utc_timestamp() and their level from level_name(), so the two outputs agree on these.
 */
#include "core/log_format.h"

#include <nlohmann/json.hpp>

#include <ctime>

namespace core::log {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    // Reached by a value outside the enumerators.
    return "ERROR";
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
    // floor, not a truncating cast, keeps the fraction non-negative before 1970: -1 µs becomes
    // second -1 plus 999999 µs.
    auto seconds = floor<std::chrono::seconds>(since_epoch);
    std::time_t whole = seconds.count();
    std::tm utc{};
    // gmtime_r fills the local struct, so threads can format at the same time.
    gmtime_r(&whole, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       (since_epoch - seconds).count());
}

std::string json_line(const Event& event) {
    // ordered_json keeps insertion order, which puts "message" ahead of the named fields.
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["message"] = event.message;
    for (const auto& [name, value] : event.fields)
        fields[name] = value;

    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["timestamp"] = utc_timestamp(event.time);
    line["level"] = level_name(event.level);
    line["fields"] = std::move(fields);
    line["target"] = event.target;
    // Indent -1 keeps the object on one line, with newlines inside strings escaped. The default
    // error handler would throw on invalid UTF-8.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    return text;
}

std::string plain_line(const Event& event) {
    std::string text = fmt::format("{} {:>5} {}: {}", utc_timestamp(event.time),
                                   level_name(event.level), event.target, event.message);
    for (const auto& [name, value] : event.fields) {
        fmt::format_to(std::back_inserter(text), " {}={}", name, value);
    }
    text += '\n';
    return text;
}

}  // namespace core::log
