// The desktop of this session for type_text: the focused X window and XTest
// keys (platform/x11), the GTK clipboard, the main loop's timers.
#pragma once

#include "input/typing.h"
#include "platform/x11/focused_input.h"
#include "platform/x11/main_loop_timers.h"

namespace typing {

// X11 cannot tell whether a process would take synthetic input (it has no
// barrier like that), so `accepts_input` is Unknown whenever a process is
// known.
Target target_of(const platform::x11::Foreground& foreground);

class SystemDesktop : public Desktop {
  public:
    Target probe_target() override;
    core::Result<std::optional<std::string>> read_clipboard() override;
    core::Result<void> write_clipboard(std::string_view text) override;
    core::Result<void> paste() override;
    core::Result<void> type_keys(std::string_view text) override;
    void later(std::chrono::milliseconds delay, std::function<void()> work) override;

  private:
    platform::x11::FocusedInput input_;
    platform::x11::MainLoopTimers timers_;  // last: pending work goes first
};

}  // namespace typing
