// A recording after its Stop, as a page that loads meanwhile finds it: while
// its stop runs ("stopping"), while its live session still finishes
// ("finishing"), and gone once both are done; a meeting's stop stops its
// live session in the same step; two stops of one recording take it once; a
// page lost between its two stops finds the mic still recording with the
// session that finishes. A private PulseAudio daemon records espeak-ng
// speech; the real engine runs the generated test model, held with SIGSTOP
// where a phase has to last. A Stop pressed while no page is loaded is
// carried out by the back end.
#include "app/page_lost.h"
#include "app/recording_completion.h"
#include "app/stop_without_page.h"
#include "capture/recording_records.h"
#include "capture/running_capture.h"
#include "core/db.h"
#include "core/library_file.h"
#include "core/user_notices.h"
#include "input/shortcut_route.h"
#include "live_session_support.h"
#include "recording_fixture.h"

#include <gmock/gmock.h>
#include <signal.h>

#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using live_testing::within;

class EndingRecording : public live_testing::RecordingFixture {
  protected:
    void SetUp() override {
        std::ofstream(tmp_ / "data/com.orvel.app/settings.json")
            << Json{{"storage", {{"exportDir", (tmp_ / "export").string()}}}}.dump();
        RecordingFixture::SetUp();
    }
    void TearDown() override {
        hold_engine(false);
        open_stops();
        RecordingFixture::TearDown();
    }

    std::string code_of(const std::string& name, Json args) {
        auto answer = invoke(name, std::move(args));
        return answer.ok ? "ok" : answer.value["code"].get<std::string>();
    }
    // A command sent without waiting for its answer.
    std::future<core::Answer> send(const std::string& name, Json args) {
        return live_testing::dispatched(dispatcher_, name, std::move(args));
    }
    std::uint64_t start(const std::string& profile) {
        return ok("capture_start", {{"profile", profile}, {"keepAudio", false}})
            .get<std::uint64_t>();
    }
    std::vector<Json> lines_of(std::uint64_t session) const {
        std::vector<Json> out;
        for (const auto& line : events_.payloads("engine:segment")) {
            if (line.value("liveSession", Json()) == session)
                out.push_back(line);
        }
        return out;
    }
    bool finished(std::uint64_t capture_id) const {
        for (const auto& payload : events_.payloads("capture:finished")) {
            if (payload["captureId"] == capture_id)
                return true;
        }
        return false;
    }
    bool live_finished(std::uint64_t session) const {
        for (const auto& payload : events_.payloads("engine:live-finish")) {
            if (payload["session"] == session && payload["done"] == true)
                return true;
        }
        return false;
    }
    // A meeting recording with its live session, which has shown a line.
    std::pair<std::uint64_t, std::uint64_t> meeting_with_lines() {
        const auto capture_id = start("meeting");
        const auto session =
            ok("engine_start_live_meeting", {{"opts", {{"language", "en"}}}}).get<std::uint64_t>();
        pulse_->play(speech_);
        EXPECT_TRUE(within(240s, [&] { return !lines_of(session).empty(); }));
        return {capture_id, session};
    }
    // Holds the engine, then speaks: the live session owes that speech until
    // the engine is let go.
    void hold_engine_with_speech_owed() {
        hold_engine(true);
        pulse_->play(speech_);
    }
    // Stops (or lets go) the engine process: a live session then owes what
    // it sent until it is let go.
    void hold_engine(bool held) {
        if (held == engine_held_)
            return;
        pid_t pid = engine_test::engine_pid(*state_);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, held ? SIGSTOP : SIGCONT), 0);
        engine_held_ = held;
    }
    // Every stop from now on waits in its first step until open_stops.
    void hold_stops() {
        capture_->hooks.stopping = [this, opened = open_.get_future().share()] {
            stops_waiting_.fetch_add(1);
            opened.wait();
        };
    }
    void open_stops() {
        if (!opened_) {
            open_.set_value();
            opened_ = true;
        }
    }
    // What a page that loads now is told, with the segments left out.
    Json current_without_lines() {
        Json current = ok("capture_current");
        if (current.is_object() && current["live"].is_object())
            current["live"].erase("segments");
        return current;
    }

    bool engine_held_ = false;
    std::promise<void> open_;
    bool opened_ = false;
    std::atomic<int> stops_waiting_{0};
};

