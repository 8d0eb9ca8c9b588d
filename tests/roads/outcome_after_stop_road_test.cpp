// A meeting's outcome after its Stop on the real application, whatever ends
// while the stop and the finish run: the scratch disk full at the stop and
// the app then killed, the live transcript's finish failing while the page
// lives on, the app ended while the stop normalises its recordings. Each
// meeting ends as one library row holding every line shown before its stop,
// exported once; the audio kept of it in Recordings is one file, the one its
// row links, and stays linked across a restart; no hidden copy is left in
// Recordings and nothing of it in scratch.
#include "recording_deaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

using namespace roads;

class OutcomeAfterStopRoad : public RecordingDeathsRoad {
  protected:
    // A load cut short by a kill makes the app check its model's size
    // against its catalogue, and the test's model is smaller than the one it
    // is served as: the app removes it as damaged. A second name of each
    // model file keeps it for put_models_back().
    void keep_models_aside() {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home_.data_dir(), ec)) {
            if (entry.is_regular_file() && entry.file_size() == host_.model_size()) {
                models_.push_back(entry.path());
                fs::create_hard_link(entry.path(),
                                     models_aside_.path() / std::to_string(models_.size()));
            }
        }
        ASSERT_FALSE(models_.empty()) << "no model in " << home_.data_dir();
    }
    void put_models_back() {
        for (std::size_t i = 0; i < models_.size(); ++i) {
            if (!fs::exists(models_[i]))
                fs::create_hard_link(models_aside_.path() / std::to_string(i + 1), models_[i]);
        }
    }

    // Kills each engine process of the app (the held one too) as soon as it
    // shows, until `done` holds: the engine a finish sends to is never there
    // to answer.
    void kill_engines_until(const std::function<bool()>& done) {
        paused_engine_ = -1;
        const auto give_up = std::chrono::steady_clock::now() + 300s;
        auto next_look = std::chrono::steady_clock::now();
        while (true) {
            for (pid_t child : e2e::descendants(app_)) {
                if (e2e::command_name(child).starts_with("kesto"))
                    ::kill(child, SIGKILL);
            }
            // Reading the log takes longer than a kill: looked at now and then.
            if (std::chrono::steady_clock::now() >= next_look) {
                if (done())
                    return;
                next_look = std::chrono::steady_clock::now() + 250ms;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the finish never ended\n"
                                                                 << app_log_tail(home_);
            std::this_thread::sleep_for(10ms);
        }
    }

    // A meeting stopped on a full scratch disk, the app killed once the page
    // stored it, or once the stop ended too (its channels then kept as one
    // mix in Recordings): one row, one export, at most one kept file, linked.
    void stop_on_a_full_scratch_disk_then_kill(bool after_the_stop) {
        // The cache folder, and the app's scratch folders in it, on a file
        // system of its own with room for a few minutes of recording.
        testing_support::SmallTmpfs disk(16 * 1024 * 1024);
        ORVEL_REQUIRE_TMPFS(disk);
        scratch_on(disk);
        ASSERT_NO_FATAL_FAILURE(start_onboarded());

        const auto before = holdings();
        ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
        ASSERT_NO_FATAL_FAILURE(fill_scratch(disk));
        const auto shown = live_lines_shown();
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        // The page has stored the meeting and its copy is exported (and the
        // stop has ended); then the app is killed, and the user makes room
        // before starting it again.
        ASSERT_TRUE(e2e::within(240s, [&] {
            return !rows_since(before.meetings, "meetings").empty() &&
                   exported_meetings() > before.exported_meetings &&
                   (!after_the_stop || logged({"capture ", " finished: "}) > 0);
        })) << recordings_logged();
        ASSERT_NO_FATAL_FAILURE(end_app(Death::AppKilled));
        fs::remove(disk / "filler");
        ASSERT_NO_FATAL_FAILURE(start_ready());

        ASSERT_NO_FATAL_FAILURE(expect_meeting_settled(before, shown, /*linked=*/false));
        EXPECT_EQ(exported_meetings(), before.exported_meetings + 1)
            << "one exported copy per recording";
        ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
    }

    testing_support::TempDir models_aside_;
    std::vector<fs::path> models_;
};

