#include "core/log.h"

#include "core/log_filter.h"
#include "core/log_format.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace core::log {

namespace {

// A daily log's folder and clock, and when its file is next changed.
struct DailyFiles {
    std::filesystem::path folder;
    std::function<std::time_t()> now;
    std::atomic<std::time_t> next_midnight;
    std::mutex turning;  // one change of file at a time
};

// The process-wide logger. Installed once and never freed: threads may log
// until the process ends, and the operating system closes the file.
struct Logger {
    Filter file_filter;
    Filter stdout_filter;
    int file_fd = -1;  // the current file; a new day's file takes over its number
    std::uint64_t file_limit = kLogFileLimit;
    pid_t owner = ::getpid();  // a process forked from it sets up a logger of its own
    // What the file holds and what was left out of it.
    mutable std::atomic<std::uint64_t> file_bytes{0};
    mutable std::atomic<std::uint64_t> left_out_lines{0};
    mutable std::atomic<std::uint64_t> left_out_bytes{0};
    // Whether the file's notice of its limit (lines below WARN), of the limit
    // for WARN lines and of the one for ERROR lines was written.
    mutable std::atomic<bool> noted_limit{false};
    mutable std::atomic<bool> noted_warning_limit{false};
    mutable std::atomic<bool> noted_error_limit{false};
    mutable std::atomic<bool> finished{false};
    std::unique_ptr<DailyFiles> daily;  // none for a fixed file
};

std::atomic<const Logger*> installed{nullptr};

// Runs `io` with SIGPIPE held off on this thread, so that writing to a pipe
// whose reader has gone fails with EPIPE instead of ending the process.
template <typename F>
ssize_t without_sigpipe(F io) {
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);