TEST_F(EndingRecording, AMeetingIsAdoptableAtEachPhaseOfItsEndAndItsStopStopsItsSession) {
    const auto [capture_id, session] = meeting_with_lines();
    hold_engine_with_speech_owed();
    hold_stops();
    auto stop = send("capture_stop", {{"captureId", capture_id}});
    ASSERT_TRUE(within(60s, [&] { return stops_waiting_.load() == 1; }));

    // Stopping: the mic is off, its normalise still to come.
    const auto shown = lines_of(session);
    Json stopping = ok("capture_current");
    EXPECT_EQ(stopping["captureId"], capture_id);
    EXPECT_EQ(stopping["profile"], "meeting");
    EXPECT_EQ(stopping["phase"], "stopping");
    EXPECT_EQ(stopping["autoStart"], false);
    EXPECT_EQ(stopping["meetingId"], nullptr);
    ASSERT_TRUE(stopping["live"].is_object()) << stopping.dump();
    EXPECT_EQ(stopping["live"]["session"], session);
    EXPECT_EQ(std::vector<Json>(stopping["live"]["segments"]), shown);
    // The same stop asked again, or the session's own stop after it: the
    // recording and its session are stopped already.
    EXPECT_EQ(code_of("capture_stop", {{"captureId", capture_id}}), "not_found");
    EXPECT_EQ(code_of("engine_stop_live_meeting", {{"session", session}}), "not_found");

    // Finishing: the stop is done, the session still owes what it sent.
    open_stops();
    ASSERT_EQ(stop.wait_for(120s), std::future_status::ready);
    EXPECT_TRUE(stop.get().ok);
    EXPECT_TRUE(finished(capture_id));
    Json finishing = current_without_lines();
    // What the session still owes, as its finish reports it: more than
    // nothing, since the engine holds what it was sent.
    ASSERT_TRUE(finishing["live"]["pendingSecs"].is_number()) << finishing;
    EXPECT_GT(finishing["live"]["pendingSecs"].get<double>(), 0.0) << finishing;
    EXPECT_TRUE(finishing["live"].contains("etaSecs")) << finishing;
    finishing["live"].erase("pendingSecs");
    finishing["live"].erase("etaSecs");
    EXPECT_EQ(finishing, (Json{{"captureId", capture_id},
                               {"profile", "meeting"},
                               {"phase", "finishing"},
                               {"autoStart", false},
                               {"meetingId", nullptr},
                               {"paused", false},
                               {"elapsedMs", stopping["elapsedMs"]},
                               {"pausedMs", 0},
                               {"live", {{"session", session}}}}));
    // Once a save carrying its capture id commits, the page is told its row.
    auto records = std::make_shared<capture::RecordingRecords>();
    app_.manage(records);
    records->committed(capture_id, "meeting-7", 0);
    EXPECT_EQ(ok("capture_current")["meetingId"], "meeting-7");

    // Gone once its session has finished everything it owed.
    hold_engine(false);
    ASSERT_TRUE(within(240s, [&] { return live_finished(session); }));
    EXPECT_TRUE(within(30s, [&] { return ok("capture_current").is_null(); }));
}

