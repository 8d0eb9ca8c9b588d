/*
 * Drives the running application from two sides: scripts sent through WebDriver act on the page,
 * while command-line tools run as child processes find, move, size and capture its X11 window.
 * Slow changes, such as a lock being taken or the page reaching its new size, are polled with a
 * time limit. Taking window shots joins both sides: for each size the window is resized, captured
 * and then checked by a script in the page. Helpers that return nothing use fatal assertions,
 * which leave only the helper itself, so a caller that must stop has to check for them.
 */
#include "app_steps.h"
#include "support/beside_self.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace e2e {

using namespace std::chrono_literals;

std::string run_tool(const std::vector<std::string>& argv) {
    auto result = testing_support::run_child(argv, "");
    // Not fatal, because a function that returns a value cannot use ASSERT; the caller still gets
    // the output.
    EXPECT_EQ(result.exit_code, 0) << argv.at(0) << ": " << result.err;
    return result.out;
}

void type_into(WebDriver& driver, const std::string& selector, const std::string& text) {
    // React tracks the value through a setter on the element itself, so a plain assignment would
    // look like no change and the event would be ignored. The prototype's setter goes around that,
    // and the event has to bubble to reach React's listener higher up. Focus and blur then run
    // what the page does when a field is left.
    driver.execute(R"(
        const field = document.querySelector(arguments[0]);
        const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.focus();
        field.blur();
    )",
                   core::Json::array({selector, text}));
}

core::Json invoke(WebDriver& driver, const std::string& command, const core::Json& args) {
    // Command and arguments travel as script arguments, so quotes in them need no escaping.
    return driver.execute("return window.__ORVEL__.invoke(arguments[0], arguments[1]);",
                          core::Json::array({command, args}));
}

// Each click follows a wait for text of its screen, so it cannot land on the one before. The
// download step has a longer limit of 180 s.
void onboard(WebDriver& driver) {
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    ASSERT_TRUE(driver.click("Download"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("Recent dictations")) << driver.page_text();
}

namespace {

// With isolation_level=None Python opens no transactions of its own, so BEGIN EXCLUSIVE runs as
// written. The lock lasts until the process ends, at the latest after the 600 s sleep. On a
// database in WAL mode it keeps out writers but not readers.
constexpr const char* kHoldLock = R"(
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute('BEGIN EXCLUSIVE')
time.sleep(600)
)";

// Whether another connection can write the library now.
bool writable(const std::filesystem::path& database) {
    // BEGIN IMMEDIATE asks for the write lock at once, without waiting for a first write, and
    // ROLLBACK leaves the library unchanged.
    auto tried = testing_support::run_child(
        {"/usr/bin/sqlite3", database.string(), "BEGIN IMMEDIATE; ROLLBACK;"}, "");
    return tried.exit_code == 0;
}

}  // namespace

std::unique_ptr<AppProcess> hold_library_lock(const std::filesystem::path& database) {
    auto holder = std::make_unique<AppProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-c", kHoldLock, database.string()},
        std::map<std::string, std::string>{});
    // Python needs time to start and take the lock, so it is tested from outside until a write is
    // refused. On a timeout the holder is destroyed on return, and the caller has to check for
    // null.
    if (!within(std::chrono::seconds(30), [&] { return !writable(database); })) {
        ADD_FAILURE() << "no lock taken on " << database;
        return nullptr;
    }
    return holder;
}

bool instance_released(const std::filesystem::path& data_dir, std::chrono::milliseconds bound) {
    const std::filesystem::path lock = data_dir / "com.orvel.app" / "instance" / "instance.lock";
    return within(bound, [&] {
        // Opened without O_CREAT, so polling does not make the file; a lock file that cannot be
        // opened counts as released.
        int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return true;
        // LOCK_NB makes a held lock answer at once, which keeps the polling within its bound. A
        // lock won here is given up by the close below.
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    });
}

std::string visible_window(const std::string& name) {
    // The name is a pattern, and the anchors make it exact: "^ORVEL$" does not match "ORVEL
    // couldn't start". run_tool is not used because xdotool exits with an error when nothing
    // matches, which is a valid answer here.
    auto result = testing_support::run_child(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, "");
    // Several matches come one per line and the first is taken; without a line break the whole
    // output is returned, empty included.
    return result.out.substr(0, result.out.find('\n'));
}

std::vector<std::string> layout_findings(WebDriver& driver) {
    // Read from disk once and reused by later calls.
    static const std::string script = testing_support::read_file(ORVEL_E2E_LAYOUT_CHECK);
    auto found = driver.execute(script);
    std::vector<std::string> lines;
    for (const auto& line : found)
        lines.push_back(line.get<std::string>());
    return lines;
}

void resize_window(WebDriver& driver, WindowSize size) {
    std::string id = visible_window("ORVEL");
    ASSERT_FALSE(id.empty());
    // At the display's corner, so that the widest size is on screen whole.
    run_tool({"/usr/bin/xdotool", "windowmove", "--sync", id, "0", "0"});
    run_tool({"/usr/bin/xdotool", "windowsize", "--sync", id, std::to_string(size.width),
              std::to_string(size.height)});
    // The page has its new size; then room for it to lay out and draw.
    bool sized = within(10s, [&] {
        return driver.execute(
                   "return window.innerWidth === arguments[0] && "
                   "window.innerHeight === arguments[1];",
                   core::Json::array({size.width, size.height})) == true;
    });
    ASSERT_TRUE(sized) << "the page never took the size " << size.width << "x" << size.height;
    std::this_thread::sleep_for(400ms);
}

void window_shots(WebDriver& driver, const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    // One lookup serves all sizes, since resizing keeps the window's id.
    std::string id = visible_window("ORVEL");
    ASSERT_FALSE(id.empty());
    for (const WindowSize& size : kCheckedSizes) {
        // Without this check a failed resize would only leave resize_window, and the shot would
        // carry the name of a size the page never had.
        ASSERT_NO_FATAL_FAILURE(resize_window(driver, size));
        std::string size_name = std::to_string(size.width) + "x" + std::to_string(size.height);
        std::filesystem::path shot = folder / (name + "-" + size_name + ".png");
        // Captured before the layout check, so the picture exists when a finding names it.
        run_tool({"/usr/bin/import", "-window", id, shot.string()});
        std::vector<std::string> findings = layout_findings(driver);
        std::string listed;
        for (const auto& finding : findings)
            listed += "\n  " + finding;
        // Not fatal, so the remaining sizes are still shot and checked.
        EXPECT_TRUE(findings.empty()) << "layout of \"" << name << "\" at " << size_name << " ("
                                      << shot.string() << "):" << listed;
    }
}

ScreenShots::ScreenShots(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Uses the member, because the parameter has been moved from.
    std::filesystem::create_directories(folder_);
}

void ScreenShots::screen(const std::string& name) const {
    run_tool({"/usr/bin/import", "-window", "root", (folder_ / (name + ".png")).string()});
}

}  // namespace e2e
