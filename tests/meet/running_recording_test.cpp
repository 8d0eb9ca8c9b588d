// The recording the back end runs, as a page that loads in the middle of it
// finds it: what records, paused or not, with the live session and every line
// it has shown; stops that name another recording or session stop nothing
// (the right session's stop finishes it in the background);
// and a dictation's scratch audio goes once its text is saved, by its page or,
// when that page is lost, by the application. A private PulseAudio
// daemon records espeak-ng speech; the real engine runs the generated test
// model.
#include "app/recording_completion.h"
#include "capture/recording_records.h"
#include "core/db.h"
#include "core/library_file.h"
#include "core/user_notices.h"
#include "live_session_support.h"
#include "recording_fixture.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using live_testing::within;

class RunningRecording : public live_testing::RecordingFixture {
  protected:
    void SetUp() override {
        std::ofstream(tmp_ / "data/com.orvel.app/settings.json")
            << Json{{"storage", {{"exportDir", (tmp_ / "export").string()}}}}.dump();
        RecordingFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto library = data::init::open_library();
        ASSERT_TRUE(library.ok()) << library.error().chain();
        app_.manage(std::make_shared<core::Db>(std::move(library).value()));
        app_.manage(records_);
        app_.manage(notices_);
        app::connect_recording_completion(app_);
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
    Json finished_event(std::uint64_t capture_id) {
        Json found;
        within(120s, [&] {
            for (const auto& payload : events_.payloads("capture:finished")) {
                if (payload["captureId"] == capture_id)
                    found = payload;
            }
            return !found.is_null();
        });
        return found;
    }
    std::vector<fs::path> kept_recordings() const {
        return testing_support::files_in(tmp_ / "export/Recordings");
    }

    std::shared_ptr<core::UserNotices> notices_ = std::make_shared<core::UserNotices>();
    std::shared_ptr<capture::RecordingRecords> records_ =
        std::make_shared<capture::RecordingRecords>();
};

TEST_F(RunningRecording, AMeetingIsFoundWithItsSessionAndEveryLineShownSoFar) {
    EXPECT_EQ(ok("capture_current"), nullptr);
    const auto capture_id = start("meeting");
    const auto session =
        ok("engine_start_live_meeting", {{"opts", {{"language", "en"}}}}).get<std::uint64_t>();
    pulse_->play(speech_);
    ASSERT_TRUE(within(240s, [&] { return !lines_of(session).empty(); }));

    ok("capture_pause");
    const auto shown_before = lines_of(session);
    Json paused = ok("capture_current");
    const auto shown_after = lines_of(session);
    EXPECT_EQ(paused["captureId"], capture_id);
    EXPECT_EQ(paused["profile"], "meeting");
    EXPECT_EQ(paused["paused"], true);
    EXPECT_GE(paused["elapsedMs"].get<std::int64_t>(), paused["pausedMs"].get<std::int64_t>());
    ASSERT_TRUE(paused["live"].is_object()) << paused.dump();
    EXPECT_EQ(paused["live"]["session"], session);
    // Every line shown before the question is in the answer, in order, and
    // the answer holds nothing that was not shown.
    std::vector<Json> answered = paused["live"]["segments"];
    ASSERT_GE(answered.size(), shown_before.size());
    ASSERT_LE(answered.size(), shown_after.size());
    EXPECT_EQ(std::vector<Json>(answered.begin(), answered.begin() + shown_before.size()),
              shown_before);
    EXPECT_EQ(answered,
              std::vector<Json>(shown_after.begin(), shown_after.begin() + answered.size()));

    // The paused time grows while paused, and only then.
    auto paused_ms = [&] { return ok("capture_current")["pausedMs"].get<std::int64_t>(); };
    ASSERT_TRUE(within(30s, [&] { return paused_ms() >= 100; }));
    ok("capture_resume");
    Json resumed = ok("capture_current");
    EXPECT_EQ(resumed["paused"], false);
    EXPECT_GE(resumed["pausedMs"].get<std::int64_t>(), 100);
    EXPECT_GE(resumed["elapsedMs"].get<std::int64_t>(), resumed["pausedMs"].get<std::int64_t>());
    EXPECT_EQ(paused_ms(), resumed["pausedMs"].get<std::int64_t>());

    ok("engine_stop_live_meeting", {{"session", session}});
    ok("capture_stop", {{"captureId", capture_id}});
    // Stopped: no longer recording; adoptable while its session finishes.
    Json stopped = ok("capture_current");
    if (!stopped.is_null()) {
        EXPECT_EQ(stopped["phase"], "finishing");
        EXPECT_EQ(stopped["live"]["session"], session);
        // what it still owes, as its finish reports it
        ASSERT_TRUE(stopped["live"]["pendingSecs"].is_number()) << stopped.dump();
        EXPECT_GE(stopped["live"]["pendingSecs"].get<double>(), 0.0);
    }
    EXPECT_TRUE(within(240s, [&] { return ok("capture_current").is_null(); }));

    // A dictation next: the stopped meeting's session is no session of it.
    start("dictation");
    Json dictation = ok("capture_current");
    EXPECT_EQ(dictation["profile"], "dictation");
    EXPECT_EQ(dictation["live"], nullptr);
    ok("capture_stop");
}

TEST_F(RunningRecording, AStopNamingAnotherRecordingOrSessionStopsNothing) {
    const auto ended = start("meeting");
    ok("capture_stop");
    const auto running = start("meeting");
    const auto replaced =
        ok("engine_start_live_meeting", {{"opts", Json::object()}}).get<std::uint64_t>();
    const auto session =
        ok("engine_start_live_meeting", {{"opts", Json::object()}}).get<std::uint64_t>();

    // Each step's answer, and what still runs after it: the capture and the
    // live session a page that loads now would be shown.
    struct Step {
        std::string command;
        Json args;
        std::string outcome;  // "ok" or an error code
        Json capture_after;
        Json session_after;
    };
    const Step steps[] = {
        {"capture_stop", {{"captureId", ended}}, "not_found", running, session},
        {"capture_stop", {{"captureId", 999}}, "not_found", running, session},
        {"engine_stop_live_meeting", {{"session", replaced}}, "not_found", running, session},
        {"engine_stop_live_meeting", {{"session", 999}}, "not_found", running, session},
        {"engine_stop_live_meeting", {{"session", session}}, "ok", running, nullptr},
        {"engine_stop_live_meeting", {{"session", session}}, "not_found", running, nullptr},
        {"engine_stop_live_meeting", Json::object(), "ok", running, nullptr},
        {"capture_stop", {{"captureId", running}}, "ok", nullptr, nullptr},
        {"capture_stop", {{"captureId", running}}, "not_found", nullptr, nullptr},
        {"capture_stop", Json::object(), "internal_error", nullptr, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command + " " + step.args.dump());
        auto answer = invoke(step.command, step.args);
        EXPECT_EQ(answer.ok ? "ok" : answer.value["code"].get<std::string>(), step.outcome)
            << answer.value.dump();
        // A stopped session finishes what it owes first: then it is gone.
        if (answer.ok && step.command == "engine_stop_live_meeting" &&
            step.args.contains("session")) {
            EXPECT_TRUE(within(120s, [&] {
                for (const auto& payload : events_.payloads("engine:live-finish")) {
                    if (payload["session"] == step.args["session"] && payload["done"] == true)
                        return true;
                }
                return false;
            }));
        }
        Json current = ok("capture_current");
        EXPECT_EQ(current.is_null() ? Json() : current["captureId"], step.capture_after);
        Json live = current.is_null() ? Json() : current["live"];
        EXPECT_EQ(live.is_null() ? Json() : live["session"], step.session_after);
    }
}

TEST_F(RunningRecording, ADictationIsSavedOnceByItsPageOrByTheAppWhenItsPageIsLost) {
    // Saved: its scratch audio goes with the save.
    const auto saved = start("dictation");
    pulse_->play(speech_);
    ok("capture_stop", {{"captureId", saved}});
    const fs::path saved_wav = finished_event(saved)["wavPath"].get<std::string>();
    ASSERT_TRUE(fs::exists(saved_wav));
    ok("library_save_dictation", {{"text", "Good morning."}, {"captureId", saved}});
    EXPECT_FALSE(fs::exists(saved_wav));

    // Finished, then its page lost before the text came: the application
    // transcribes it and saves its text, once; nothing needs keeping. With
    // no main loop to type its words, the user is told where they are.
    const auto orphaned = start("dictation");
    pulse_->play(speech_);
    ok("capture_stop", {{"captureId", orphaned}});
    const fs::path orphaned_wav = finished_event(orphaned)["wavPath"].get<std::string>();
    records_->page_lost();
    ASSERT_TRUE(within(120s, [&] { return ok("library_list_dictations").size() == 2u; }));
    EXPECT_TRUE(within(30s, [&] { return !fs::exists(orphaned_wav); }));
    EXPECT_TRUE(kept_recordings().empty());
    EXPECT_EQ(ok("app_take_notices"),
              Json::parse(R"([{"text":"A dictation was interrupted: its words are saved in the )"
                          R"(Library","kind":"plain"}])"));
    // The lost page's save, landing after all, finds the row: still one.
    ok("library_save_dictation", {{"text", "Late."}, {"captureId", orphaned}});
    EXPECT_EQ(ok("library_list_dictations").size(), 2u);
    EXPECT_TRUE(kept_recordings().empty());
}

}  // namespace
