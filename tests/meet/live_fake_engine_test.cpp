// Live sessions against the fake engine process: an engine that stops
// answering stalls the session once and leaves the job gate free; windows the
// engine fails on are reported as not transcribed; a session that has ended
// leaves the finishing list at once and frees its taps; a second meeting
// waits for the first one's finish and says so every 3 s; the meeting's
// record hears its lines, what its finish owes and its end on the blocking
// pool, each line before the page is told of it, and waits for the finish of
// a session its stop found still finishing.
#include "app/shared_states.h"
#include "capture/capture_testing.h"
#include "capture/recording_journal.h"
#include "capture/recording_records.h"
#include "engine/fake_http_engine.h"
#include "engine/prepare_model.h"
#include "live_session_support.h"
#include "meet/live/commands.h"
#include "meet/recording_stop.h"
#include "support/build_files.h"

#include <gmock/gmock.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using engine_test::ProcessLog;
using live_testing::within;

using testing_support::kSpeech;

class LiveFakeEngine : public engine_test::FakeHttpEngineTest {
  protected:
    void SetUp() override {
        // As in the app, where the capture state tells: the thread probe
        // leaves the engine alone while a meeting records.
        state_->meeting_recording = [] { return true; };
        live_testing::install_inapp_model(tools_);
        fs::create_directories(taps_dir_);
        auto prepared = run(engine::prepare_model(state_, app_, "fake", "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        fs::remove(control_ / "requests.log");
    }
    std::uint64_t start(const meet::TapList& taps) {
        return meet::live::start_live_meeting(app_, live_, taps, {});
    }
    std::vector<Json> lags(std::uint64_t id) const {
        return of(events_.payloads("engine:live-lag"), id);
    }
    std::vector<Json> finishes(std::uint64_t id) const {
        return of(events_.payloads("engine:live-finish"), id);
    }
    Json wait_finish(std::uint64_t id, std::chrono::seconds bound = 60s) {
        Json done;
        within(bound, [&] { return !(done = live_testing::final_finish(finishes(id))).is_null(); });
        return done;
    }
    static std::vector<Json> of(const std::vector<Json>& all, std::uint64_t id) {
        std::vector<Json> out;
        for (const auto& p : all) {
            if (p["session"] == id)
                out.push_back(p);
        }
        return out;
    }

    fs::path tools_ = tmp_ / "tools";
    fs::path taps_dir_ = tmp_ / "taps";
    std::shared_ptr<meet::LiveMeetingState> live_ = live_testing::live_state(tools_);
};

TEST_F(LiveFakeEngine, AnEngineThatStopsAnsweringStallsTheSessionOnce) {
    live_->environment->min_request_timeout = 1s;
    touch("hold");
    // A minute of speech: more than one window.
    auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_, 6);
    auto id = start({tap});
    auto stalled = [&] {
        auto all = lags(id);
        return std::count_if(all.begin(), all.end(),
                             [](const Json& p) { return p["stalled"] == true; });
    };
    ASSERT_TRUE(within(60s, [&] { return stalled() == 1; }));
    // The engine's job gate is free again: a dictation would get it.
    auto dictation =
        asio::co_spawn(runtime_.executor(), state_->job_gate.acquire_final(), asio::use_future);
    ASSERT_EQ(dictation.wait_for(30s), std::future_status::ready);
    dictation.get().release();
    auto stall = lags(id).back();
    EXPECT_EQ(stall, Json::parse(R"({"session":1,"behind":false,"behindSecs":0,"waiting":false,
                                     "lostSecs":0,"stalled":true})"));
    // The recording goes on: the tap still takes audio.
    const auto before = tap->pending_samples();
    tap->push(std::vector<float>(1600, 0.1f));
    EXPECT_EQ(tap->pending_samples(), before + 1600);

    auto requests_before = transcriptions().size();
    auto stopped = meet::live::stop_live_meeting(*live_, {tap});
    EXPECT_EQ(stopped.session, id);
    Json done = wait_finish(id);
    EXPECT_EQ(done["failed"], true);
    EXPECT_GT(done["pendingSecs"].get<double>(), 0.0);
    EXPECT_TRUE(done["etaSecs"].is_null());
    EXPECT_EQ(finishes(id).size(), 1u);  // no request while finishing
    EXPECT_EQ(transcriptions().size(), requests_before);
    EXPECT_EQ(stalled(), 1);
    remove("hold");
}

TEST_F(LiveFakeEngine, WindowsTheEngineFailsOnAreReportedAsNotTranscribed) {
    touch("stream_error");
    auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
    auto id = start({tap});
    ASSERT_TRUE(within(60s, [&] { return transcriptions().size() >= 2; }));
    meet::live::stop_live_meeting(*live_, {tap});
    Json done = wait_finish(id);
    EXPECT_EQ(done["failed"], true);
    EXPECT_GT(done["pendingSecs"].get<double>(), 1.0);
    auto errors = ProcessLog::get().messages(0, "ERROR");
    EXPECT_THAT(errors, ::testing::Contains(::testing::HasSubstr(
                            "of the meeting were given up after failed requests")));
}

TEST_F(LiveFakeEngine, AnEndedSessionLeavesTheFinishingListAndFreesItsTaps) {
    std::weak_ptr<capture::live::LiveTap> watched;
    std::uint64_t id = 0;
    {
        auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
        watched = tap;
        id = start({tap});
        auto stopped = meet::live::stop_live_meeting(*live_, {tap});
        EXPECT_EQ(stopped.session, id);
        EXPECT_GT(stopped.pending_secs, 0.0f);
        EXPECT_EQ(live_->finishing.lock()->size(), 1u);
    }
    Json done = wait_finish(id);
    EXPECT_EQ(done, Json::parse(
                        R"({"session":1,"pendingSecs":0,"etaSecs":0,"done":true,"failed":false})"));
    EXPECT_GE(transcriptions().size(), 1u);
    EXPECT_GE(events_.payloads("engine:segment").size(), 1u);
    // No quit check ran, yet the entry and the taps are gone.
    EXPECT_TRUE(within(10s, [&] { return live_->finishing.lock()->empty() && watched.expired(); }));
    // A stop now finds nothing.
    auto again = meet::live::stop_live_meeting(*live_, {});
    EXPECT_FALSE(again.session);
}

// Between the end of a session's finish told to the pages and its leaving
// the finishing list (its record hears that end first, on the blocking
// pool), a page that asks what records is not shown the session: no later
// event would ever end it there.
TEST_F(LiveFakeEngine, ASessionThatToldTheEndOfItsFinishIsNotShownToAPageThatAsks) {
    std::latch heard_end(1);
    std::latch let_go(1);
    live_->environment->lines_of_current_meeting = [&] {
        meet::LiveLinesListener listener;
        listener.finished = [&](bool, double) {
            heard_end.count_down();
            let_go.wait();
        };
        return listener;
    };
    auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
    const auto id = start({tap});
    ASSERT_TRUE(within(60s, [&] { return transcriptions().size() >= 1; }));
    EXPECT_TRUE(meet::live::meeting_session_lines(*live_, {tap}));
    meet::live::stop_live_meeting(*live_, {tap});
    EXPECT_EQ(wait_finish(id)["done"], true);
    heard_end.wait();
    // The session still waits on its record, in the finishing list.
    EXPECT_EQ(live_->finishing.lock()->size(), 1u);
    EXPECT_FALSE(meet::live::meeting_session_lines(*live_, {tap}));
    let_go.count_down();
    EXPECT_TRUE(within(10s, [&] { return live_->finishing.lock()->empty(); }));
}

TEST_F(LiveFakeEngine, ASecondMeetingWaitsForTheFirstOnesFinish) {
    touch("hold");
    auto first_tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
    auto first = start({first_tap});
    ASSERT_TRUE(within(30s, [&] { return transcriptions().size() >= 1; }));
    meet::live::stop_live_meeting(*live_, {first_tap});
    auto second_tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
    auto second = start({second_tap});
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(within(30s, [&] { return lags(second).size() >= 3; }));  // at once, +3 s, +6 s
    for (const auto& lag : lags(second)) {
        EXPECT_EQ(lag["waiting"], true);
        EXPECT_EQ(lag["behind"], true);
        EXPECT_GT(lag["behindSecs"].get<double>(), 10.0);
    }
    remove("hold");
    Json done = wait_finish(first);
    EXPECT_EQ(done["failed"], false);
    auto info = ProcessLog::get().messages(0, "INFO");
    EXPECT_THAT(info,
                ::testing::Contains("[live] a new meeting waits for the previous one to finish"));
    ASSERT_TRUE(within(30s, [&] {
        auto lines = ProcessLog::get().messages(0, "INFO");
        return std::find(lines.begin(), lines.end(),
                         fmt::format("[live] session {} has the engine", second)) != lines.end();
    }));
    meet::live::stop_live_meeting(*live_, {second_tap});
    EXPECT_EQ(wait_finish(second)["failed"], false);
}

TEST_F(LiveFakeEngine, StopWithoutASessionAnswersNull) {
    auto stopped = meet::live::stop_live_meeting(*live_, {});
    EXPECT_FALSE(stopped.session);
    // A session without taps ends without running; its finish fails at once.
    auto id = start({});
    ASSERT_TRUE(within(10s, [&] {
        auto current = live_->current.lock();
        return *current && !(*current)->status->running.load();
    }));
    EXPECT_FALSE(meet::live::stop_live_meeting(*live_, {}).session);
    EXPECT_TRUE(finishes(id).empty());
}

// The live model's id is read without the white space around it, Unicode's
// as well as ASCII's: the dedicated live engine starts for it.
TEST_F(LiveFakeEngine, ALiveModelIdIsTrimmedOfUnicodeWhiteSpace) {
    fs::create_symlink(testing_support::test_data_dir() / "for-tests-ggml-tiny.en.bin",
                       models_dir() / "ggml-fake-live.bin");
    const auto starts_before = starts();
    meet::LiveMeetingOptions options;
    options.model_id = "fake";
    options.live_model_id = "\u00A0fake-live\u3000 ";
    auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
    auto id = meet::live::start_live_meeting(app_, live_, {tap}, options);
    ASSERT_TRUE(within(60s, [&] { return transcriptions().size() >= 1; }));
    meet::live::stop_live_meeting(*live_, {tap});
    wait_finish(id);
    EXPECT_EQ(starts(), starts_before + 1);
}

// The threads that run `post`'s tasks: `count` tasks that each wait for all
// of them, so that each holds a thread of its own.
template <typename Executor>
std::set<std::thread::id> threads_of(Executor&& executor, std::ptrdiff_t count) {
    std::latch all(count);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::latch done(count);
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        asio::post(executor, [&] {
            {
                std::lock_guard lock(mutex);
                ids.insert(std::this_thread::get_id());
            }
            all.arrive_and_wait();
            done.count_down();
        });
    }
    done.wait();
    return ids;
}

