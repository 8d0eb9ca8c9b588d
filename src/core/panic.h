// Panics: an exception escaping a task or a thread body, or std::terminate.
// Each one is logged at ERROR as "PANIC at {location}: {message}" and, once a
// crash dialog is installed, shown to the user.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace core {

// Logs the panic line, then asks the installed crash dialog (if any) to show.
void report_panic(std::string_view location, std::string_view message);
// Same, for an exception caught at a task or thread boundary: a Panic gives its
// location and message, another std::exception its what() at "unknown", and
// anything else "unknown panic".
void report_panic_from(std::exception_ptr error);

// An unrecoverable internal error, raised with panic(). It unwinds to the
// task or thread boundary, which reports it.
class Panic : public std::exception {
public:
    Panic(std::string message, std::source_location where)
        : message_(std::move(message)), where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::source_location& where() const { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

[[noreturn]] inline void panic(std::string message,
                               std::source_location where = std::source_location::current()) {
    throw Panic(std::move(message), where);
}

// Replaces the function that shows the crash dialog; it receives the dialog's
// text and must not block the calling thread. Empty: no dialog.
void set_crash_dialog(std::function<void(std::string text)> show);

// Routes std::terminate through report_panic, then the previous handler.
void install_terminate_hook();

// Runs a thread body; an exception escaping it is reported as a panic.
template <typename F>
void run_guarded(F&& body) {
    try {
        body();
    } catch (...) {
        report_panic_from(std::current_exception());
    }
}

}  // namespace core
