// Automatic meeting start and stop, driven by call reports that a raw-socket
// client posts to the real listener: the start request, the stop after the
// call ended or the user stayed alone, and never a stop for a meeting the
// user started by hand.
#include "meet/auto_start.h"
#include "meet_fixture.h"

#include <thread>

namespace {

using core::Json;
using meet_test::post;
using namespace std::chrono_literals;

class AutoStart : public meet_test::MeetFixture {
  protected:
    void SetUp() override { start_listener(); }

    void report(const Json& call) {
        auto reply = post(with_token("/call"), call.dump());
        ASSERT_EQ(reply.status, 204) << call.dump() << "\n" << reply.raw;
    }
    void joined() { report({{"state", "joined"}, {"tsMs", ++ts_}}); }
    void left(std::optional<std::string> reason = std::nullopt) {
        Json call{{"state", "left"}, {"tsMs", ++ts_}};
        if (reason)
            call["reason"] = *reason;
        report(call);
    }
    void people(std::optional<int> count) {
        Json call{{"state", "participants"}, {"tsMs", ++ts_}};
        if (count)
            call["count"] = *count;
        report(call);
    }
    // Shorter delays for the cases that are about the order of things.
    void quick_delays() {
        meet_->delays.left_explicit = 300ms;
        meet_->delays.left_other = 1'200ms;
        meet_->delays.alone = 1'500ms;
        meet_->delays.wake_after = 50ms;
    }
    // Plays the main window: a meeting started for the call (or by hand).
    void window_starts_meeting(bool for_the_call) {
        capture_->hooks.meeting_started(1, for_the_call);
    }
    // A capture that is not the auto-started meeting (a meeting started by
    // hand or a dictation) is running.
    void something_records() {
        capture::ActiveCapture running;
        running.is_meeting = true;
        *capture_->active.lock() = std::move(running);
    }
    // The INFO lines of this module since the mark.
    std::vector<std::string> lines_since(std::size_t mark) {
        std::vector<std::string> out;
        for (const auto& line : engine_test::ProcessLog::get().lines(mark)) {
            if (line.target == "halvorn::meet::autostart" || line.target == "halvorn::meet")
                out.push_back(line.message);
        }
        return out;
    }
    // Waits for the line to be logged.
    void wait_line(std::size_t mark, const std::string& text) {
        EXPECT_TRUE(testing_support::eventually([&] {
            auto lines = lines_since(mark);
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        })) << "never logged: "
            << text;
    }

    std::int64_t ts_ = 1'000;
};

TEST_F(AutoStart, AJoinedCallStartsAndItsEndStopsTheMeetingStartedForIt) {
    auto mark = engine_test::ProcessLog::get().mark();
    joined();
    EXPECT_EQ(wait_events("meet:auto-start", 1).front(), Json::object());
    window_starts_meeting(true);
    joined();  // still in the call: nothing
    people(3);
    people(2);
    left("explicit");
    // The call ends 5 s after an explicit leave (the timer wakes 250 ms later).
    EXPECT_EQ(wait_events("meet:auto-stop", 1).front(), Json::object());
    EXPECT_EQ(events_.payloads("meet:auto-start").size(), 1u);
    auto lines = lines_since(mark);
    EXPECT_EQ(lines.front(), "meet: auto-start → asking the window to start a meeting");
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "meet: auto-start → started") != lines.end());
    EXPECT_EQ(lines.back(), "meet: auto-stop after 5s");
}

TEST_F(AutoStart, AMeetingStartedByHandKeepsRecording) {
    something_records();
    auto mark = engine_test::ProcessLog::get().mark();
    joined();
    wait_line(mark, "meet: auto-start → skipped(already-recording)");
    left("tab-closed");
    wait_line(mark,
              "meet: call ended (left); the meeting was started by hand, so it keeps recording");
    EXPECT_TRUE(events_.payloads("meet:auto-start").empty());
    EXPECT_TRUE(events_.payloads("meet:auto-stop").empty());
}

TEST_F(AutoStart, AloneAfterCompanyEndsTheCallButStaysInIt) {
    quick_delays();
    auto mark = engine_test::ProcessLog::get().mark();
    joined();
    window_starts_meeting(true);
    people(1);  // alone from the start: no countdown
    people(3);
    people(1);
    wait_line(mark,
              "meet: alone in the call since the others left; it ends in 1s unless someone joins");
    people(2);
    wait_line(mark, "meet: someone joined again, the call goes on");
    people(1);
    people(std::nullopt);
    wait_line(mark,
              "meet: the call's people count cannot be read; no stop for being alone until it is "
              "back");
    std::this_thread::sleep_for(meet_->delays.alone + 300ms);
    EXPECT_TRUE(events_.payloads("meet:auto-stop").empty());

    people(1);
    wait_events("meet:auto-stop", 1);
    wait_line(mark, "meet: auto-stop, alone for 1s");
    // Still in the call with company known: a new count of 1 counts down again.
    people(1);
    wait_events("meet:auto-stop", 2);
}

TEST_F(AutoStart, ACallBackInTimeIsTheSameCall) {
    quick_delays();
    auto mark = engine_test::ProcessLog::get().mark();
    joined();
    window_starts_meeting(true);
    left();  // 1.2 s
    joined();
    wait_line(mark, "meet: call back after 0s, same call");
    // An explicit leave, then a vaguer one with a later deadline: the earlier
    // deadline stands and the call ends once.
    left("explicit");
    left("ambiguous");
    wait_events("meet:auto-stop", 1);
    std::this_thread::sleep_for(meet_->delays.left_other + 300ms);
    EXPECT_EQ(events_.payloads("meet:auto-stop").size(), 1u);
    EXPECT_EQ(events_.payloads("meet:auto-start").size(), 1u);

    // The window stopped the meeting. Reports older than the newest one
    // taken are dropped, even a leave.
    capture_->hooks.stopping();
    joined();
    EXPECT_EQ(wait_events("meet:auto-start", 2).size(), 2u);
    report({{"state", "left"}, {"tsMs", 5}});
    std::this_thread::sleep_for(meet_->delays.left_other + 300ms);
    EXPECT_EQ(events_.payloads("meet:auto-stop").size(), 1u);
}

TEST_F(AutoStart, TheSettingAndAFileJobHoldTheStartBack) {
    quick_delays();
    auto store = core::settings_store();
    (*store)->set("capture", Json{{"meetAutoStart", false}});
    auto mark = engine_test::ProcessLog::get().mark();
    joined();
    wait_line(mark, "meet: auto-start → skipped(setting-off)");
    left("explicit");
    std::this_thread::sleep_for(meet_->delays.left_explicit + 300ms);

    (*store)->set("capture", Json{{"meetAutoStart", "yes"}});  // not a bool: on
    auto file_job = capture_->activity.claim(capture::Activity::FileJob);
    ASSERT_TRUE(std::holds_alternative<capture::ActivityHold>(file_job));
    joined();
    wait_line(mark, "meet: auto-start → skipped(file_transcribe_in_progress)");
    EXPECT_TRUE(events_.payloads("meet:auto-start").empty());
    EXPECT_TRUE(events_.payloads("meet:auto-stop").empty());
}

}  // namespace
