// What a start completes of a recording the run before it left, on the real
// application: a dictation the user quit from the tray while it was being
// transcribed is transcribed and saved by the next start (not typed, no
// audio of it kept, the user told once); a start killed while it completes
// a meeting killed as it recorded leaves, after one more start, one row of
// that meeting holding its lines, at most one recording of it in
// Recordings (the one its row links) and no hidden copy there; a start
// killed as it begins to write the notice of a dictation it saved leaves
// that notice to the start after it.
#include "recording_deaths.h"

#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace roads;

// The notices the main page lists for the user.
std::vector<std::string> notices_listed(e2e::WebDriver& driver) {
    std::vector<std::string> texts;
    auto listed = driver.execute(
        "return [...document.querySelectorAll(\"[aria-label='Notices'] li\")]"
        ".map((notice) => notice.textContent);");
    if (listed.is_array()) {
        for (const auto& text : listed)
            texts.push_back(text.get<std::string>());
    }
    return texts;
}

class NextStartCompletionRoad : public RecordingDeathsRoad {
  protected:
    // A dictation spoken and let go while its engine is held still, so that
    // it waits for its words when the user quits from the tray, and is never
    // answered in this run.
    void quit_while_a_dictation_waits_for_its_words() {
        ASSERT_NO_FATAL_FAILURE(dictation_spoken());
        ASSERT_NO_FATAL_FAILURE(pause_engine());
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_TRUE(e2e::within(120s, [&] {
            auto record = open_record();
            return record && record->stopped();
        })) << app_log_tail(home_);
        ASSERT_NO_FATAL_FAILURE(quit_from_tray(/*engine_held=*/true));
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
    }
    // The app started and killed the moment it makes a file in `folder`
    // whose name `matches` (`never_made` says what it failed to do when it
    // makes none).
    void start_killed_as_it_makes(const fs::path& folder,
                                  std::function<bool(const std::string&)> matches,
                                  const std::string& never_made) {
        KillOnCreate killer(folder, std::move(matches));
        ASSERT_TRUE(killer.watching()) << std::strerror(errno);
        e2e::AppProcess completing({ORVEL_E2E_APP_BINARY}, app_env());
        killer.aim_at(completing.pid());
        ASSERT_TRUE(e2e::within(240s, [&] { return !killer.made().empty(); }))
            << never_made << "\n"
            << recordings_logged();
        ASSERT_TRUE(completing.wait_exit(60s)) << "the start outlived its kill";
        std::cout << "  killed as " << killer.made() << " was made" << std::endl;
    }
    // After a start killed as it completed a recording: the next start
    // tells the user `text` once and settles the recording (what `before`
    // did not hold), and the start after it does not tell it again.
    void expect_told_once_by_the_next_starts(const std::string& text, const Holdings& before) {
        // The tray item the killed start registered is not the next start's.
        (void)tray_.wait_item(5s);
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
        std::vector<std::string> told;
        auto told_of_it = [&] {
            told = notices_holding(text);
            return !told.empty();
        };
        ASSERT_NO_FATAL_FAILURE(start_ready());
        EXPECT_TRUE(e2e::within(120s, told_of_it))
            << "the user was never told \"" << text << "\" of what the killed start did\n"
            << driver_->page_text() << "\n"
            << recordings_logged();
        EXPECT_EQ(told.size(), 1u) << "the user is told once";
        ASSERT_NO_FATAL_FAILURE(expect_settled(before, "", /*linked=*/false));

        ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
        ASSERT_NO_FATAL_FAILURE(start_ready());
        EXPECT_FALSE(e2e::within(10s, told_of_it)) << "told again at a later start";
    }
    // The notices the main page lists that hold `text`.
    std::vector<std::string> notices_holding(const std::string& text) {
        std::vector<std::string> holding;
        for (const auto& notice : notices_listed(*driver_)) {
            if (notice.find(text) != std::string::npos)
                holding.push_back(notice);
        }
        return holding;
    }
};