TEST_F(EndingRecording, EventOrdersOfStopsAndPagesThatLoad) {
    // Each road: the steps in order, and after each what a page that loads
    // then is told (phase, or null) and which live session with it.
    struct Road {
        std::string name;
        std::string profile;
        bool live = false;
        // "stop-held": capture_stop held in its first step; "stop-twice": a
        // second stop of the same id while the first is held; "live-stop":
        // the page's own stop of the session first; "open": the held stop
        // goes on.
        std::vector<std::string> steps;
        std::vector<std::string> phases_after;  // "null" for none
        std::vector<std::string> codes;         // the answer of each step
    };
    const Road roads[] = {
        {"dictation stopped",
         "dictation",
         false,
         {"stop-held", "stop-twice", "open"},
         {"stopping", "stopping", "null"},
         {"pending", "not_found", "ok"}},
        {"meeting without a session",
         "meeting",
         false,
         {"stop-held", "stop-twice", "open"},
         {"stopping", "stopping", "null"},
         {"pending", "not_found", "ok"}},
        {"page lost between the session's stop and the capture's",
         "meeting",
         true,
         {"live-stop", "stop-held", "open"},
         {"recording", "stopping", "finishing"},
         {"ok", "pending", "ok"}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const auto capture_id = start(road.profile);
        std::optional<std::uint64_t> session;
        if (road.live) {
            session = ok("engine_start_live_meeting", {{"opts", {{"language", "en"}}}})
                          .get<std::uint64_t>();
            pulse_->play(speech_);
            ASSERT_TRUE(within(240s, [&] { return !lines_of(*session).empty(); }));
            hold_engine_with_speech_owed();
        }
        open_ = {};
        opened_ = false;
        stops_waiting_ = 0;
        hold_stops();
        std::optional<std::future<core::Answer>> held;
        for (std::size_t i = 0; i < road.steps.size(); ++i) {
            const auto& step = road.steps[i];
            SCOPED_TRACE(step);
            std::string code;
            if (step == "stop-held") {
                held = send("capture_stop", {{"captureId", capture_id}});
                ASSERT_TRUE(within(60s, [&] { return stops_waiting_.load() == 1; }));
                code = "pending";
            } else if (step == "stop-twice") {
                code = code_of("capture_stop", {{"captureId", capture_id}});
            } else if (step == "live-stop") {
                code = code_of("engine_stop_live_meeting", {{"session", *session}});
            } else if (step == "open") {
                open_stops();
                ASSERT_EQ(held->wait_for(120s), std::future_status::ready);
                auto answer = held->get();
                code = answer.ok ? "ok" : answer.value["code"].get<std::string>();
            }
            EXPECT_EQ(code, road.codes[i]);
            Json current = ok("capture_current");
            EXPECT_EQ(current.is_null() ? "null" : current.value("phase", "none"),
                      road.phases_after[i])
                << current.dump();
            if (current.is_object()) {
                EXPECT_EQ(current["captureId"], capture_id);
                EXPECT_EQ(current["live"].is_object() ? current["live"]["session"] : Json(),
                          session ? Json(*session) : Json());
            }
        }
        hold_engine(false);
        if (session) {
            ASSERT_TRUE(within(240s, [&] { return live_finished(*session); }));
        }
        ASSERT_TRUE(within(30s, [&] { return ok("capture_current").is_null(); }));
        capture_->hooks.stopping = nullptr;
    }
}

// The shortcut presses and what records, with no page loaded (the page was
// lost) or with one: a press that would stop what records stops it in the
// back end, a meeting with its live session; a dictation's audio is kept for
// the user; every other press is dropped, and a loaded page gets them all. A
// stop sent to a page that is lost before it acts is carried out all the same.
TEST_F(EndingRecording, AStopPressedWithNoPageLoadedIsCarriedOutByTheBackEnd) {
    auto notices = std::make_shared<core::UserNotices>();
    app_.manage(notices);
    auto records = std::make_shared<capture::RecordingRecords>();
    app_.manage(records);
    app::connect_recording_completion(app_);
    app::install_shortcut_route(app_);
    auto route = app_.state<hotkeys::ShortcutRoute>();
    // A lost page's generation ends at once, before any command of the next
    // page is read.
    const auto generation = records->generation();
    app::on_page_lost(app_, "main");
    EXPECT_EQ(records->generation(), generation + 1);

    struct Press {
        std::string name;
        std::string profile;  // what records before the press; "" for nothing
        bool page = false;    // a page is loaded
        std::string event;
        Json payload;
        bool stops = false;
        bool sent = false;        // the page gets the event
        bool lost_after = false;  // the page is lost before it acts on it
    };
    const Json toggle{{"kind", "toggle"}};
    const Press presses[] = {
        {"meeting stop", "meeting", false, "hotkey:meeting", Json::object(), true, false},
        {"dictation toggle", "dictation", false, "hotkey:dictate", toggle, true, false},
        {"dictation release",
         "dictation",
         false,
         "hotkey:dictate",
         {{"kind", "release"}},
         true,
         false},
        {"meeting stops a dictation", "dictation", false, "hotkey:meeting", Json::object(), true,
         false},
        {"dictation press",
         "dictation",
         false,
         "hotkey:dictate",
         {{"kind", "press"}},
         false,
         false},
        {"dictation toggle in a meeting", "meeting", false, "hotkey:dictate", toggle, false, false},
        {"meeting start", "", false, "hotkey:meeting", Json::object(), false, false},
        {"dictation start", "", false, "hotkey:dictate", toggle, false, false},
        {"a page loaded", "meeting", true, "hotkey:meeting", Json::object(), false, true},
        // The stop that page was sent is done: a later loss stops no newer recording.
        {"a new recording after a stop its page carried out", "meeting", false, "hotkey:dictate",
         toggle, false, false},
        {"a meeting stop sent to a page lost before it acted", "meeting", true, "hotkey:meeting",
         Json::object(), true, true, true},
        {"a dictation release sent to a page lost before it acted",
         "dictation",
         true,
         "hotkey:dictate",
         {{"kind", "release"}},
         true,
         true,
         true},
        {"a start sent to a page lost before it acted", "", true, "hotkey:meeting", Json::object(),
         false, true, true},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        std::optional<std::uint64_t> capture_id;
        std::optional<std::uint64_t> session;
        if (!press.profile.empty()) {
            capture_id = start(press.profile);
            if (press.profile == "meeting")
                session = ok("engine_start_live_meeting", {{"opts", {{"language", "en"}}}})
                              .get<std::uint64_t>();
        }
        // A dictation the back end stops holds speech: its audio is kept.
        if (press.stops && press.profile == "dictation")
            pulse_->play(speech_);
        // The page is lost; a page that loads is known by its first question.
        app::on_page_lost(app_, "main");
        if (press.page)
            invoke("capture_current");
        const auto sent_before = events_.payloads(press.event).size();
        hotkeys::send_shortcut(app_, press.event, press.payload);
        EXPECT_EQ(events_.payloads(press.event).size() - sent_before, press.sent ? 1u : 0u);
        if (press.lost_after)
            app::on_page_lost(app_, "main");
        if (press.stops) {
            ASSERT_TRUE(within(120s, [&] { return finished(*capture_id); }));
            if (session) {
                EXPECT_TRUE(within(240s, [&] { return live_finished(*session); }));
            }
            EXPECT_TRUE(
                within(30s, [&] { return invoke("capture_current", {}, "hud").value.is_null(); }));
        } else if (capture_id) {
            Json current = invoke("capture_current", {}, "hud").value;
            EXPECT_EQ(current["phase"], "recording");
            EXPECT_EQ(current["captureId"], *capture_id);
            ok("capture_stop", {{"captureId", *capture_id}});
            ASSERT_TRUE(within(120s, [&] { return finished(*capture_id); }));
        } else {
            EXPECT_EQ(invoke("capture_current", {}, "hud").value, nullptr);
        }
        route->page_ready.store(false);
    }
    // The dictations stopped with no page were kept for the user, never lost.
    EXPECT_TRUE(within(60s, [&] {
        return testing_support::files_in(tmp_ / "export/Recordings").size() == 4u;
    })) << testing_support::files_in(tmp_ / "export/Recordings").size();
}

}  // namespace
