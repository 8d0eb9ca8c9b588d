// The tray's menu, handlers and looks over a recording fake of the icon.
#include "desktop/tray.h"
#include "input/shortcut_route.h"
#include "support/logging_child.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace {

using core::Json;
using platform::tray::MenuEntry;
using platform::tray::TraySpec;

// Tests the tray over a fake icon that writes each change into a list of strings. The fixture's
// factory keeps the requested spec, the menu handler and a pointer to the fake, so a test can read
// the menu, choose entries and make changes fail. Work meant for the main thread is only queued,
// and the icon's changes show up in the list once the test runs that queue. The tray has to be
// created before a menu entry is chosen.
struct FakeTray : platform::tray::TrayIcon {
    // Not owned: the list belongs to the fixture, which reads it directly.
    std::vector<std::string>* calls;
    std::set<std::string> failing;  // "image", "tooltip", "text"

    explicit FakeTray(std::vector<std::string>* log) : calls(log) {}

    // Notes the attempt before deciding whether it fails, so failed changes are counted too. With
    // what = "image" and value = "rec-img" the entry is "image rec-img", and a failure reads "no
    // image today".
    core::Result<void> record(const std::string& what, std::string_view value) {
        calls->push_back(what + " " + std::string(value));
        if (failing.contains(what))
            return core::AppError::format("no {} today", what);
        return core::Ok{};
    }
    core::Result<void> set_image(std::string_view image) override { return record("image", image); }
    core::Result<void> set_tooltip(std::string_view text) override {
        return record("tooltip", text);
    }
    core::Result<void> set_entry_text(std::string_view id, std::string_view text) override {
        // Id and text are joined into one value, as in "text meeting=Stop meeting".
        return record("text", std::string(id) + "=" + std::string(text));
    }
};

class TrayTest : public testing::Test {
  protected:
    TrayTest()
        : runtime(1, 1),
          app(runtime, core::App::Hooks{[this](std::string_view event, const Json& payload) {
                                            events.emplace_back(std::string(event), payload);
                                        },
                                        [this](std::function<void()> work) {
                                            // Nothing runs here; a test can therefore see what was
                                            // queued before it takes effect.
                                            main_queue.push_back(std::move(work));
                                        },
                                        [this](int code) { exit_codes.push_back(code); }}) {}

    // Builds the tray over a fake; the fake and the menu handler are kept.
    FakeTray* create(tray::TrayImages images = {"/run/icons", "idle-img", "rec-img"}) {
        FakeTray* made = nullptr;
        auto created = tray::create_tray(
            app, images,
            [&](const TraySpec& s, platform::tray::MenuHandler handler)
                -> core::Result<std::unique_ptr<platform::tray::TrayIcon>> {
                // Copied, because the test reads the spec after the factory has returned.
                spec = s;
                on_menu = std::move(handler);
                auto fake = std::make_unique<FakeTray>(&calls);
                // The plain pointer is taken before ownership moves into the result; afterwards
                // fake is null. It stays usable only while the tray keeps the icon.
                made = fake.get();
                return std::unique_ptr<platform::tray::TrayIcon>(std::move(fake));
            },
            tray::TrayHooks{.show_main_window = [this] { ++shown; },
                            .shortcut =
                                [this](std::string_view event, const Json& payload) {
                                    // Menu entries take the same way as keyboard shortcuts, so the
                                    // route's rules apply to them as well.
                                    hotkeys::send_shortcut(app, event, payload);
                                }});
        EXPECT_TRUE(created.ok());
        return made;
    }

    void run_main() {
        while (!main_queue.empty()) {
            // The work is taken out of the queue before it runs, so it may queue more work, which
            // the same loop then picks up.
            auto work = std::move(main_queue.front());
            main_queue.pop_front();
            work();
        }
    }

    core::Runtime runtime;
    core::App app;
    std::vector<std::pair<std::string, Json>> events;
    std::deque<std::function<void()>> main_queue;
    std::vector<int> exit_codes;
    // The spec and the menu handler are filled in by create().
    TraySpec spec;
    platform::tray::MenuHandler on_menu;
    std::vector<std::string> calls;
    int shown = 0;
};

TEST_F(TrayTest, IconAndMenuAreBuiltAsTheDesktopShowsThem) {
    create();
    EXPECT_EQ(spec.id, "main-tray");
    EXPECT_EQ(spec.tooltip, "ORVEL");
    EXPECT_EQ(spec.image_folder, std::filesystem::path("/run/icons"));
    EXPECT_EQ(spec.image, "idle-img");
    EXPECT_EQ(spec.secondary_entry, "open") << "a middle click opens the main window";
    std::vector<std::pair<std::string, std::string>> menu;
    // Separators appear in the list as entries with an empty id and an empty text.
    for (const MenuEntry& entry : spec.menu)
        menu.emplace_back(entry.id, entry.text);
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{
                        {"open", "Open ORVEL"},
                        {"", ""},
                        {"dictate", "Start / stop dictation"},
                        {"meeting", "Start / stop meeting"},
                        {"", ""},
                        {"quit", "Quit ORVEL"}}));
    auto state = app.state<tray::TrayState>();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->recording);
}

