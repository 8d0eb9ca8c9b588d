// The user quits from the tray's menu after the words are spoken, at each
// phase of a dictation (while it records, while it is transcribed) and of a
// meeting (while it records, while it stops and finishes), answering "Quit
// anyway" when the app asks first, on the real application: the app and
// every process it started end, and once it is started again each recording
// has ended as one library row (a meeting's holding its lines) or as audio
// kept in Recordings, told in the page, with nothing left in the scratch
// folders.
#include "e2e/tray_host.h"
#include "recording_deaths.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace roads;

class RecordingQuitsRoad : public RecordingDeathsRoad {
  protected:
    // Whether the quit question shows; false once the app is gone.
    bool asked() {
        try {
            return driver_->execute(
                       "return document.querySelector(\"[role='alertdialog']\") !== null;") == true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The tray's Quit as the user chooses it: asked first, the user quits
    // anyway. The app and every process it started end; it is started again.
    // What the user was asked shows in the test's output.
    void quit_and_start_again(const std::string& state) {
        std::vector<pid_t> started = e2e::descendants(app_);
        started.push_back(app_);
        ASSERT_NO_FATAL_FAILURE(tray_.click("Quit ORVEL"));
        ASSERT_TRUE(e2e::within(60s, [&] { return !e2e::alive(app_) || asked(); }))
            << "neither asked nor quit\n"
            << app_log_tail(home_);
        if (e2e::alive(app_)) {
            try {
                std::cout << "quit while " << state << ": asked \""
                          << driver_->text_of("[role='alertdialog'] h2") << "\"" << std::endl;
                // "Quit anyway"; "Quit" when the work was saved meanwhile.
                driver_->click_within("[role='alertdialog']", "Quit");
            } catch (const std::exception&) {
                // The app may end before the driver answers the click.
            }
        } else {
            std::cout << "quit while " << state << ": quit at once" << std::endl;
        }
        EXPECT_EQ(e2e::still_alive_after(started, 60s), std::vector<pid_t>{})
            << "still running after the quit\n"
            << app_log_tail(home_);
        ASSERT_NO_FATAL_FAILURE(start_again());
        ASSERT_TRUE(tray_.wait_item()) << app_log_tail(home_);
    }

    e2e::TrayHost tray_;
};

TEST_F(RecordingQuitsRoad, EachRecordingEndsAsOneRowOrKeptAudioWhenTheUserQuits) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    ASSERT_TRUE(tray_.wait_item()) << app_log_tail(home_);

    for (Phase phase : {Phase::Recording, Phase::AfterStop}) {
        SCOPED_TRACE(phase == Phase::Recording ? "dictation: quit while it records"
                                               : "dictation: quit while it is transcribed");
        const auto before = dictations_seen();
        ASSERT_NO_FATAL_FAILURE(dictation_spoken());
        if (phase == Phase::AfterStop)
            e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_NO_FATAL_FAILURE(quit_and_start_again(
            phase == Phase::Recording ? "a dictation records" : "a dictation is transcribed"));
        if (phase == Phase::Recording)
            e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_NO_FATAL_FAILURE(expect_dictation_ended_once(before));
        std::cout << "  the dictation: "
                  << (count("dictations") > before.rows ? "a row" : "kept in Recordings")
                  << std::endl;
    }

    for (Phase phase : {Phase::Recording, Phase::AfterStop}) {
        SCOPED_TRACE(phase == Phase::Recording ? "meeting: quit while it records"
                                               : "meeting: quit while it stops and finishes");
        const int rows_before = count("meetings");
        const auto kept_before = kept_recordings(home_, "Meeting").size();
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        const auto shown = live_lines_shown();
        if (phase == Phase::AfterStop)
            e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        ASSERT_NO_FATAL_FAILURE(quit_and_start_again(
            phase == Phase::Recording ? "a meeting records" : "a meeting stops and finishes"));
        ASSERT_NO_FATAL_FAILURE(expect_meeting_saved_once(rows_before, kept_before, shown));
        std::cout << "  the meeting: a row"
                  << (kept_recordings(home_, "Meeting").size() > kept_before
                          ? ", its audio kept in Recordings"
                          : "")
                  << std::endl;
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
