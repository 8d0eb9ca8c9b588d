// Panics: an exception escaping a task or a thread body, or std::terminate.
//
// Until install_terminate_hook() runs, a panic only gets the default report on
// standard error ("thread '{name}' panicked at {location}:\n{message}"). From
// then on each panic is also logged at ERROR as "PANIC at {location}: {message}"
// and, once a crash dialog is set, shown to the user. There is no limit: every
// panic logs and opens its own dialog.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace core {

// Reports one panic on the calling thread.
void report_panic(std::string_view location, std::string_view message);
// Same, for an exception caught at a task or thread boundary: a Panic gives its
// "{file}:{line}" and message; a std::exception its what(), a thrown text
// (const char* or std::string) itself, anything else "unknown panic" — all
// three at "unknown".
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

// "ORVEL hit an unexpected error.\n\nA log was saved at:\n" + the log folder.
std::string crash_dialog_text(std::string_view log_folder);

// Replaces the function that shows the crash dialog. It receives the dialog's
// text (crash_dialog_text of `log_folder`, which is empty when the folder
// could not be resolved) and must not block the panicking thread; whatever it
// throws is ignored. An empty function: panics are only logged.
void set_crash_dialog(std::function<void(std::string text)> show, std::string log_folder);

// Installs the panic hook: panics are logged (and shown) from now on, and
// std::terminate reports the current exception ("unknown panic" when there is
// none) at "unknown" before calling the terminate handler it replaced.
// Calling it again changes nothing.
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