TEST_F(NextStartCompletionRoad, ADictationQuitWhileTranscribedIsSavedByTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const auto before = holdings();
    const int typed = logged({"insertion target"});
    ASSERT_NO_FATAL_FAILURE(quit_while_a_dictation_waits_for_its_words());
    ASSERT_NO_FATAL_FAILURE(start_ready());

    // Its words are saved, or (what must not be) its audio is kept instead.
    ASSERT_TRUE(e2e::within(240s, [&] {
        return !rows_since(before.dictations, "dictations").empty() ||
               (records_left().empty() && !kept_since(before).empty());
    })) << recordings_logged();
    ASSERT_FALSE(rows_since(before.dictations, "dictations").empty())
        << "the dictation's words were not saved; kept instead:" << listed(kept_since(before))
        << "\n"
        << recordings_logged();
    ASSERT_NO_FATAL_FAILURE(expect_settled(before, "", /*linked=*/false));
    const auto rows = rows_since(before.dictations, "dictations");
    EXPECT_EQ(rows.size(), 1u) << "one row per recording";
    EXPECT_NE(row_value("dictations", rows.front(), "text"), "");
    EXPECT_EQ(kept_since(before), std::vector<fs::path>{})
        << "its words are saved: no audio of it is kept";
    EXPECT_EQ(logged({"insertion target"}), typed)
        << "the words of a dictation ended by a quit were typed at the next start";
    std::vector<std::string> told;
    auto about_dictations = [&] {
        told = notices_holding("ictation");
        return !told.empty();
    };
    EXPECT_TRUE(e2e::within(60s, about_dictations)) << "the user was not told\n"
                                                    << driver_->page_text();
    EXPECT_EQ(told.size(), 1u) << "the user is told once";
    for (const auto& text : told)
        std::cout << "  told: " << text << std::endl;
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

// The dictation of the road above, its next start killed the moment it
// begins to write its notice (after it saved the words): the start after
// that tells the user once, and the one after that not again; one row, no
// audio kept, nothing typed.
TEST_F(NextStartCompletionRoad, ADictationsNextStartKilledBeforeItsNoticeIsToldByTheStartAfter) {
    const std::string saved = "A dictation was interrupted: its words are saved in the Library";
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    const auto before = holdings();
    const int typed = logged({"insertion target"});
    ASSERT_NO_FATAL_FAILURE(quit_while_a_dictation_waits_for_its_words());

    ASSERT_NO_FATAL_FAILURE(start_killed_as_it_makes(
        home_.app_data_dir(),
        [](const std::string& name) { return name.starts_with(".notices.json"); },
        "the start that saved the dictation never wrote its notice"));
    EXPECT_EQ(rows_since(before.dictations, "dictations").size(), 1u)
        << "the words were not saved before their notice";
    EXPECT_FALSE(records_left().empty()) << "the record went before its notice was kept";
    ASSERT_NO_FATAL_FAILURE(expect_told_once_by_the_next_starts(saved, before));
    EXPECT_EQ(rows_since(before.dictations, "dictations").size(), 1u) << "one row per recording";
    EXPECT_EQ(kept_since(before), std::vector<fs::path>{}) << "its words are saved: no audio kept";
    EXPECT_EQ(logged({"insertion target"}), typed) << "words were typed at a later start";
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

// Holds still (SIGSTOP) every web process of an app from its start on,
// so that no page of it takes a notice, until the app is killed.
class FrozenPages {
  public:
    explicit FrozenPages(pid_t app) : thread_([this, app] { freeze(app); }) {}
    ~FrozenPages() {
        stop_ = true;
        thread_.join();
        std::lock_guard lock(mutex_);
        for (pid_t page : frozen_)
            ::kill(page, SIGKILL);
    }
    FrozenPages(const FrozenPages&) = delete;
    FrozenPages& operator=(const FrozenPages&) = delete;

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return frozen_.size();
    }

  private:
    void freeze(pid_t app) {
        while (!stop_) {
            for (pid_t child : e2e::descendants(app)) {
                if (!e2e::command_name(child).starts_with("WebKitWebProces"))
                    continue;
                std::lock_guard lock(mutex_);
                if (frozen_.insert(child).second)
                    ::kill(child, SIGSTOP);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::set<pid_t> frozen_;
    std::thread thread_;
};

// A start completes a meeting killed as it recorded, and is killed itself
// once it has told its notice and before any page of it took it: the next
// start tells the user once, and the start after that does not again.
TEST_F(NextStartCompletionRoad, ANoticeAKilledStartNeverShowedIsToldByTheNextStartOnce) {
    const std::string interrupted =
        "A meeting was interrupted: it is in the Library as far as it was transcribed, and its "
        "recording is in Recordings";
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    ASSERT_NO_FATAL_FAILURE(end_app(Death::AppKilled));

    {
        e2e::AppProcess completing({ORVEL_E2E_APP_BINARY}, app_env());
        FrozenPages pages(completing.pid());
        // The meeting is completed: its record gone, its audio kept.
        ASSERT_TRUE(e2e::within(240s, [&] {
            return records_left().empty() && kept_recordings(home_, "Meeting").size() > 0;
        })) << recordings_logged();
        // Its notice told: kept on disk where the app keeps them.
        const fs::path kept_notices = home_.app_data_dir() / "notices.json";
        (void)e2e::within(30s, [&] {
            std::error_code ec;
            return fs::exists(kept_notices, ec) &&
                   testing_support::read_file(kept_notices).find(interrupted) != std::string::npos;
        });
        EXPECT_GT(pages.count(), 0u) << "no page was held still";
        ASSERT_EQ(::kill(completing.pid(), SIGKILL), 0);
        ASSERT_TRUE(completing.wait_exit(60s));
    }
    ASSERT_NO_FATAL_FAILURE(expect_told_once_by_the_next_starts(interrupted, before));
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

// The start that completes the meeting is killed the moment it makes its
// first file in Recordings (a copy under way, or the recording under its
// name), or the moment a recording gets its name there.
struct KillPoint {
    const char* name;
    bool named_only;
};

class CompletingStartKilledRoad : public NextStartCompletionRoad,
                                  public testing::WithParamInterface<KillPoint> {};

TEST_P(CompletingStartKilledRoad, LeavesOneOfEach) {
    const KillPoint point = GetParam();
    SCOPED_TRACE(std::string("the completing start killed at ") + point.name);
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    const fs::path recordings = recordings_folder();

    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    const auto shown = live_lines_shown();
    ASSERT_NO_FATAL_FAILURE(end_app(Death::AppKilled));

    ASSERT_NO_FATAL_FAILURE(start_killed_as_it_makes(
        recordings,
        [&](const std::string& name) { return !point.named_only || !name.starts_with("."); },
        "the start put nothing of the meeting in Recordings"));
    // The tray item the killed start registered, if it came that far, is
    // not the next start's.
    (void)tray_.wait_item(5s);
    ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
    ASSERT_NO_FATAL_FAILURE(start_ready());
    ASSERT_NO_FATAL_FAILURE(expect_meeting_settled(before, shown, /*linked=*/false));
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(EachKillPoint, CompletingStartKilledRoad,
                         testing::Values(KillPoint{"the first file made in Recordings", false},
                                         KillPoint{"the first recording named in Recordings",
                                                   true}),
                         [](const auto& info) { return case_name(info.param.name); });

}  // namespace
