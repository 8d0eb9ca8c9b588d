/*
 * Registers both signals as GLib main-loop sources that live as long as the object.
 */
#include "platform/exit_signals.h"

#include <glib-unix.h>

#include <csignal>

namespace platform {

ExitSignals::ExitSignals(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    term_ = g_unix_signal_add(SIGTERM, &ExitSignals::fire, this);
    interrupt_ = g_unix_signal_add(SIGINT, &ExitSignals::fire, this);
}

ExitSignals::~ExitSignals() {
    g_source_remove(term_);
    g_source_remove(interrupt_);
}

int ExitSignals::fire(void* self) {
    static_cast<ExitSignals*>(self)->on_signal_();
    // Keeps the source installed, so later signals also call back and the destructor's ids stay
    // valid.
    return G_SOURCE_CONTINUE;
}

}  // namespace platform
