// The real application under a virtual display driven through WebKitWebDriver:
// the Files folder in Settings. A relative path and a folder that cannot be
// made (/proc/nope: it does not exist, and /proc takes no new folder) are
// refused with the reason beside the field and the settings file keeps the
// folder before them; a usable folder is saved. Browse from the refused
// folder opens the chooser at the folder in force. A half-typed folder is not
// saved when Browse is pressed, nor when its chooser is cancelled; a refused
// folder Browse picks shows in the field beside its refusal.
// Screenshots at each checked size go to <build>/e2e-screenshots/files-folder/.
#include "core/json.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kFilesFolderShots =
    testing_support::binary_dir() / "e2e-screenshots" / "files-folder";
const std::string kField = "input[aria-label='Files folder']";
// The toasts and notices at the bottom of the window.
const std::string kToasts = "div[role=status][aria-live=polite]";

// The folder the settings file holds; empty for the default.
std::string stored_folder(const e2e::DesktopHome& home) {
    auto settings =
        core::Json::parse(testing_support::read_file(home.app_data_dir() / "settings.json"));
    if (!settings.contains("storage") || !settings["storage"].contains("exportDir") ||
        settings["storage"]["exportDir"].is_null())
        return "";
    return settings["storage"]["exportDir"].get<std::string>();
}

// The ids of the visible windows.
std::vector<std::string> visible_windows() {
    auto found = testing_support::run_child(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", ""}, "");
    std::vector<std::string> ids;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

// The window that shows within 30 s and is not among `before`; empty if none.
std::string new_window(const std::vector<std::string>& before) {
    std::string found;
    e2e::within(30s, [&] {
        for (const auto& id : visible_windows())
            if (std::find(before.begin(), before.end(), id) == before.end())
                found = id;
        return !found.empty();
    });
    return found;
}

// Whether the window is gone within 30 s.
bool gone(const std::string& window) {
    return e2e::within(30s, [&] {
        const auto now = visible_windows();
        return std::find(now.begin(), now.end(), window) == now.end();
    });
}

// Types `text` into the field as keys would, without leaving it.
void type_without_leaving(e2e::WebDriver& driver, const std::string& text) {
    driver.execute(R"(
        const field = document.querySelector(arguments[0]);
        field.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
        field.dispatchEvent(new Event('input', { bubbles: true }));
    )",
                   core::Json::array({kField, text}));
}

TEST(FilesFolderRoad, AFolderThatCannotHoldFilesIsRefusedAndBrowseSavesNoHalfTypedFolder) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    testing_support::TempDir folders;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.click("Integrations"));
    ASSERT_TRUE(driver.wait_for_text("Where your files are saved")) << driver.page_text();

    // A usable folder that does not exist yet is saved.
    const std::string usable = (folders.path() / "Transcripts here").string();
    e2e::type_into(driver, kField, usable);
    ASSERT_TRUE(e2e::within(30s, [&] { return stored_folder(home) == usable; }))
        << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text_in(kToasts, "Saved")) << driver.page_text();
    ASSERT_TRUE(e2e::within(30s, [&] {
        return driver.text_of(kToasts).find("Saved") == std::string::npos;
    })) << "the toast of the saved folder stays";

    struct Refused {
        std::string typed;
        std::string says;
    };
    for (const Refused& refused : {
             Refused{"Documents/Orvel", "Enter the folder's full path, starting with /."},
             Refused{"/proc/nope",
                     "ORVEL can't save files there: /proc/nope does not exist, "
                     "and it can't be created in /proc"},
         }) {
        SCOPED_TRACE(refused.typed);
        e2e::type_into(driver, kField, refused.typed);
        ASSERT_TRUE(driver.wait_for_text_in("[role=alert]", refused.says)) << driver.page_text();
        EXPECT_EQ(driver.text_of(kToasts).find("Saved"), std::string::npos)
            << driver.text_of(kToasts);
        EXPECT_EQ(stored_folder(home), usable);
    }
    e2e::window_shots(driver, kFilesFolderShots, "01-refused-folder");
    EXPECT_EQ(driver.text_of("[role=alert]").find("No such file"), std::string::npos)
        << driver.text_of("[role=alert]");

    // Browse from the refused folder: the chooser opens at the folder in
    // force, so taking the folder it shows changes nothing and the refusal
    // goes. Opened near the refused one, it would offer /proc. (The folder in
    // force is made here, as its first export would.)
    fs::create_directories(usable);
    auto before = visible_windows();
    ASSERT_TRUE(driver.click_css("button[aria-label='Browse for the files folder']"));
    std::string chooser = new_window(before);
    ASSERT_FALSE(chooser.empty()) << "no folder chooser came up";
    e2e::run_tool(
        {"/usr/bin/xdotool", "windowfocus", "--sync", chooser, "key", "--clearmodifiers", "alt+o"});
    ASSERT_TRUE(gone(chooser)) << "the chooser did not close";
    ASSERT_TRUE(e2e::within(30s, [&] {
        return driver.execute("return document.querySelector('[role=alert]') === null;") == true;
    })) << driver.page_text();
    EXPECT_EQ(driver.execute("return document.querySelector(arguments[0]).value;",
                             core::Json::array({kField})),
              usable);
    EXPECT_EQ(stored_folder(home), usable);

    // Browse over a half-typed folder: the chooser opens, is cancelled, and
    // the half-typed text was never saved.
    type_without_leaving(driver, "/home/da");
    before = visible_windows();
    ASSERT_TRUE(driver.click_css("button[aria-label='Browse for the files folder']"));
    chooser = new_window(before);
    ASSERT_FALSE(chooser.empty()) << "no folder chooser came up";
    EXPECT_EQ(stored_folder(home), usable) << "pressing Browse saved the half-typed folder";
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", chooser, "key", "--clearmodifiers",
                   "Escape"});
    ASSERT_TRUE(gone(chooser)) << "the chooser did not close";
    std::this_thread::sleep_for(1s);  // room for a late, wrong save
    EXPECT_EQ(stored_folder(home), usable) << "the cancelled chooser saved the half-typed folder";
    EXPECT_EQ(driver.execute("return document.querySelector(arguments[0]).value;",
                             core::Json::array({kField})),
              "/home/da");

    // Browse picks a folder that is refused: the field shows that folder,
    // the one its refusal names, not the half-typed text before it.
    before = visible_windows();
    ASSERT_TRUE(driver.click_css("button[aria-label='Browse for the files folder']"));
    chooser = new_window(before);
    ASSERT_FALSE(chooser.empty()) << "no folder chooser came up";
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", chooser, "key", "--clearmodifiers",
                   "ctrl+l"});
    e2e::run_tool({"/usr/bin/xdotool", "type", "--delay", "50", "/proc/"});
    // Enter on a folder's path in the location takes that folder
    e2e::run_tool({"/usr/bin/xdotool", "key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(gone(chooser)) << "the chooser did not close";
    ASSERT_TRUE(driver.wait_for_text_in("[role=alert]", "ORVEL can't save files there:"))
        << driver.page_text();
    EXPECT_NE(driver.text_of("[role=alert]").find("/proc"), std::string::npos)
        << driver.text_of("[role=alert]");
    EXPECT_EQ(driver.execute("return document.querySelector(arguments[0]).value;",
                             core::Json::array({kField})),
              "/proc");
    EXPECT_EQ(stored_folder(home), usable);
    e2e::window_shots(driver, kFilesFolderShots, "02-refused-folder-browsed");
}

}  // namespace
