// Quitting while a dictation's save waits on a locked library, on the real
// application: another program holds the library database locked, so each
// save waits out its busy time-out, fails and is tried again. From the moment
// the dictation is typed until the library takes it, the tray's Quit asks
// first and names it; a question left open never says the work is saved while
// the lock holds; once the lock goes, a retry stores the dictation and the
// question says so.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "core/sqlite.h"
#include "e2e/process_tree.h"
#include "e2e/tray_host.h"
#include "roads/road.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace roads;

constexpr const char* kSaveQuestion = "[role='alertdialog']";

class SaveInFlightRoad : public capture_testing::WithPulseServer {};

TEST_F(SaveInFlightRoad, AQuitWhileTheLibraryIsLockedAsksUntilTheDictationIsStored) {
    auto shots = road_shots("save-in-flight");
    ModelHost host;
    e2e::DesktopHome home;
    e2e::TrayHost tray;
    auto driver = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host.app_env(home), 240s);
    ASSERT_TRUE(tray.wait_item()) << app_log_tail(home);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));
    const pid_t app = driver->app_pid();

    // The toasts come and go: the page notes the ones that showed.
    driver->execute(R"(
        window.__shown = new Set();
        const watched = ["couldn't save this dictation yet"];
        new MutationObserver(() => {
            const text = document.body.textContent;
            for (const words of watched) if (text.includes(words)) window.__shown.add(words);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    )");
    auto save_failed = [&] {
        return driver->execute(
                   "return window.__shown.has(\"couldn't save this dictation yet\");") == true;
    };

    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(text_window).empty(); }));
    e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

    // Held locked from here on: the app's writes wait, then fail busy.
    auto lock = sqlite::Connection::open(home.app_data_dir() / "halvorn.db", 0);
    ASSERT_TRUE(lock.ok()) << lock.error().display();
    std::optional<sqlite::Connection> holder(std::move(lock).value());
    ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE;").ok());

    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver->wait_for_text("Recording", 30s)) << driver->page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_TRUE(e2e::within(240s, [&] { return !typed_text(text_window).empty(); }))
        << driver->page_text();

    // Asked at once, while the first save still waits for the lock.
    ASSERT_NO_FATAL_FAILURE(tray.click("Quit ORVEL"));
    ASSERT_TRUE(driver->wait_for_text_in(kSaveQuestion, "Some of your work isn't saved yet", 30s))
        << driver->page_text() << "\n"
        << app_log_tail(home);
    EXPECT_TRUE(e2e::alive(app)) << "the app quit with the dictation unsaved";
    EXPECT_NE(driver->text_of(std::string(kSaveQuestion) + " ul[aria-label='Not saved yet']")
                  .find("a dictation: “"),
              std::string::npos);
    shots.screen("01-asked-while-locked");

    // Through several tries on the lock, the open question keeps the
    // dictation listed.
    std::set<std::string> titles;
    ASSERT_TRUE(e2e::within(240s, [&] {
        titles.insert(driver->text_of(std::string(kSaveQuestion) + " h2"));
        return save_failed();
    })) << app_log_tail(home);
    e2e::within(20s, [&] {
        titles.insert(driver->text_of(std::string(kSaveQuestion) + " h2"));
        return false;
    });
    EXPECT_EQ(titles, std::set<std::string>{"Some of your work isn't saved yet"});
    EXPECT_EQ(e2e::invoke(*driver, "library_list_dictations", core::Json::object()).size(), 0u);

    // The lock goes: a retry stores the dictation, and the question says so.
    holder.reset();
    ASSERT_TRUE(driver->wait_for_text_in(kSaveQuestion, "Your work is saved", 240s))
        << driver->page_text() << "\n"
        << app_log_tail(home);
    shots.screen("02-saved-while-asked");
    auto listed = e2e::invoke(*driver, "library_list_dictations", core::Json::object());
    ASSERT_EQ(listed.size(), 1u) << core::dump_json(listed);
    EXPECT_EQ(trimmed(listed[0]["text"].get<std::string>()), trimmed(typed_text(text_window)));

    // Nothing is left unsaved: the tray's Quit quits without asking.
    ASSERT_TRUE(driver->click_within(kSaveQuestion, "Keep ORVEL open"));
    ASSERT_TRUE(e2e::within(30s, [&] {
        return driver->execute(
                   "return document.querySelector(\"[role='alertdialog']\") === null;") == true;
    }));
    std::vector<pid_t> started = e2e::descendants(app);
    started.push_back(app);
    ASSERT_NO_FATAL_FAILURE(tray.click("Quit ORVEL"));
    EXPECT_EQ(e2e::still_alive_after(started, 60s), std::vector<pid_t>{})
        << "the app did not quit: " << app_log_tail(home);
    driver.reset();
}

}  // namespace
