#include "core/panic.h"

#include "core/log.h"

#include <mutex>

namespace core {

namespace {
std::mutex dialog_mutex;
std::function<void(std::string)> crash_dialog;
}  // namespace

void set_crash_dialog(std::function<void(std::string text)> show) {
    std::lock_guard lock(dialog_mutex);
    crash_dialog = std::move(show);
}

void report_panic(std::string_view location, std::string_view message) {
    LOG_ERROR("halvorn::observability", "PANIC at {}: {}", location, message);
    std::function<void(std::string)> show;
    {
        std::lock_guard lock(dialog_mutex);
        show = crash_dialog;
    }
    if (show) show(std::string(message));
}

void report_panic_from(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Panic& p) {
        report_panic(fmt::format("{}:{}", p.where().file_name(), p.where().line()), p.what());
    } catch (const std::exception& e) {
        report_panic("unknown", e.what());
    } catch (...) {
        report_panic("unknown", "unknown panic");
    }
}

void install_terminate_hook() {}

}  // namespace core