TEST_F(TrayTest, WithoutImagesTheIconHasNone) {
    // Empty image names become absent values in the spec, not empty strings.
    create({});
    EXPECT_FALSE(spec.image);
    EXPECT_FALSE(spec.image_folder);
    tray::update_tray_recording(app, true);
    run_main();
    // With no image to switch to, the image change is skipped, but the tooltip and the menu label
    // still follow.
    EXPECT_EQ(calls, (std::vector<std::string>{"tooltip ORVEL \u00b7 Recording a meeting",
                                               "text meeting=Stop meeting"}));
}

TEST_F(TrayTest, AFailedIconIsASetUpFailureAndLeavesNoState) {
    auto created = tray::create_tray(
        app, {},
        [](const TraySpec&,
           platform::tray::MenuHandler) -> core::Result<std::unique_ptr<platform::tray::TrayIcon>> {
            // The factory's error is handed on with its text unchanged, and no TrayState is
            // registered.
            return core::AppError("no tray today");
        },
        {});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(), "no tray today");
    EXPECT_FALSE(app.state<tray::TrayState>());
}

TEST_F(TrayTest, MenuEntriesOpenEmitAndQuit) {
    create();
    on_menu("open");
    EXPECT_EQ(shown, 1);
    on_menu("dictate");
    on_menu("meeting");
    // An unknown id is ignored: the count below stays at the two events from dictate and meeting.
    on_menu("nonsense");
    ASSERT_EQ(events.size(), 2u);
    // Dictation says which kind of press it was; the meeting event carries an empty object.
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"hotkey:dictate", {{"kind", "toggle"}}}));
    EXPECT_EQ(events[1], (std::pair<std::string, Json>{"hotkey:meeting", Json::object()}));
    EXPECT_TRUE(exit_codes.empty());
    // The entries go the shortcuts' way: with no page loaded and nothing
    // recording, a start is dropped.
    auto route = std::make_shared<hotkeys::ShortcutRoute>();
    // Until now no route was registered and the entries went straight through. From here
    // page_ready is still false, so both starts are dropped and the count stays at 2.
    app.manage(route);
    on_menu("dictate");
    on_menu("meeting");
    EXPECT_EQ(events.size(), 2u);
    // With the page ready the next start passes, which makes 3 events.
    route->page_ready.store(true);
    on_menu("meeting");
    EXPECT_EQ(events.size(), 3u);
    on_menu("quit");
    EXPECT_EQ(exit_codes, std::vector<int>{0}) << "nothing is being finished: quit at once";
    // Still 1, from "open": a quit that is not held does not bring up the window.
    EXPECT_EQ(shown, 1);
}

TEST_F(TrayTest, LooksSwitchOnlyWhenTheyChangeAndOnTheMainThread) {
    tray::update_tray_recording(app, true);  // before the tray exists: nothing
    EXPECT_TRUE(main_queue.empty());
    create();

    // A new tray starts as idle, so false is no change and nothing is queued.
    tray::update_tray_recording(app, false);  // already idle
    EXPECT_TRUE(main_queue.empty());

    tray::update_tray_recording(app, true);
    EXPECT_TRUE(calls.empty()) << "the icon is touched on the main thread only";
    run_main();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"image rec-img", "tooltip ORVEL \u00b7 Recording a meeting",
                                        "text meeting=Stop meeting"}));
    calls.clear();
    // The flag is already true, so the image, tooltip and label are not set again.
    tray::update_tray_recording(app, true);
    run_main();
    EXPECT_TRUE(calls.empty());

    tray::update_tray_recording(app, false);
    run_main();
    // Going idle restores the label the menu was built with.
    EXPECT_EQ(calls, (std::vector<std::string>{"image idle-img", "tooltip ORVEL",
                                               "text meeting=Start / stop meeting"}));
}

TEST_F(TrayTest, FailedChangesAreLoggedAndNotRetried) {
    testing_support::TempDir dir;
    testing_support::LoggingChild child(dir);
    // What is logged in this block is read back from the child's log file afterwards, so each step
    // that should leave a line belongs inside it.
    testing_support::run_logging_child(child, std::nullopt, [&] {
        FakeTray* fake = create();
        fake->failing = {"image", "tooltip", "text"};
        tray::update_tray_recording(app, true);
        run_main();
        // A failed image does not stop the tooltip and the label from being tried, hence 3
        // attempts.
        testing_support::child_expect(calls.size() == 3, "every change is tried");
        tray::update_tray_recording(app, true);
        run_main();
        // The recording flag is set even though all three changes failed, so a second true counts
        // as no change and the total stays at 3.
        testing_support::child_expect(calls.size() == 3, "the flag changed anyway");
        // From here the changes succeed, so going idle logs no warning.
        fake->failing.clear();
        tray::update_tray_recording(app, false);
        run_main();
    });
    std::vector<std::string> messages;
    for (const auto& line : testing_support::read_lines(child.log_file)) {
        Json event = Json::parse(line);
        // Lines from other parts of the program are skipped, so only the tray's own messages are
        // compared.
        if (event["target"] == "halvorn::tray")
            messages.push_back(event["level"].get<std::string>() + " " +
                               event["fields"]["message"].get<std::string>());
    }
    // The order matters: the three warnings come before the line that reports the new state, which
    // is written even though each change failed. The repeated call with true leaves no line at
    // all.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "WARN tray: could not change the icon: no image today",
                            "WARN tray: could not change the tooltip: no tooltip today",
                            "WARN tray: could not relabel the meeting entry: no text today",
                            "INFO tray: recording a meeting",
                            "INFO tray: idle",
                        }));
}

}  // namespace
