// The recording commands as the page's thread dispatches them, against a
// private sound server: a start writes the recording's record off that thread
// (held runtime threads show where the work runs), and a stop belongs to the
// page that asked as the command arrived, whatever is lost before its body
// runs.
#include "api/command_table.h"
#include "app/page_lost.h"
#include "capture/capture_state.h"
#include "capture/pulse_server.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "meet/live_meeting_state.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <future>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

class RecordingCommands : public capture_testing::WithPulseServer {
  protected:
    void SetUp() override {
        env_.set("HOME", tmp_.path().string());
        env_.set("XDG_DATA_HOME", (tmp_ / "data").string());
        env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string());
        env_.set("XDG_CACHE_HOME", (tmp_ / "cache").string());
        fs::create_directories(tmp_ / "run");
        fs::permissions(tmp_ / "run", fs::perms::owner_all);
        app_.manage(capture_);
        app_.manage(live_);
        app_.manage(records_);
        records_->set_completer([this](std::uint64_t id, capture::RecordingJournal) {
            std::lock_guard lock(completed_mutex_);
            completed_.push_back(id);
        });
    }
    void TearDown() override {
        release_.set_value();
        runtime_.shutdown();
    }

    // A command sent as the page's thread sends it; its answer to come.
    std::future<core::Answer> send(const std::string& name, Json args) {
        auto answer = std::make_shared<std::promise<core::Answer>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_.dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}));
        return future;
    }
    static Json answered(std::future<core::Answer>&& future) {
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        auto answer = future.get();
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.value;
    }
    // Holds the runtime's thread (`workers`) or its blocking thread until
    // the test lets go (or ends).
    void hold(bool workers) {
        auto held = std::make_shared<std::promise<void>>();
        auto running = held->get_future();
        auto wait = [held, released = released_] {
            held->set_value();
            released.wait();
        };
        if (workers)
            asio::post(runtime_.io(), wait);
        else
            asio::post(runtime_.blocking_pool(), wait);
        ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    }
    void let_go() {
        release_.set_value();
        release_ = {};
        released_ = release_.get_future().share();
    }
    std::vector<std::uint64_t> completed() {
        std::lock_guard lock(completed_mutex_);
        return completed_;
    }

    testing_support::TempDir tmp_;
    testing_support::EnvGuard env_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    core::Runtime runtime_{1, 1};
    core::App app_{runtime_, core::App::Hooks{}};
    std::shared_ptr<capture::CaptureState> capture_ = std::make_shared<capture::CaptureState>();
    std::shared_ptr<meet::LiveMeetingState> live_ = std::make_shared<meet::LiveMeetingState>();
    std::shared_ptr<capture::RecordingRecords> records_ =
        std::make_shared<capture::RecordingRecords>();
    std::mutex completed_mutex_;
    std::vector<std::uint64_t> completed_;
    core::Dispatcher dispatcher_{app_, api::command_table()};
};

// The start's record is flushed to the disk: with the blocking thread held,
// the dispatching thread is back at once and nothing is written yet; once
// it is free, the start answers with its record written.
TEST_F(RecordingCommands, AStartWritesItsRecordOffThePagesThread) {
    hold(false);
    auto started = send("capture_start", {{"profile", "dictation"}, {"keepAudio", false}});
    EXPECT_EQ(started.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(capture::find_journals().empty());
    let_go();
    const auto id = answered(std::move(started));
    EXPECT_EQ(capture::find_journals().size(), 1u);
    EXPECT_EQ(records_->open_count(), 1u);
    answered(send("capture_stop", {{"captureId", id}}));
}

// Event orders of a stop and the loss of the page that sent it: a page lost
// after the stop arrived (before its body runs, or while it runs) leaves the
// recording to the application; a page that loaded after a loss, took the
// recording over and stopped it finishes it.
TEST_F(RecordingCommands, AStopBelongsToThePageThatSentItAsItArrived) {
    struct Order {
        std::string name;
        std::vector<std::string> steps;  // "lost", "adopt", "send", "run"
        bool application_finishes = false;
    };
    const Order orders[] = {
        {"lost before the stop's body runs", {"send", "lost", "run"}, true},
        {"lost while it runs", {"send", "run", "lost"}, true},
        {"lost, then taken over by the next page", {"lost", "adopt", "send", "run"}, false},
        {"not lost", {"send", "run"}, false},
    };
    const auto speech =
        capture_testing::spoken_phrase(tmp_.path(), "speech", "Send the report today.");
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        auto start = send("capture_start", {{"profile", "dictation"}, {"keepAudio", false}});
        const auto id = answered(std::move(start)).get<std::uint64_t>();
        pulse().play(speech);
        // The stop's body waits behind the held runtime thread.
        hold(true);
        std::optional<std::future<core::Answer>> stopped;
        for (const auto& step : order.steps) {
            if (step == "send") {
                stopped = send("capture_stop", {{"captureId", id}});
            } else if (step == "lost") {
                app::on_page_lost(app_, "main");
            } else if (step == "adopt") {
                auto current = send("capture_current", Json::object());
                EXPECT_EQ(answered(std::move(current))["captureId"], id);
            } else if (step == "run") {
                let_go();
                answered(std::move(*stopped));
            }
        }
        const auto finished_by_app = completed();
        EXPECT_EQ(std::count(finished_by_app.begin(), finished_by_app.end(), id),
                  order.application_finishes ? 1 : 0);
        records_->released(id);
        records_->completed(id);
    }
}

}  // namespace