// The record of the meeting flushes what it hears to the disk: it hears it
// on the blocking pool, never on a runtime worker, and hears each line of a
// burst, in order, before the page is told of it.
TEST_F(LiveFakeEngine, TheMeetingsRecordHearsEverythingOnTheBlockingPoolAndLinesBeforeThePage) {
    const auto workers = threads_of(runtime_.executor(), 4);
    const auto pool = threads_of(runtime_.blocking_pool(), 4);
    ASSERT_EQ(workers.size(), 4u);
    ASSERT_EQ(pool.size(), 4u);
    touch("segments.json", R"([[0.0, 1.0, " One."], [1.0, 2.0, " Two."], [2.0, 3.0, " Three."],
                              [3.0, 4.0, " Four."]])");

    struct Heard {
        std::string what;
        std::thread::id thread;
        // Lines the page was told of when this was heard.
        std::size_t told = 0;
    };
    std::mutex heard_mutex;
    std::vector<Heard> heard;
    auto hear = [&](std::string what) {
        const auto told = events_.payloads("engine:segment").size();
        std::lock_guard lock(heard_mutex);
        heard.push_back({std::move(what), std::this_thread::get_id(), told});
    };
    live_->environment->lines_of_current_meeting = [&] {
        meet::LiveLinesListener listener;
        listener.line = [&](const engine::TranscriptSegment& line) { hear(line.text); };
        listener.owing = [&](double) { hear("owing"); };
        listener.finished = [&](bool, double) { hear("finished"); };
        return listener;
    };
    auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_, 3);
    auto id = start({tap});
    ASSERT_TRUE(within(60s, [&] { return transcriptions().size() >= 1; }));
    meet::live::stop_live_meeting(*live_, {tap});
    EXPECT_EQ(wait_finish(id)["failed"], false);
    // The record hears the finish's end on the blocking pool, after the
    // page was told.
    EXPECT_TRUE(within(10s, [&] {
        std::lock_guard lock(heard_mutex);
        return !heard.empty() && heard.back().what == "finished";
    }));

    std::lock_guard lock(heard_mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().what, "finished");
    std::vector<std::string> lines;
    std::size_t owing = 0;
    for (const auto& one : heard) {
        SCOPED_TRACE(one.what);
        EXPECT_TRUE(pool.contains(one.thread));
        EXPECT_FALSE(workers.contains(one.thread));
        if (one.what == "owing") {
            ++owing;
        } else if (one.what != "finished") {
            EXPECT_LE(one.told, lines.size());
            lines.push_back(one.what);
        }
    }
    EXPECT_GE(owing, 1u);
    std::vector<std::string> told;
    for (const auto& segment : events_.payloads("engine:segment"))
        told.push_back(segment["text"].get<std::string>());
    EXPECT_GE(lines.size(), 4u);
    EXPECT_EQ(lines, told);
}

