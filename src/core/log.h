// Structured logging: a level, a target (the module path, "halvorn::engine"),
// a message and optional named fields. Each event goes to the daily JSON log
// file and to standard output, each output with its own filter.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Named fields of an event, in order, already formatted as text.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Whether any output would take an event of this level and target.
bool enabled(Level level, std::string_view target);
// Writes one event to every output whose filter takes it.
void write(Level level, std::string_view target, std::string message, const Fields& fields = {});

}  // namespace core::log

// ORVEL_LOG(core::log::Level::Info, "halvorn::engine", "loaded {}", name);
// The message is formatted only when some output takes the event.
#define ORVEL_LOG(level, target, ...)                                       \
    do {                                                                    \
        if (::core::log::enabled((level), (target)))                        \
            ::core::log::write((level), (target), ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define LOG_TRACE(target, ...) ORVEL_LOG(::core::log::Level::Trace, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) ORVEL_LOG(::core::log::Level::Debug, target, __VA_ARGS__)
#define LOG_INFO(target, ...) ORVEL_LOG(::core::log::Level::Info, target, __VA_ARGS__)
#define LOG_WARN(target, ...) ORVEL_LOG(::core::log::Level::Warn, target, __VA_ARGS__)
#define LOG_ERROR(target, ...) ORVEL_LOG(::core::log::Level::Error, target, __VA_ARGS__)
