// Structured logging: a level, a target (the module path, "halvorn::engine"),
// a message and optional named fields. Once init() has run, each event goes to
// the daily JSON log file and to standard output, each output with its own
// filter (see log_filter.h). Before that only ERROR events are written, as
// plain lines on standard error.
#pragma once

#include "core/error.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Named fields of an event, in order, already formatted as text.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The environment variable holding filter directives for both outputs.
inline constexpr const char* kFilterVariable = "ORVEL_LOG";
// The log file's directive when the variable is not set.
inline constexpr std::string_view kDefaultFileDirective = "halvorn=DEBUG";

// Whether any output would take an event of this level and target. Cheap:
// callers check it before formatting.
bool enabled(Level level, std::string_view target);
// Writes one event to every output whose filter takes it. Each line goes out
// in a single write, so lines of concurrent threads never interleave; a line
// that cannot be written is lost, with a notice on standard error.
void write(Level level, std::string_view target, std::string message, const Fields& fields = {});

// The most a log file grows to with lines below WARN: the later ones are left
// out, so that a flood of events keeps the start of the day and cannot fill
// the disk. WARN and ERROR lines go on for a tenth more, and ERROR lines for
// another tenth of their own, which no flood of warnings can take.
inline constexpr std::uint64_t kLogFileLimit = 50ull * 1024 * 1024;

// The most one line of the pages' own log may bring into the log.
inline constexpr std::size_t kPageLineLimit = 16 * 1024;

// "log_" + the local date of `now` as "%Y-%m-%d" + ".txt".
std::string daily_log_file_name(std::time_t now);

// `text` when it has at most `max_bytes` bytes; otherwise its start, cut at
// a character boundary, and " [... N bytes cut]".
std::string cut_to_size(std::string_view text, std::size_t max_bytes);

// Sets up the process-wide logger: `log_file` (its folder created if missing,
// the file opened for appending and created if missing) receives JSON lines
// filtered by ORVEL_LOG, or by "halvorn=DEBUG" when it is unset; standard
// output receives plain lines filtered by ORVEL_LOG alone, ERROR for every
// target when it is unset. Then logs "logging to {} (directive: {})". Fails
// when the file cannot be opened or this process installed a logger already;
// one inherited from the process it was forked from is replaced.
// Once the file holds `file_limit` bytes, one WARN line says so and the file
// takes only WARN and ERROR lines, up to a tenth more, then only ERROR lines,
// up to another tenth (a WARN line says when each is reached), until
// finish().
Result<void> init(const std::filesystem::path& log_file, std::uint64_t file_limit = kLogFileLimit);

// As init(), into the daily file (daily_log_file_name) of `folder`: the first
// line written after local midnight, by `now`, goes to the new day's file,
// which has a limit of its own. Tests pass a clock of their own.
Result<void> init_daily(
    const std::filesystem::path& folder,
    std::function<std::time_t()> now = [] { return std::time(nullptr); },
    std::uint64_t file_limit = kLogFileLimit);

// At the end of the process: when lines were left out of the log file, a
// last line there says how many (once).
void finish();

}  // namespace core::log

// ORVEL_LOG(core::log::Level::Info, "halvorn::engine", "loaded {}", name);
// The message is formatted only when some output takes the event.
#define ORVEL_LOG(level, target, ...)                                          \
    do {                                                                       \
        if (::core::log::enabled((level), (target)))                           \
            ::core::log::write((level), (target), ::fmt::format(__VA_ARGS__)); \
    } while (0)
#define LOG_TRACE(target, ...) ORVEL_LOG(::core::log::Level::Trace, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) ORVEL_LOG(::core::log::Level::Debug, target, __VA_ARGS__)
#define LOG_INFO(target, ...) ORVEL_LOG(::core::log::Level::Info, target, __VA_ARGS__)
#define LOG_WARN(target, ...) ORVEL_LOG(::core::log::Level::Warn, target, __VA_ARGS__)
#define LOG_ERROR(target, ...) ORVEL_LOG(::core::log::Level::Error, target, __VA_ARGS__)