    ssize_t result = io();
    int saved_errno = errno;
    if (result < 0 && saved_errno == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved_errno;
    return result;
}

ssize_t write_once(int fd, std::string_view text) {
    return without_sigpipe([&] {
        ssize_t n;
        do {
            n = ::write(fd, text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        return n;
    });
}

// One write of the whole line. A failed or short write loses the line; the
// notice goes to standard error unless that is the output that failed.
void write_line(int fd, std::string_view line, std::string_view output) {
    ssize_t written = write_once(fd, line);
    if (written == static_cast<ssize_t>(line.size()) || fd == STDERR_FILENO)
        return;
    std::string notice =
        written < 0
            ? fmt::format("orvel: a log line for {} was lost: {}\n", output,
                          std::generic_category().message(errno))
            : fmt::format("orvel: a log line for {} was cut short ({} of {} bytes written)\n",
                          output, written, line.size());
    write_once(STDERR_FILENO, notice);
}

constexpr std::string_view kOwnTarget = "halvorn::observability";

// A line of the logger's own, past the file's limit.
void write_own_line(const Logger& logger, std::string message) {
    const Fields none;
    const Event event{std::chrono::system_clock::now(), Level::Warn, kOwnTarget, message, none};
    write_line(logger.file_fd, json_line(event), "the log file");
}

// When lines were left out of the current file, a line there says how many.
void write_left_out_summary(const Logger& logger) {
    std::uint64_t lines = logger.left_out_lines.load(std::memory_order_relaxed);
    if (lines > 0) {
        write_own_line(logger, fmt::format("{} lines ({} bytes) were left out of the log file "
                                           "after its limit",
                                           lines, logger.left_out_bytes.load()));
    }
}

// Opens a log file for appending, its folder created if missing; -1 on
// failure, with errno set.
int open_log_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

std::uint64_t size_of(int fd) {
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 ? static_cast<std::uint64_t>(opened.st_size) : 0;
}

std::time_t next_local_midnight(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday += 1;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Past local midnight, the lines go to the new day's file: the old one gets
// its summary, the new one starts with its own limit. When the new file
// cannot be opened the old one goes on until the next midnight.
void turn_day_if_due(const Logger& logger) {
    DailyFiles& daily = *logger.daily;
    const std::time_t now = daily.now();
    if (now < daily.next_midnight.load(std::memory_order_acquire))
        return;
    std::lock_guard turning(daily.turning);
    if (now < daily.next_midnight.load(std::memory_order_acquire))
        return;
    daily.next_midnight.store(next_local_midnight(now), std::memory_order_release);
    const auto path = daily.folder / daily_log_file_name(now);
    const int fd = open_log_file(path);
    if (fd < 0) {
        write_once(STDERR_FILENO,
                   fmt::format("orvel: cannot open the log file {}: {}; the log "
                               "goes on in the previous day's file\n",
                               path.string(), std::generic_category().message(errno)));
        return;
    }
    write_left_out_summary(logger);
    ::dup2(fd, logger.file_fd);
    ::close(fd);
    logger.file_bytes = size_of(logger.file_fd);
    logger.left_out_lines = 0;
    logger.left_out_bytes = 0;
    logger.noted_limit = false;
    logger.noted_warning_limit = false;
    logger.noted_error_limit = false;
}

// The most the file may hold once a line of `level` is written: ERROR lines
// have a reserve past that of WARN lines, so that warnings cannot use it up.
std::uint64_t limit_for(const Logger& logger, Level level) {
    const std::uint64_t reserve = logger.file_limit / 10;
    return logger.file_limit + (level >= Level::Warn ? reserve : 0) +
           (level >= Level::Error ? reserve : 0);
}

// Writes the line to the file unless the file is full for its level; the
// first line left out at each limit is replaced by a notice.
void write_to_file(const Logger& logger, Level level, const std::string& line) {
    if (logger.daily)
        turn_day_if_due(logger);
    const std::uint64_t limit = limit_for(logger, level);
    std::uint64_t held = logger.file_bytes.fetch_add(line.size(), std::memory_order_relaxed);
    if (held + line.size() <= limit) {
        write_line(logger.file_fd, line, "the log file");
        return;
    }
    logger.file_bytes.fetch_sub(line.size(), std::memory_order_relaxed);
    logger.left_out_bytes.fetch_add(line.size(), std::memory_order_relaxed);
    logger.left_out_lines.fetch_add(1, std::memory_order_relaxed);
    if (level < Level::Warn && !logger.noted_limit.exchange(true)) {
        write_own_line(logger, fmt::format("the log file reached its limit of {} bytes; the "
                                           "lines below WARN that follow are left out of it",
                                           logger.file_limit));
    } else if (level == Level::Warn && !logger.noted_warning_limit.exchange(true)) {
        write_own_line(logger, fmt::format("the log file reached its limit of {} bytes for WARN "
                                           "lines too; the WARN lines that follow are left out "
                                           "of it",
                                           limit));
    } else if (level == Level::Error && !logger.noted_error_limit.exchange(true)) {
        write_own_line(logger, fmt::format("the log file reached its limit of {} bytes for ERROR "
                                           "lines too; the lines that follow are left out of it",
                                           limit));
    }
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> filter_variable() {
    const char* value = std::getenv(kFilterVariable);
    if (!value || !g_utf8_validate(value, -1, nullptr))
        return std::nullopt;
    return std::string(value);
}

}  // namespace

bool enabled(Level level, std::string_view target) {
    const Logger* logger = installed.load(std::memory_order_acquire);
    if (!logger)
        return level >= Level::Error;
    return logger->file_filter.allows(level, target) || logger->stdout_filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string message, const Fields& fields) {
    const Event event{std::chrono::system_clock::now(), level, target, message, fields};
    const Logger* logger = installed.load(std::memory_order_acquire);
    if (!logger) {
        if (level >= Level::Error)
            write_line(STDERR_FILENO, plain_line(event), "standard error");
        return;
    }
    if (logger->file_filter.allows(level, target)) {
        write_to_file(*logger, level, json_line(event));
    }
    if (logger->stdout_filter.allows(level, target)) {
        write_line(STDOUT_FILENO, plain_line(event), "standard output");
    }
}

void finish() {
    const Logger* logger = installed.load(std::memory_order_acquire);
    if (!logger || logger->finished.exchange(true, std::memory_order_acq_rel))
        return;
    write_left_out_summary(*logger);
}

std::string daily_log_file_name(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return fmt::format("log_{}.txt", date);
}

std::string cut_to_size(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    std::size_t end = max_bytes;
    // Back to the start of a character: never inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return fmt::format("{} [... {} bytes cut]", text.substr(0, end), text.size() - end);
}

namespace {

Result<void> install(std::unique_ptr<Logger> logger, const std::filesystem::path& log_file,
                     const std::string& directive) {
    logger->file_fd = open_log_file(log_file);
    if (logger->file_fd < 0) {
        return AppError::from_errno().context(
            fmt::format("cannot open the log file {}", log_file.string()));
    }
    // A file of the same day from an earlier start counts towards the limit.
    logger->file_bytes = size_of(logger->file_fd);

    const Logger* current = installed.load(std::memory_order_acquire);
    do {
        if (current && current->owner == logger->owner) {
            ::close(logger->file_fd);
            return AppError("a process-wide logger is already installed");
        }
    } while (!installed.compare_exchange_weak(current, logger.get(), std::memory_order_acq_rel));
    logger.release();
    // One inherited through fork: this process's lines go to its own file only.
    if (current) {
        ::close(current->file_fd);
        delete current;
    }
    LOG_INFO("halvorn::observability", "logging to {} (directive: {})", log_file.string(),
             directive);
    return Ok{};
}

std::unique_ptr<Logger> new_logger(const std::string& directive,
                                   const std::optional<std::string>& variable,
                                   std::uint64_t file_limit) {
    auto logger = std::make_unique<Logger>();
    logger->file_filter = Filter::parse(directive);
    logger->stdout_filter = Filter::parse(variable.value_or(""));
    logger->file_limit = file_limit;
    return logger;
}

}  // namespace

Result<void> init(const std::filesystem::path& log_file, std::uint64_t file_limit) {
    std::optional<std::string> variable = filter_variable();
    std::string directive = variable.value_or(std::string(kDefaultFileDirective));
    return install(new_logger(directive, variable, file_limit), log_file, directive);
}

Result<void> init_daily(const std::filesystem::path& folder, std::function<std::time_t()> now,
                        std::uint64_t file_limit) {
    std::optional<std::string> variable = filter_variable();
    std::string directive = variable.value_or(std::string(kDefaultFileDirective));
    auto logger = new_logger(directive, variable, file_limit);
    const std::time_t today = now();
    logger->daily = std::make_unique<DailyFiles>();
    logger->daily->folder = folder;
    logger->daily->now = std::move(now);
    logger->daily->next_midnight = next_local_midnight(today);
    return install(std::move(logger), folder / daily_log_file_name(today), directive);
}

}  // namespace core::log
