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
#include <optional>
#include <system_error>

namespace core::log {

namespace {

// The process-wide logger. Installed once and never freed: threads may log
// until the process ends, and the operating system closes the file.
struct Logger {
    Filter file_filter;
    Filter stdout_filter;
    int file_fd;
    std::uint64_t file_limit;
    pid_t owner = ::getpid();  // a process forked from it sets up a logger of its own
    // What the file holds and what was left out of it.
    mutable std::atomic<std::uint64_t> file_bytes{0};
    mutable std::atomic<std::uint64_t> left_out_lines{0};
    mutable std::atomic<std::uint64_t> left_out_bytes{0};
    mutable std::atomic<bool> finished{false};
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

// Writes the line to the file unless the file is full; the first line that
// does not fit is replaced by a notice.
void write_to_file(const Logger& logger, const std::string& line) {
    std::uint64_t held = logger.file_bytes.fetch_add(line.size(), std::memory_order_relaxed);
    if (held + line.size() <= logger.file_limit) {
        write_line(logger.file_fd, line, "the log file");
        return;
    }
    logger.file_bytes.fetch_sub(line.size(), std::memory_order_relaxed);
    logger.left_out_bytes.fetch_add(line.size(), std::memory_order_relaxed);
    if (logger.left_out_lines.fetch_add(1, std::memory_order_relaxed) == 0) {
        write_own_line(logger, fmt::format("the log file reached its limit of {} bytes; the "
                                           "lines that follow are left out of it",
                                           logger.file_limit));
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
        write_to_file(*logger, json_line(event));
    }
    if (logger->stdout_filter.allows(level, target)) {
        write_line(STDOUT_FILENO, plain_line(event), "standard output");
    }
}

void finish() {
    const Logger* logger = installed.load(std::memory_order_acquire);
    if (!logger || logger->finished.exchange(true, std::memory_order_acq_rel))
        return;
    std::uint64_t lines = logger->left_out_lines.load(std::memory_order_relaxed);
    if (lines > 0) {
        write_own_line(*logger, fmt::format("{} lines ({} bytes) were left out of the log file "
                                            "after its limit",
                                            lines, logger->left_out_bytes.load()));
    }
}

std::string daily_log_file_name(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return fmt::format("log_{}.txt", date);
}

Result<void> init(const std::filesystem::path& log_file, std::uint64_t file_limit) {
    std::optional<std::string> variable = filter_variable();
    std::string directive = variable.value_or(std::string(kDefaultFileDirective));
    std::unique_ptr<Logger> logger(
        new Logger{Filter::parse(directive), Filter::parse(variable.value_or("")), -1, file_limit});

    std::error_code ignored;
    std::filesystem::create_directories(log_file.parent_path(), ignored);
    logger->file_fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (logger->file_fd < 0) {
        return AppError::from_errno().context(
            fmt::format("cannot open the log file {}", log_file.string()));
    }
    // A file of the same day from an earlier start counts towards the limit.
    struct stat opened {};
    if (::fstat(logger->file_fd, &opened) == 0)
        logger->file_bytes = static_cast<std::uint64_t>(opened.st_size);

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

}  // namespace core::log
