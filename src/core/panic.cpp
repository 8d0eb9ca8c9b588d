/*
 * Carries a panic from its source to the log, the crash dialog and standard error. Reports from
 * task and thread boundaries come through report_panic(), while std::terminate enters at
 * on_terminate(); both share log_and_show(). The dialog function and its folder are guarded by
 * dialog_mutex, and hook_installed switches the logging part on.
 */
#include "core/panic.h"

#include "core/log.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace core {

namespace {

std::atomic<bool> hook_installed{false};
std::terminate_handler previous_terminate = nullptr;

std::mutex dialog_mutex;
std::function<void(std::string)> crash_dialog;
std::string crash_log_folder;

// The hook's part of a report: the log line, then the dialog.
void log_and_show(std::string_view location, std::string_view message) {
    LOG_ERROR("halvorn::observability", "PANIC at {}: {}", location, message);
    std::function<void(std::string)> show;
    std::string folder;
    {
        // Copied under the lock and called after it is released, so a dialog function that itself
        // calls set_crash_dialog() or panics does not deadlock.
        std::lock_guard lock(dialog_mutex);
        show = crash_dialog;
        folder = crash_log_folder;
    }
    if (!show)
        return;
    try {
        show(crash_dialog_text(folder));
    } catch (...) {
        // A dialog that cannot be shown must not turn one panic into two.
    }
}

// What a panic gets without the hook, and after it.
void default_report(std::string_view location, std::string_view message) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n",
                                   name[0] ? name : "<unnamed>", location, message);
    // One write() for the whole text keeps it from being split up by this process's other output.
    // A failure has nowhere left to be reported.
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

// The message of a caught exception: its text, when it carries one.
std::string panic_message(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the type behind an exception_ptr is reached; the handlers then sort
        // it.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text ? text : "unknown panic";
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "unknown panic";
    }
}

std::string panic_location(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Panic& p) {
        return fmt::format("{}:{}", p.where().file_name(), p.where().line());
    } catch (...) {
        return "unknown";
    }
}

[[noreturn]] void on_terminate() {
    static std::atomic<bool> terminating{false};
    // The first caller reports; a second thread, or a failure inside the report, goes straight on
    // to the previous handler.
    if (!terminating.exchange(true)) {
        try {
            std::exception_ptr error = std::current_exception();
            // Null when std::terminate was called with no exception being handled.
            if (error) {
                log_and_show(panic_location(error), panic_message(error));
            } else {
                log_and_show("unknown", "unknown panic");
            }
        } catch (...) {
            // Already ending the process: the previous handler still runs.
        }
    }
    if (previous_terminate)
        previous_terminate();
    // A terminate handler must not return, so this covers a missing previous handler or one that
    // comes back.
    std::abort();
}

}  // namespace

std::string crash_dialog_text(std::string_view log_folder) {
    return fmt::format("ORVEL hit an unexpected error.\n\nA log was saved at:\n{}", log_folder);
}

void set_crash_dialog(std::function<void(std::string text)> show, std::string log_folder) {
    // Function and folder change under one lock, so a panic never pairs a new dialog with an old
    // folder.
    std::lock_guard lock(dialog_mutex);
    crash_dialog = std::move(show);
    crash_log_folder = std::move(log_folder);
}

void report_panic(std::string_view location, std::string_view message) {
    if (hook_installed.load(std::memory_order_acquire))
        log_and_show(location, message);
    default_report(location, message);
}

void report_panic_from(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so it is answered before the helpers run.
    if (!error) {
        report_panic("unknown", "unknown panic");
        return;
    }
    report_panic(panic_location(error), panic_message(error));
}

void install_terminate_hook() {
    static std::once_flag once;
    // A second set_terminate() would return on_terminate itself as the previous handler, which
    // would then call itself without end.
    std::call_once(once, [] {
        previous_terminate = std::set_terminate(on_terminate);
        hook_installed.store(true, std::memory_order_release);
    });
}

}  // namespace core