// Orders of a meeting's stop and its live session's, the engine holding
// its answers until the stop has ended: the record of a meeting whose
// session still finishes at its stop (the page stopped it first, or the stop
// does) waits for that finish and keeps its lines; only a meeting with no
// session is completed at once as never transcribed.
TEST_F(LiveFakeEngine, AMeetingsRecordWaitsForTheFinishOfTheSessionItsStopFound) {
    live_testing::use_private_home(env_, tmp_.path());
    struct Order {
        std::string name;
        bool session = true;
        bool page_stops_session = true;  // before the meeting's stop
        bool finished_first = false;     // the session's finish ends before the stop
    };
    const Order orders[] = {
        {"the page stops the session, then the meeting"},
        {"the meeting's stop stops the session", true, false},
        {"the session finished before the meeting's stop", true, true, true},
        {"no session ran", false},
    };
    std::uint64_t capture_id = 0;
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        ++capture_id;
        const fs::path raw = tmp_ / ("raw-" + std::to_string(capture_id) + ".wav");
        fs::copy_file(kSpeech, raw);
        std::mutex completed_mutex;
        std::optional<capture::RecordingJournal> completed;
        auto records = std::make_shared<capture::RecordingRecords>(
            [&](std::uint64_t, capture::RecordingJournal journal) {
                std::lock_guard lock(completed_mutex);
                completed = std::move(journal);
            });
        auto was_completed = [&] {
            std::lock_guard lock(completed_mutex);
            return completed.has_value();
        };
        records->started(capture_id, /*is_meeting=*/true, /*keep_audio=*/false, {raw});
        auto capture = std::make_shared<capture::CaptureState>();
        auto tap = live_testing::tap_from(kSpeech, "mic", taps_dir_);
        {
            capture::ActiveCapture active;
            active.recorders.push_back(capture_testing::ended_recorder(
                capture::CaptureSource::Microphone,
                capture::recorder::RecorderResult{raw, 48000, capture::CaptureSource::Microphone}));
            active.taps = {tap};
            active.started = std::chrono::steady_clock::now();
            active.level = std::make_shared<capture::LevelCell>();
            active.id = capture_id;
            active.is_meeting = true;
            *capture->active.lock() = std::move(active);
        }
        live_->environment->lines_of_current_meeting = app::lines_to_records(records, capture);

        touch("hold");
        std::optional<std::uint64_t> session;
        if (order.session) {
            session = start({tap});
            ASSERT_TRUE(within(60s, [&] { return !transcriptions().empty(); }));
        }
        if (order.session && order.page_stops_session)
            meet::live::stop_live_meeting(*live_, {tap});
        if (order.finished_first) {
            remove("hold");
            EXPECT_EQ(wait_finish(*session)["failed"], false);
        }
        auto stopped = run(meet::stop_capture(app_, capture, live_, std::nullopt,
                                              meet::hand_to_records(records, 0)));
        ASSERT_TRUE(std::holds_alternative<core::Result<capture::CaptureFinished>>(stopped));

        if (!order.session) {
            ASSERT_TRUE(was_completed());
            EXPECT_TRUE(completed->live_never_started);
            records->completed(capture_id);
            continue;
        }
        EXPECT_FALSE(was_completed()) << "completed before its live transcript ended";
        remove("hold");
        EXPECT_EQ(wait_finish(*session)["failed"], false);
        const auto journals = capture::find_journals();
        ASSERT_EQ(journals.size(), 1u);
        // The record hears the finish's end on the blocking pool, after the
        // page was told.
        auto journal = capture::read_journal(journals.front());
        EXPECT_TRUE(within(10s, [&] {
            journal = capture::read_journal(journals.front());
            return journal.ok() && journal->live_finished;
        }));
        ASSERT_TRUE(journal.ok()) << journal.error().chain();
        EXPECT_TRUE(journal->live_finished);
        EXPECT_TRUE(journal->live_complete);
        EXPECT_FALSE(journal->live_never_started);
        EXPECT_FALSE(capture::read_journal_lines(*journal).empty()) << "the record lost its lines";
        EXPECT_FALSE(was_completed());
        records->completed(capture_id);
    }
}

}  // namespace
