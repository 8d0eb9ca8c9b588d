// Steps the WebDriver tests of the real application share: running helper
// programs, waiting, typing into the page's fields, calling commands from the
// page, onboarding, the single-instance lock, and screenshots of the virtual
// display written into the build folder.
#pragma once

#include "app_process.h"
#include "core/json.h"
#include "webdriver.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Runs a program to its end; what it printed. A failure fails the test.
std::string run_tool(const std::vector<std::string>& argv);

// Polls `done` every 100 ms until it holds or `bound` passes.
template <typename Predicate>
bool within(std::chrono::milliseconds bound, Predicate done) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Sets a React-controlled field's text as typing would, then leaves it.
void type_into(WebDriver& driver, const std::string& selector, const std::string& text);

// Runs a back-end command from the page; its reply.
core::Json invoke(WebDriver& driver, const std::string& command, const core::Json& args);

// Walks onboarding: the language, the model's download, the ready screen,
// then Home.
void onboard(WebDriver& driver);

// Another program holding a write lock on the library `database` until the
// returned process is destroyed; returns once the lock is taken. No lock
// within 30 s fails the test (and returns null).
std::unique_ptr<AppProcess> hold_library_lock(const std::filesystem::path& database);

// Waits until the running instance has let go of the single-instance lock
// in the data folder `data_dir` (XDG_DATA_HOME), so that a new start becomes
// the running instance instead of handing over.
bool instance_released(const std::filesystem::path& data_dir,
                       std::chrono::milliseconds bound = std::chrono::seconds(180));

// The X window id (decimal) of the visible window named exactly `name`;
// empty when there is none.
std::string visible_window(const std::string& name);

// The sizes every screen is checked at: the narrow sidebar, the usual
// window, a wide one.
struct WindowSize {
    int width;
    int height;
};
inline constexpr WindowSize kCheckedSizes[] = {{600, 700}, {1280, 800}, {800, 700}};

// What the layout check (layout_check.js) finds in the page as it is now:
// elements that leave their scroll container or the window sideways, cut-off
// text and icons, controls that cover each other; one line each.
std::vector<std::string> layout_findings(WebDriver& driver);

// Brings the main window to `size` and waits until the page has that size.
void resize_window(WebDriver& driver, WindowSize size);

// The main window at each checked size (600x700, 1280x800, then 800x700,
// where it is left): shot into `folder` as `name`-<width>x<height>.png and
// the layout checked; each finding fails the test, naming the screen, the
// size and the screenshot.
void window_shots(WebDriver& driver, const std::filesystem::path& folder, const std::string& name);

// Screenshots into one folder of the build: the whole virtual display (HUD
// and other programs' windows included; WebKit's own WebDriver screenshot
// waits for a presentation update that a view without accelerated
// compositing never sends).
class ScreenShots {
  public:
    explicit ScreenShots(std::filesystem::path folder);
    void screen(const std::string& name) const;
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

}  // namespace e2e
