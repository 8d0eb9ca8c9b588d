// The quit check as set-up wires it (shared states, then the desktop
// services): what the tray's quit reads of a meeting that records, of a
// meeting whose capture is still being set up, of a stopped meeting still
// finishing and of a file job.
#include "capture/capture_state.h"
#include "desktop/tray.h"
#include "file_job/file_job_state.h"
#include "meet/live_meeting_state.h"
#include "wired_app.h"

#include "support/eventually.h"
#include "support/thread_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace {

using core::Json;

class QuitCheckWiring : public app_test::WiredApp {
  protected:
    void quit_from_tray() { tray::on_tray_menu(app, tray::TrayHooks{}, tray::kQuit); }

    // The quit request's payload, when the quit was held instead of done.
    std::optional<Json> held_quit() {
        std::lock_guard held(mutex);
        if (!exit_codes.empty() || events.empty())
            return std::nullopt;
        EXPECT_EQ(events.size(), 1u);
        EXPECT_EQ(events.back().first, "app:quit-requested");
        return events.back().second;
    }

    std::shared_ptr<capture::CaptureState> capture = app.state<capture::CaptureState>();
};

capture::ActiveCapture a_meeting() {
    capture::ActiveCapture meeting;
    meeting.is_meeting = true;
    meeting.id = 1;
    return meeting;
}

TEST_F(QuitCheckWiring, ARecordingMeetingHoldsTheQuit) {
    capture->active.lock()->emplace(a_meeting());
    quit_from_tray();
    auto payload = held_quit();
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["recording"], true);
    EXPECT_EQ((*payload)["sessions"], Json::array());
    EXPECT_EQ((*payload)["action"], "quit");
    capture->active.lock()->reset();
}

// A quit asked while a meeting's capture is being set up (the capture lock
// held by its start) waits for the start and sees the meeting. The lock is
// let go only once the quit is seen waiting for it.
TEST_F(QuitCheckWiring, AQuitDuringAMeetingsSetUpSeesTheMeeting) {
    std::optional<core::PoisonMutex<std::optional<capture::ActiveCapture>>::Guard> start;
    start.emplace(capture->active.lock());
    std::promise<pid_t> quitting;
    std::atomic<bool> quit_done{false};
    std::thread quit([&] {
        quitting.set_value(::gettid());
        quit_from_tray();
        quit_done = true;
    });
    const pid_t tid = quitting.get_future().get();
    const bool waited = testing_support::eventually(
        [&] {
            return quit_done ||
                   testing_support::waits_inside(tid, &capture->active, sizeof capture->active);
        },
        std::chrono::minutes(2));
    const bool went_ahead = quit_done.load();
    (*start)->emplace(a_meeting());
    start.reset();
    quit.join();
    ASSERT_TRUE(waited) << "the quit neither waited for the capture lock nor ended";
    ASSERT_FALSE(went_ahead) << "the quit went ahead during the meeting's set-up";
    auto payload = held_quit();
    ASSERT_TRUE(payload) << "the quit went ahead during the meeting's set-up";
    EXPECT_EQ((*payload)["recording"], true);
    capture->active.lock()->reset();
}

TEST_F(QuitCheckWiring, AStoppedMeetingStillFinishingHoldsTheQuit) {
    auto live = app.state<meet::LiveMeetingState>();
    live->finishing.lock()->push_back(
        meet::FinishingSession{{}, std::make_shared<meet::LiveSessionStatus>(), 7});
    quit_from_tray();
    auto payload = held_quit();
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["sessions"], Json::array({7}));
    EXPECT_EQ((*payload)["recording"], false);
}

// A dictation, or a file job alone, does not hold the quit.
TEST_F(QuitCheckWiring, ADictationOrAFileJobLetsTheQuitGoOn) {
    capture::ActiveCapture dictation;
    dictation.id = 2;
    capture->active.lock()->emplace(std::move(dictation));
    app.state<file_job::FileTranscribeState>()->job_id = "job";
    quit_from_tray();
    std::lock_guard held(mutex);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_TRUE(events.empty());
    capture->active.lock()->reset();
}

}  // namespace
