// Quitting from the tray while a dictation's save waits for its retry, on the
// real application: its data folder is a small file system that fills up
// after onboarding, so the library cannot store the dictation. The tray's
// Quit then asks first and names the dictation that would be lost; "Keep
// ORVEL open" keeps the app; once there is room again the retry stores the
// dictation, the question asked meanwhile says the work is saved, and the
// next Quit quits at once with the dictation in the library.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/process_tree.h"
#include "e2e/tray_host.h"
#include "road.h"
#include "support/build_files.h"
#include "support/small_tmpfs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace roads;

// The quit question's words for a dictation of `text`: its first 40
// characters (not bytes) and an ellipsis when there is more.
std::string dictation_label(const std::string& text) {
    std::size_t end = 0;
    int chars = 0;
    while (end < text.size() && chars < 40) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        ++chars;
    }
    std::string excerpt = text.substr(0, end);
    if (end < text.size()) {
        excerpt.erase(excerpt.find_last_not_of(" \n") + 1);
        excerpt += "…";
    }
    return "a dictation: “" + excerpt + "”";
}

class QuitUnsavedRoad : public capture_testing::WithPulseServer {};

TEST_F(QuitUnsavedRoad, AQuitWhileADictationsSaveWaitsAsksFirstAndTheRetryStoresIt) {
    auto shots = road_shots("quit-unsaved");
    ModelHost host;
    e2e::DesktopHome home;
    // The data folder (library, settings, logs and the model) on a file
    // system with room for the model and a little more.
    testing_support::SmallTmpfs disk(host.model_size() + 32 * 1024 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    fs::copy(home.data_dir(), disk.path(), fs::copy_options::recursive);
    fs::remove_all(home.data_dir());
    fs::create_directory_symlink(disk.path(), home.data_dir());
    e2e::TrayHost tray;

    std::unique_ptr<e2e::WebDriver> driver;
    auto start = [&] {
        ASSERT_TRUE(e2e::instance_released(home.data_dir()));
        driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                                  std::vector<std::string>{"--automation"},
                                                  host.app_env(home), 240s);
        ASSERT_TRUE(tray.wait_item()) << app_log_tail(home);
    };
    // Onboarded in a start of its own: the web view keeps what the page
    // stores (onboarding done) on disk by the time the app has quit.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));
    driver.reset();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(driver->wait_for_text("Ready", 240s)) << driver->page_text();
    const pid_t app = driver->app_pid();

    // The toasts come and go: the page notes the ones that showed.
    driver->execute(R"(
        window.__shown = new Set();
        const watched = ["couldn't save this dictation yet", 'Dictation saved'];
        new MutationObserver(() => {
            const text = document.body.textContent;
            for (const words of watched) if (text.includes(words)) window.__shown.add(words);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    )");
    auto shown = [&](const std::string& words) {
        return driver->execute("return window.__shown.has(arguments[0]);",
                               core::Json::array({words})) == true;
    };

    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(text_window).empty(); }));
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

    testing_support::fill_up(disk.path());
    ASSERT_EQ(testing_support::free_bytes(disk.path()), 0u) << "the data folder's disk is not full";

    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver->wait_for_text("Recording", 30s)) << driver->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_TRUE(e2e::within(240s, [&] { return !typed_text(text_window).empty(); }))
        << driver->page_text();
    const std::string typed = trimmed(typed_text(text_window));

    // The save failed on the full disk and waits for its retry.
    ASSERT_TRUE(e2e::within(120s, [&] { return shown("couldn't save this dictation yet"); }))
        << driver->page_text();
    shots.screen("01-save-waits");
    EXPECT_EQ(e2e::invoke(*driver, "library_list_dictations", core::Json::object()).size(), 0u);

    // Asked, with the dictation named; kept open.
    auto ask = [&] {
        ASSERT_NO_FATAL_FAILURE(tray.click("Quit ORVEL"));
        ASSERT_TRUE(driver->wait_for_text_in("[role='alertdialog']",
                                             "Some of your work isn't saved yet", 30s))
            << driver->page_text();
        EXPECT_EQ(driver->text_of("[role='alertdialog'] ul[aria-label='Not saved yet']"),
                  dictation_label(typed));
    };
    auto keep_open = [&] {
        ASSERT_TRUE(driver->click_within("[role='alertdialog']", "Keep ORVEL open"));
        ASSERT_TRUE(e2e::within(30s, [&] {
            return driver->execute(
                       "return document.querySelector(\"[role='alertdialog']\") === null;") == true;
        }));
        EXPECT_TRUE(e2e::alive(app)) << "the app quit after Keep ORVEL open";
    };
    ASSERT_NO_FATAL_FAILURE(ask());
    shots.screen("02-quit-question");
    ASSERT_NO_FATAL_FAILURE(keep_open());

    // Asked again while the save still waits; room again while the question
    // is open: a retry stores the dictation, and the question says so.
    ASSERT_NO_FATAL_FAILURE(ask());
    fs::remove(disk / "filler");
    ASSERT_TRUE(e2e::within(240s, [&] { return shown("Dictation saved"); }))
        << driver->page_text() << "\n"
        << app_log_tail(home);
    ASSERT_TRUE(driver->wait_for_text_in("[role='alertdialog']", "Your work is saved", 30s))
        << driver->page_text();
    EXPECT_EQ(driver->text_of("[role='alertdialog'] p"), "Nothing is left to save.");
    EXPECT_EQ(driver->text_of("[role='alertdialog'] ul[aria-label='Not saved yet']"), "");
    shots.screen("03-saved-while-asked");
    ASSERT_NO_FATAL_FAILURE(keep_open());
    // The page told the back end its list was empty before it logged the save.
    ASSERT_TRUE(e2e::within(60s, [&] {
        return home.app_logs().find("dictation: saved after") != std::string::npos;
    })) << app_log_tail(home);
    auto listed = e2e::invoke(*driver, "library_list_dictations", core::Json::object());
    ASSERT_EQ(listed.size(), 1u) << core::dump_json(listed);
    EXPECT_EQ(trimmed(listed[0]["text"].get<std::string>()), typed);
    shots.screen("04-saved");

    // Nothing is left unsaved: Quit quits without asking.
    std::vector<pid_t> started = e2e::descendants(app);
    started.push_back(app);
    ASSERT_NO_FATAL_FAILURE(tray.click("Quit ORVEL"));
    EXPECT_EQ(e2e::still_alive_after(started, 60s), std::vector<pid_t>{})
        << "the app did not quit: " << driver->page_text() << "\n"
        << app_log_tail(home);
    driver.reset();

    // The next start lists the dictation.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(driver->wait_for_text(typed.substr(0, 30))) << driver->page_text();
}

}  // namespace