TEST_F(OutcomeAfterStopRoad, AMeetingStoppedOnAFullScratchDiskThenKilledIsStoredOnce) {
    stop_on_a_full_scratch_disk_then_kill(/*after_the_stop=*/false);
}

TEST_F(OutcomeAfterStopRoad, AMeetingWhoseStopEndedOnAFullScratchDiskThenKilledIsStoredOnce) {
    stop_on_a_full_scratch_disk_then_kill(/*after_the_stop=*/true);
}

TEST_F(OutcomeAfterStopRoad, AMeetingWhoseFinishFailsKeepsItsUntranscribedAudioLinked) {
    // No meeting audio is kept unless part of it was never transcribed.
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    const auto shown = live_lines_shown();
    ASSERT_NO_FATAL_FAILURE(stopped_and_finishing());
    const int finishes = logged({"[live] stop: "});
    const int failed = logged({"[live] stop: ", " of the meeting "});
    ASSERT_NO_FATAL_FAILURE(keep_models_aside());
    ASSERT_NO_FATAL_FAILURE(
        kill_engines_until([&] { return logged({"[live] stop: "}) > finishes; }));
    ASSERT_GT(logged({"[live] stop: ", " of the meeting "}), failed)
        << "the finish gave nothing up\n"
        << recordings_logged();

    // The page lives on: the meeting's row links the audio its live
    // transcript did not reach, and says it was cut short.
    const std::string row = expect_meeting_settled(before, shown, /*linked=*/true);
    ASSERT_FALSE(row.empty());
    const std::string untranscribed = row_value("meetings", row, "untranscribed_sec");
    EXPECT_GT(std::atof(untranscribed.c_str()), 0.0)
        << "the row is not marked cut short: " << untranscribed;
    const std::string audio = row_value("meetings", row, "audio_path");
    std::cout << "  the meeting: its audio kept at " << audio << ", " << untranscribed
              << " s untranscribed" << std::endl;

    // The next start leaves the kept audio where it is, linked.
    ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
    put_models_back();
    ASSERT_NO_FATAL_FAILURE(start_ready());
    EXPECT_FALSE(e2e::within(10s,
                             [&] {
                                 return !fs::is_regular_file(audio) ||
                                        row_value("meetings", row, "audio_path") != audio;
                             }))
        << "the kept audio went or lost its link at the next start: "
        << row_value("meetings", row, "audio_path");
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

// A Stop that comes before the meeting's capture_start answered: the page
// stops the capture it then gets at once and starts no live session for
// it, and saves nothing. The meeting, spoken into, settles in its run: one
// row marked untranscribed, its audio kept and linked; the next start finds
// nothing of it interrupted.
TEST_F(OutcomeAfterStopRoad, AMeetingStoppedBeforeItsStartAnsweredSettlesInItsRun) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());
    const auto before = holdings();
    // What the page does with a capture that answered after its Stop.
    const core::Json id = e2e::invoke(*driver_, "capture_start",
                                      core::Json{{"profile", "meeting"}, {"keepAudio", false}});
    ASSERT_TRUE(id.is_number()) << id.dump();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    e2e::invoke(*driver_, "capture_stop", core::Json{{"captureId", id}});

    ASSERT_TRUE(e2e::within(
        240s,
        [&] { return !rows_since(before.meetings, "meetings").empty() && records_left().empty(); }))
        << "the meeting did not settle in its run\n"
        << recordings_logged();
    const auto rows = rows_since(before.meetings, "meetings");
    ASSERT_EQ(rows.size(), 1u) << recordings_logged();
    expect_settled(before, rows.front(), /*linked=*/true);
    EXPECT_GT(std::atof(row_value("meetings", rows.front(), "untranscribed_sec").c_str()), 0.0)
        << "the row is not marked untranscribed";

    ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
    ASSERT_NO_FATAL_FAILURE(start_ready());
    EXPECT_FALSE(driver_->wait_for_text("was interrupted", 10s)) << driver_->page_text();
    EXPECT_EQ(rows_since(before.meetings, "meetings"), rows);
    EXPECT_EQ(kept_since(before).size(), 1u);
}

