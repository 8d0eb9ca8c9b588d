// The quit question on the real application says what a quit does, and a
// quit keeps what it says it keeps:
// - an action item the locked library refused is kept for the next start:
//   the question says so, "Quit anyway" quits, and the next start stores
//   the item once the lock has gone;
// - a meeting started with its shortcut while the question is open about
//   another meeting still finishing (its engine held still) is named by the
//   question: the recording stops too.
#include "core/json_dump.h"
#include "library/kept_edits.h"
#include "recording_deaths.h"

#include <regex>

namespace {

using namespace roads;

constexpr const char* kQuestion = "[role='alertdialog']";

class QuitQuestionRoad : public RecordingDeathsRoad {
  protected:
    std::string lead() { return driver_->text_of(std::string(kQuestion) + " p"); }
    void quit_anyway() {
        std::vector<pid_t> started = e2e::descendants(app_);
        started.push_back(app_);
        try {
            driver_->click_within(kQuestion, "Quit anyway");
        } catch (const std::exception&) {
            // The app may end before the driver answers the click.
        }
        EXPECT_EQ(e2e::still_alive_after(started, 60s), std::vector<pid_t>{})
            << "the app did not quit\n"
            << app_log_tail(home_);
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
    }
};

TEST_F(QuitQuestionRoad, AnEditTheLockedLibraryRefusedIsStoredAtTheNextStartAfterQuitAnyway) {
    auto shots = road_shots("quit-question-edit");
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    const std::string meeting =
        e2e::invoke(*driver_, "library_save_meeting",
                    {{"meeting",
                      {{"title", "Catering plan"},
                       {"durationSec", 60},
                       {"segments", core::Json::array({{{"startCs", 0},
                                                        {"stopCs", 300},
                                                        {"speaker", 0},
                                                        {"text", "Who books the food?"}}})}}}})
            .get<std::string>();
    driver_->execute(R"(
        window.__shown = new Set();
        const watched = ["couldn't save this change yet"];
        new MutationObserver(() => {
            const text = document.body.textContent;
            for (const words of watched) if (text.includes(words)) window.__shown.add(words);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    )");
    ASSERT_TRUE(driver_->click("Library"));
    ASSERT_TRUE(driver_->click("Catering plan"));
    ASSERT_TRUE(driver_->click("+ Add action item"));

    // Held locked from here on: the app's writes wait, then fail busy.
    auto lock = e2e::hold_library_lock(home_.app_data_dir() / "halvorn.db");
    ASSERT_TRUE(lock);
    // the text, then Enter (the key WebDriver names U+E007)
    ASSERT_TRUE(
        driver_->type("input[aria-label='New action item']", "Call the caterer\xEE\x80\x87"));
    ASSERT_TRUE(e2e::within(240s, [&] {
        return driver_->execute("return window.__shown.has(\"couldn't save this change yet\");") ==
               true;
    })) << driver_->page_text();

    ASSERT_NO_FATAL_FAILURE(tray_.click("Quit ORVEL"));
    ASSERT_TRUE(driver_->wait_for_text_in(kQuestion, "Some of your work isn't saved yet", 30s))
        << driver_->page_text();
    EXPECT_EQ(lead(),
              "Saving it is tried again. If you quit now, ORVEL saves your changes the next time "
              "it starts.");
    EXPECT_EQ(driver_->text_of(std::string(kQuestion) + " ul[aria-label='Not saved yet']"),
              "the new action item “Call the caterer”");
    shots.screen("01-quit-question");
    // What the question promises is on disk before the user answers it.
    const auto kept = library::KeptEdits(home_.app_data_dir() / library::kKeptEditsFileName).read();
    ASSERT_TRUE(kept.ok()) << kept.error().chain();
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().edit["text"], "Call the caterer");
    ASSERT_NO_FATAL_FAILURE(quit_anyway());

    lock.reset();
    ASSERT_NO_FATAL_FAILURE(start_ready());
    auto items = [&] {
        std::vector<std::string> texts;
        auto record = e2e::invoke(*driver_, "library_get_meeting", {{"id", meeting}});
        for (const auto& item : record["actionItems"])
            texts.push_back(item["text"].get<std::string>());
        return texts;
    };
    ASSERT_TRUE(e2e::within(120s, [&] { return !items().empty(); })) << app_log_tail(home_);
    EXPECT_EQ(items(), std::vector<std::string>{"Call the caterer"});
    ASSERT_TRUE(e2e::within(60s, [&] {
        return home_.app_logs().find("library edit: a item-add edit kept from before saved") !=
                   std::string::npos &&
               !fs::exists(home_.app_data_dir() / library::kKeptEditsFileName);
    })) << app_log_tail(home_);
    shots.screen("02-stored-at-the-next-start");
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

TEST_F(QuitQuestionRoad, AMeetingStartedWhileTheQuestionIsOpenIsNamedByIt) {
    auto shots = road_shots("quit-question-meeting");
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    ASSERT_NO_FATAL_FAILURE(stopped_and_finishing());

    ASSERT_NO_FATAL_FAILURE(tray_.click("Quit ORVEL"));
    ASSERT_TRUE(
        driver_->wait_for_text_in(kQuestion, "A meeting's transcript is still finishing", 60s))
        << driver_->page_text();
    // The finishing meeting by its title.
    const std::regex finishing(R"(If you quit now, the last .+ of “[^”]+” won't be transcribed\.)");
    EXPECT_TRUE(std::regex_search(lead(), finishing)) << lead();
    shots.screen("01-finishing");

    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(driver_->wait_for_text_in(kQuestion, "A meeting is still recording", 60s))
        << driver_->page_text();
    const std::regex both(
        R"(If you quit now, the recording stops here and the last .+ of “[^”]+” won't be transcribed\.)");
    EXPECT_TRUE(std::regex_search(lead(), both)) << lead();
    shots.screen("02-a-meeting-started-meanwhile");
    ASSERT_NO_FATAL_FAILURE(quit_anyway());
    resume_engine();
}

}  // namespace
