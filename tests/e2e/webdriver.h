// A small WebDriver client for the end-to-end tests: starts the app with the
// arguments given ("--automation" among them) listening for a driver on a
// port reserved for it, starts WebKitWebDriver pointed there, opens a
// session and speaks the W3C protocol to it over loopback HTTP.
#pragma once

#include "app_process.h"
#include "core/json.h"
#include "reserved_port.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class WebDriver {
  public:
    static constexpr std::chrono::seconds kQuitBound{120};

    // Starts `binary` with `args` and `env`, the driver with `env`, and a
    // session on the app; throws when no session comes within `session_bound`.
    WebDriver(const std::string& binary, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env,
              std::chrono::seconds session_bound = std::chrono::seconds(120));
    // Quits the app (see quit_app); when the driver could not close the
    // main window, asks the app to quit with SIGTERM instead; kills it when
    // it has not ended within kQuitBound; then stops the driver. Ending the
    // session instead would not quit the app: the driver fails to close its
    // hidden windows ("no such window") and leaves it running.
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Runs a script in the page (its body; `arguments` holds `args`); its value.
    core::Json execute(const std::string& script, const core::Json& args = core::Json::array());
    // The text of the page (as written, before any CSS text transform).
    std::string page_text();
    // Waits until the page's text holds `text`; whether it came.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds bound = 60s);
    // Clicks the first button (or element with the role button, radio or
    // switch) whose accessible name or text contains `label`; false when
    // none came.
    bool click(const std::string& label, std::chrono::milliseconds bound = 30s);
    // Clicks the first element matching the CSS selector.
    bool click_css(const std::string& selector, std::chrono::milliseconds bound = 30s);
    // The same as click(), among the elements inside the first match of `scope`.
    bool click_within(const std::string& scope, const std::string& label,
                      std::chrono::milliseconds bound = 30s);
    // The text of the first element matching the CSS selector; empty when none.
    std::string text_of(const std::string& selector);
    // Waits until that element's text holds `text`; whether it came.
    bool wait_for_text_in(const std::string& selector, const std::string& text,
                          std::chrono::milliseconds bound = 60s);
    // Types `text` into the first element matching the CSS selector, key by
    // key as the keyboard would; false when none came.
    bool type(const std::string& selector, const std::string& text,
              std::chrono::milliseconds bound = 30s);
    // What the driver and the app printed.
    std::string driver_output() const;

    // The app's process; -1 when none runs.
    pid_t app_pid() const;
    // Closes the main window, which quits the app, and waits up to `bound`
    // for the app's process to end; whether it ended. False at once when the
    // driver answered that it could not close the window. The session is
    // over.
    bool quit_app(std::chrono::seconds bound);

  private:
    core::Json request(const std::string& method, const std::string& path,
                       const std::optional<core::Json>& body = std::nullopt,
                       std::chrono::seconds bound = std::chrono::seconds(120));
    core::Json command(const std::string& method, const std::string& path,
                       const std::optional<core::Json>& body = std::nullopt);
    // Whether the driver's refusal of a command means it lost the app (the
    // session ended with the app's end or its automation's).
    bool lost_the_app(const core::Json& refusal);
    // The element reference the script answers, waiting up to `bound` for one.
    std::optional<std::string> wait_element(const std::string& script, const core::Json& args,
                                            std::chrono::milliseconds bound);

    // Whether `app` has ended within `bound`.
    static bool ended_within(pid_t app, std::chrono::seconds bound);

    ReservedPort driver_port_;
    ReservedPort inspector_port_;
    // The driver's error when it could not close the main window.
    std::string close_refused_;
    std::unique_ptr<AppProcess> app_;
    std::unique_ptr<AppProcess> driver_;
    std::string session_;
};

// A free TCP port on 127.0.0.1 (the kernel's pick, released again).
int free_loopback_port();

}  // namespace e2e