// Every meeting's audio kept: the app is killed the instant the copy kept
// of a meeting stopped a moment before gets its name in Recordings. The next
// start finds that copy and keeps no second: one row, linking it.
TEST_F(OutcomeAfterStopRoad, AMeetingKilledAsItsKeptCopyIsNamedKeepsThatCopyLinked) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded(/*keep_audio=*/true));
    const fs::path recordings = recordings_folder();

    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    const auto shown = live_lines_shown();
    KillOnCreate killer(recordings, [](const std::string& name) { return !name.starts_with("."); });
    ASSERT_TRUE(killer.watching()) << std::strerror(errno);
    killer.aim_at(app_);
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(e2e::within(240s, [&] { return !killer.made().empty(); }))
        << "nothing of the meeting was named in Recordings\n"
        << recordings_logged();
    ASSERT_TRUE(e2e::within(60s, [&] { return !e2e::alive(app_); })) << "the app outlived its kill";
    std::cout << "  killed as " << killer.made() << " was named" << std::endl;
    driver_.reset();
    (void)tray_.wait_item(5s);
    ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
    ASSERT_NO_FATAL_FAILURE(start_ready());

    ASSERT_NO_FATAL_FAILURE(expect_meeting_settled(before, shown, /*linked=*/true));
    EXPECT_EQ(kept_since(before).size(), 1u) << "one kept copy";
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

// ffmpeg as the app finds it first on PATH: the real one, except that a
// stop's normalise waits while the road holds it.
class HeldNormalise {
  public:
    HeldNormalise() {
        const fs::path program = folder_.path() / "ffmpeg";
        const std::string hold = "'" + hold_file().string() + "'";
        const std::string held = "'" + held_file().string() + "'";
        std::string script = "#!/bin/sh\n";
        script += "if [ \"$1\" = -ignore_length ] && [ -e " + hold + " ]; then\n";
        script += "  touch " + held + "\n";
        script += "  while [ -e " + hold + " ]; do sleep 0.05; done\n";
        script += "fi\n";
        script += "exec /usr/bin/ffmpeg \"$@\"\n";
        testing_support::write_file(program, script);
        fs::permissions(program, fs::perms::owner_all);
    }
    // The PATH the app finds it on.
    std::string path() const {
        const char* inherited = std::getenv("PATH");
        return folder_.path().string() + ":" + (inherited ? inherited : "/usr/bin:/bin");
    }
    // The next normalise waits until release().
    void hold() {
        fs::remove(held_file());
        testing_support::write_file(hold_file(), "");
    }
    void release() { fs::remove(hold_file()); }
    // Whether a normalise waits.
    bool held() const { return fs::exists(held_file()); }

  private:
    fs::path hold_file() const { return folder_.path() / "hold"; }
    fs::path held_file() const { return folder_.path() / "held"; }

    testing_support::TempDir folder_;
};

// The app is sent SIGTERM while its stop's first normalise runs; that
// normalise ends just after the signal, or outlasts what the quit waits for
// it.
class AppEndedWhileTheStopNormalisesRoad : public OutcomeAfterStopRoad,
                                           public testing::WithParamInterface<bool> {};

TEST_P(AppEndedWhileTheStopNormalisesRoad, LinksTheMeetingsAudio) {
    const bool ends_after_signal = GetParam();
    SCOPED_TRACE(ends_after_signal ? "the normalise ends just after the SIGTERM"
                                   : "the normalise outlasts the quit");
    HeldNormalise ffmpeg;
    extra_env_["PATH"] = ffmpeg.path();
    // Every meeting's audio is kept.
    ASSERT_NO_FATAL_FAILURE(start_onboarded(/*keep_audio=*/true));

    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    const auto shown = live_lines_shown();
    ffmpeg.hold();
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_TRUE(e2e::within(120s, [&] { return ffmpeg.held(); })) << "the stop never normalised\n"
                                                                  << recordings_logged();
    if (ends_after_signal)
        ffmpeg.release();
    ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
    ffmpeg.release();
    ASSERT_NO_FATAL_FAILURE(start_ready());
    ASSERT_NO_FATAL_FAILURE(expect_meeting_settled(before, shown, /*linked=*/true));
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(BothEnds, AppEndedWhileTheStopNormalisesRoad, testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "NormaliseEndsJustAfterTheSigterm"
                                                           : "NormaliseOutlastsTheQuit");
                         });

}  // namespace
