// Quitting the real application the way a user does, from the tray's menu,
// in each state it may be in: idle, recording a dictation, recording a
// meeting (the app asks first, and the user confirms) and polishing a
// meeting's transcript in the engine. Each time the app and every process it
// started (the engine, WebKit's helpers, any other) end within 10 s.
#include "capture/pulse_server.h"
#include "e2e/process_tree.h"
#include "e2e/tray_host.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

namespace {

using namespace roads;

constexpr auto kQuitBound = 10s;

// Processes with their command names: "123 kesto, 124 ffmpeg".
std::string described(const std::vector<pid_t>& pids) {
    std::string text;
    for (pid_t pid : pids)
        text += (text.empty() ? "" : ", ") + std::to_string(pid) + " " + e2e::command_name(pid);
    return text;
}

class QuitRoad : public capture_testing::WithPulseServer {
  protected:
    // Starts the app in the test's home (onboarded once) and waits until
    // Home shows it ready and its tray item is there.
    void start_app() {
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
        // A loaded machine may take minutes for a start and the engine's
        // first load: the bounds are those of such a machine.
        try {
            driver_ = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                                       std::vector<std::string>{"--automation"},
                                                       host_.app_env(home_), 240s);
        } catch (const std::exception& e) {
            FAIL() << e.what() << "\n" << app_log_tail(home_);
        }
        if (!onboarded_) {
            ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
            onboarded_ = true;
        }
        ASSERT_TRUE(driver_->wait_for_text("Ready", 240s)) << driver_->page_text() << "\n"
                                                           << app_log_tail(home_);
        ASSERT_TRUE(tray_.wait_item()) << app_log_tail(home_);
    }

    // Waits until a process of the app named `name` runs.
    bool runs(const std::string& name) {
        return e2e::within(120s, [&] {
            auto started = e2e::descendants(driver_->app_pid());
            return std::any_of(started.begin(), started.end(),
                               [&](pid_t pid) { return e2e::command_name(pid) == name; });
        });
    }

    ModelHost host_;
    e2e::DesktopHome home_;
    e2e::TrayHost tray_;
    std::unique_ptr<e2e::WebDriver> driver_;
    bool onboarded_ = false;
};

TEST_F(QuitRoad, TheTraysQuitEndsTheAppAndEveryProcessItStartedInEachState) {
    // An hour of speech for the polish pass.
    testing_support::TempDir media;
    const fs::path long_talk = media / "long talk.wav";
    auto made = testing_support::run_child(
        {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-stream_loop", "330", "-i",
         (testing_support::test_data_dir() / "jfk.wav").string(), "-c", "copy", long_talk.string()},
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;

    struct State {
        const char* name;
        // Brings the started app into the state.
        std::function<void()> enter;
        // The quit dialog's title when the app asks first; none when it quits.
        const char* asks;
        // What the state leaves to do once the app is gone.
        std::function<void()> after = [] {};
    };
    const State states[] = {
        {"idle", [] {}, nullptr},
        {"recording a dictation",
         [&] {
             e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
             ASSERT_TRUE(driver_->wait_for_text("Recording", 30s)) << driver_->page_text();
         },
         nullptr,
         [] {
             e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
         }},
        {"recording a meeting",
         [&] {
             e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
             ASSERT_TRUE(driver_->wait_for_text("Listening", 30s)) << driver_->page_text();
             pulse().play(testing_support::test_data_dir() / "jfk.wav");
         },
         "A meeting is still recording"},
        // The page asks for the polish pass as its Polish button does, over an
        // hour of speech, so that the engine is still at it when the user quits.
        {"polishing a meeting",
         [&] {
             driver_->execute(
                 "window.polishEnded = false;"
                 "window.__ORVEL__.invoke('engine_transcribe_meeting', {opts: {sources: "
                 "[{speaker: 0, wavPath: arguments[0], strongSpeech: true}]}})"
                 ".finally(() => { window.polishEnded = true; });"
                 "return null;",
                 core::Json::array({long_talk.string()}));
             ASSERT_TRUE(e2e::comes_to_work(driver_->app_pid(), "kesto", 120s))
                 << "the polish pass never started";
             ASSERT_EQ(driver_->execute("return window.polishEnded;"), false)
                 << "the polish pass ended before the quit";
         },
         nullptr},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        ASSERT_NO_FATAL_FAILURE(start_app());
        ASSERT_NO_FATAL_FAILURE(state.enter());
        ASSERT_TRUE(runs("kesto")) << "no engine runs";
        const pid_t app = driver_->app_pid();
        std::vector<pid_t> started = e2e::descendants(app);
        started.push_back(app);
        std::string names = described(started);

        ASSERT_NO_FATAL_FAILURE(tray_.click("Quit ORVEL"));
        if (state.asks) {
            ASSERT_TRUE(driver_->wait_for_text_in("[role='alertdialog']", state.asks, 30s))
                << driver_->page_text();
            EXPECT_TRUE(e2e::alive(app)) << "the app quit without asking";
            try {
                driver_->click_within("[role='alertdialog']", "Quit");
            } catch (const std::exception&) {
                // The app may end before the driver answers the click.
            }
            for (pid_t pid : e2e::descendants(app)) {
                if (std::find(started.begin(), started.end(), pid) == started.end()) {
                    started.push_back(pid);
                    names += ", " + described({pid});
                }
            }
        }
        const auto asked = std::chrono::steady_clock::now();
        const auto left = e2e::still_alive_after(started, kQuitBound);
        std::cout << "quit while " << state.name << ": "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
                  << " s until the last of " << names << " ended" << std::endl;
        state.after();
        EXPECT_EQ(left, std::vector<pid_t>{})
            << "still running " << kQuitBound.count() << " s after the quit: " << described(left)
            << " (of " << names << ")\n"
            << app_log_tail(home_);
        driver_.reset();
    }
}

}  // namespace
