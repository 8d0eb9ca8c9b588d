// The shell's life: construction, the main loop, exit and destruction.
#include "platform/shell.h"

#include "core/main_thread.h"
#include "platform/exit_signals.h"
#include "platform/shell_parts.h"

namespace platform {

Shell::Shell(ShellContext context) : context_(std::move(context)) {
    core::claim_main_thread();
}

Shell::~Shell() {
    core::require_main_thread();
    for (auto& window : windows_) {
        if (window->window)
            gtk_widget_destroy(window->window);
    }
    if (loop_)
        g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

void Shell::exit(int code) {
    run_on_main([this, code] {
        exit_code_ = code;
        if (on_run_event_)
            on_run_event_(RunEvent::ExitRequested);
        if (loop_)
            g_main_loop_quit(static_cast<GMainLoop*>(loop_));
    });
}

core::Result<int> Shell::run() {
    core::require_main_thread();
    if (setup_) {
        if (auto done = setup_(*this); !done)
            return std::move(done).error();
    }
    if (instance_)
        instance_->listen(on_second_start_);
    {
        // A session that ends stops the application the same way app_quit
        // does, so that pending settings are written.
        ExitSignals signals([this] { exit(0); });
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(static_cast<GMainLoop*>(loop_));
    }
    if (on_run_event_)
        on_run_event_(RunEvent::Exit);
    return exit_code_;
}

}  // namespace platform
