// Recovering from what goes wrong, as a user meets it on the real application
// (a virtual display, a private session bus and sound server,
// WebKitWebDriver): a dictation cancelled from the HUD while it is being
// transcribed and dictated again at once types only the second text, and
// the second capture stops when the shortcut is let go; a model file that is
// damaged shows its error with a retry on Home and on Models, and the retry
// loads the model once the file is whole again.
#include "capture/pulse_server.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace roads;

// The messages of the application's log files, in order.
std::vector<std::string> log_messages(const fs::path& app_data) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(app_data)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("log_") && name.ends_with(".txt"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> messages;
    for (const auto& file : files) {
        std::istringstream lines(testing_support::read_file(file));
        for (std::string line; std::getline(lines, line);) {
            auto json = core::Json::parse(line, nullptr, false);
            if (json.is_object() && json.contains("fields") && json["fields"].contains("message"))
                messages.push_back(json["fields"]["message"].get<std::string>());
        }
    }
    return messages;
}

std::size_t count_from(const std::vector<std::string>& messages, std::size_t from,
                       const std::string& prefix) {
    std::size_t count = 0;
    for (std::size_t i = from; i < messages.size(); ++i)
        count += messages[i].find(prefix) != std::string::npos;
    return count;
}

class RecoveryRoad : public AppRoad {
  protected:
    void restart_app() {
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
        start_app();
    }
    bool status_is(const std::string& word, std::chrono::milliseconds bound = 60s) {
        return driver_->wait_for_text_in("[data-testid='status-chip']", word, bound);
    }
};

TEST_F(RecoveryRoad, ADictationCancelledWhileTranscribedAndRedoneAtOnceTypesOnlyTheSecond) {
    auto shots = road_shots("recovery-dictation");
    const fs::path speech = testing_support::test_data_dir() / "jfk.wav";
    start_app();
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(status_is("Ready")) << driver_->page_text();

    // The engine may answer before the cancel arrives; such a round proves
    // nothing and another one is taken.
    bool cancelled_while_transcribing = false;
    for (int round = 1; round <= 4 && !cancelled_while_transcribing; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
        ASSERT_TRUE(e2e::within(30s, [&] { return !reported_window(text_window).empty(); }));
        e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

        // A long first dictation, so that its transcription takes a while.
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        ASSERT_TRUE(status_is("Recording", 30s)) << driver_->page_text();
        pulse().play(speech);
        pulse().play(speech);
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_TRUE(status_is("Transcribing", 30s)) << driver_->page_text();

        // The HUD's Cancel, and the shortcut held again at once.
        const std::size_t before_cancel = log_messages(home_.app_data_dir()).size();
        driver_->execute(
            "return window.__ORVEL__.facility('event.emit', {event: 'hud:cancel', payload: "
            "null});");
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        ASSERT_TRUE(status_is("Recording", 30s)) << driver_->page_text();
        shots.screen("01-round-" + std::to_string(round) + "-recording-again");
        pulse().play(speech);
        const std::size_t before_release = log_messages(home_.app_data_dir()).size();
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});

        // The second capture stops on release and its text is typed then;
        // the controller comes back to Ready.
        // The engine finishes the cancelled transcription first: a loaded
        // machine may take minutes over both.
        ASSERT_TRUE(e2e::within(300s, [&] {
            auto messages = log_messages(home_.app_data_dir());
            return count_from(messages, before_release, "dictation: type_text done") >= 1;
        })) << "nothing was typed after the release";
        ASSERT_TRUE(status_is("Ready", 60s)) << driver_->page_text();
        std::this_thread::sleep_for(2s);  // room for a late, wrong typing
        shots.screen("02-round-" + std::to_string(round) + "-typed");

        auto messages = log_messages(home_.app_data_dir());
        cancelled_while_transcribing =
            count_from(messages, before_cancel, "cancelDictation: status=transcribing") == 1;
        if (!cancelled_while_transcribing) {
            EXPECT_EQ(count_from(messages, before_cancel, "cancelDictation: status=idle"), 1u);
            continue;
        }
        EXPECT_EQ(count_from(messages, before_cancel, "dictation: typing "), 1u)
            << "the cancelled dictation was typed too";
        EXPECT_EQ(count_from(messages, before_release, "dictation: typing "), 1u)
            << "something was typed while the second dictation recorded";
        EXPECT_EQ(count_from(messages, before_cancel, "capture:finished handler: capture="), 2u)
            << "the second capture did not stop on release";
        std::string typed = typed_text(text_window);
        auto saved = e2e::invoke(*driver_, "library_list_dictations", core::Json::object());
        ASSERT_FALSE(saved.empty());
        std::string newest = saved[0]["text"].get<std::string>();
        EXPECT_NE(typed.find(newest), std::string::npos) << typed;
        EXPECT_EQ(typed.find(newest), typed.rfind(newest)) << typed;
        EXPECT_LE(typed.size(), newest.size() + 2) << "more than the second text: " << typed;
    }
    EXPECT_TRUE(cancelled_while_transcribing)
        << "no round had its cancel arrive while the dictation was transcribed";
}

TEST_F(RecoveryRoad, ADamagedModelFileIsSaidSoOnHomeAndModelsAndItsRetryDownloadsItAgain) {
    auto shots = road_shots("recovery-model");
    start_app();
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
    ASSERT_TRUE(status_is("Ready")) << driver_->page_text();

    fs::path model;
    for (const auto& entry : fs::directory_iterator(home_.app_data_dir() / "models"))
        if (entry.path().extension() == ".bin")
            model = entry.path();
    ASSERT_FALSE(model.empty());
    const std::string whole = testing_support::read_file(model);

    // The file is damaged while the app is closed.
    driver_.reset();
    ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
    {
        std::ofstream damaged(model, std::ios::binary | std::ios::trunc);
        damaged << std::string(whole.size() / 2, 'x');
    }
    start_app();
    // The file is not the size the catalogue gives it: the app says it is
    // damaged and removes it, so that a retry cannot load it again.
    const std::string problem = "The speech model file on this computer is damaged.";
    ASSERT_TRUE(driver_->wait_for_text(problem, 120s)) << driver_->page_text();
    ASSERT_TRUE(driver_->wait_for_text("Try again")) << driver_->page_text();
    EXPECT_FALSE(fs::exists(model));
    shots.screen("01-home-model-damaged");

    // Models shows it too; its retry downloads the model again and loads it.
    ASSERT_TRUE(driver_->click("Models"));
    ASSERT_TRUE(driver_->wait_for_text(problem)) << driver_->page_text();
    shots.screen("02-models-model-damaged");
    ASSERT_TRUE(driver_->click("Try again"));
    ASSERT_TRUE(driver_->click("Home"));
    ASSERT_TRUE(status_is("Ready", 120s)) << driver_->page_text();
    EXPECT_EQ(driver_->page_text().find(problem), std::string::npos) << driver_->page_text();
    EXPECT_EQ(testing_support::read_file(model), whole);
    shots.screen("03-home-ready-after-retry");
}

}  // namespace
