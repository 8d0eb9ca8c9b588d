// Whatever ends after the words are spoken — the app (SIGKILL, SIGTERM, the
// user's Quit from the tray), its engine or its pages' web process — while a
// meeting records, the moment it is stopped, and once its stop has ended
// while its live transcript still finishes (its engine held still as a busy
// one would be), on the real application: each meeting ends as one library
// row holding every line shown before the death, its audio kept in
// Recordings and told when kept, nothing of it is left in the scratch
// folders and no process outlives the app. A meeting whose engine was killed
// goes on with live lines of what is said after the kill, and nothing it
// owed is left untranscribed. Each death at each phase is a case of its own.
#include "recording_deaths.h"
#include "support/build_files.h"

namespace {

using namespace roads;

enum class MeetingPhase { Recording, Stopping, Finishing };

std::string named(MeetingPhase phase) {
    switch (phase) {
        case MeetingPhase::Recording:
            return " while the meeting records";
        case MeetingPhase::Stopping:
            return " the moment the meeting is stopped";
        case MeetingPhase::Finishing:
            return " while the meeting's live transcript finishes";
    }
    return "";
}

// The running recording's recorded time (pauses left out).
std::int64_t recorded_centiseconds(e2e::WebDriver& driver) {
    auto current = e2e::invoke(driver, "capture_current", core::Json::object());
    return (current["elapsedMs"].get<std::int64_t>() - current["pausedMs"].get<std::int64_t>()) /
           10;
}

// Where the running meeting's last live line starts; -1 before any.
std::int64_t last_live_line_cs(e2e::WebDriver& driver) {
    auto current = e2e::invoke(driver, "capture_current", core::Json::object());
    if (!current.is_object() || !current["live"].is_object() || current["live"]["segments"].empty())
        return -1;
    return current["live"]["segments"].back()["startCs"].get<std::int64_t>();
}

struct MeetingCell {
    Death death;
    MeetingPhase phase;

    std::string described() const { return named(death) + named(phase); }
};

std::vector<MeetingCell> meeting_cells() {
    std::vector<MeetingCell> cells;
    for (MeetingPhase phase :
         {MeetingPhase::Recording, MeetingPhase::Stopping, MeetingPhase::Finishing}) {
        for (Death death : kEveryDeath)
            cells.push_back({death, phase});
    }
    return cells;
}

class MeetingDeathsRoad : public RecordingDeathsRoad,
                          public testing::WithParamInterface<MeetingCell> {};

TEST_P(MeetingDeathsRoad, EndsAsOneRow) {
    const Death death = GetParam().death;
    const MeetingPhase phase = GetParam().phase;
    SCOPED_TRACE(GetParam().described());
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const int rows_before = count("meetings");
    const auto kept_before = kept_recordings(home_, "Meeting").size();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    const auto shown = live_lines_shown();
    if (phase == MeetingPhase::Stopping)
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    if (phase == MeetingPhase::Finishing) {
        ASSERT_NO_FATAL_FAILURE(stopped_and_finishing());
    }
    // An engine killed while the meeting records: the room goes on.
    const bool talks_on = death == Death::EngineKilled && phase == MeetingPhase::Recording;
    const std::int64_t recorded_cs = talks_on ? recorded_centiseconds(*driver_) : 0;
    ASSERT_NO_FATAL_FAILURE(die(death));
    if (talks_on) {
        // The room goes on talking: once the engine is back, lines of
        // what was said after the kill come.
        pulse().play(testing_support::test_data_dir() / "jfk.wav");
        ASSERT_TRUE(e2e::within(240s, [&] { return last_live_line_cs(*driver_) >= recorded_cs; }))
            << "no live line after the kill at " << recorded_cs << " cs\n"
            << app_log_tail(home_);
    }
    // The meeting still records when the engine or the page died:
    // the user stops it.
    const bool still_records = phase == MeetingPhase::Recording &&
                               (death == Death::EngineKilled || death == Death::PageKilled);
    if (still_records)
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    ASSERT_NO_FATAL_FAILURE(
        expect_meeting_saved_once(rows_before, kept_before, shown, death != Death::PageKilled));
    if (talks_on) {
        EXPECT_GE(std::stoll(query("SELECT max(start_cs) FROM meeting_segments WHERE "
                                   "meeting_id = (SELECT id FROM meetings ORDER BY "
                                   "created_at DESC LIMIT 1);")),
                  recorded_cs)
            << "the saved meeting holds no line of what was said after the kill";
    }
    if (death == Death::EngineKilled) {
        EXPECT_EQ(newest_meeting_untranscribed(), "0.0\n")
            << "what the dead engine owed is transcribed once it is back";
    }
    std::cout << "  the meeting: a row"
              << (kept_recordings(home_, "Meeting").size() > kept_before
                      ? ", its audio kept in Recordings"
                      : "")
              << std::endl;
    ASSERT_NO_FATAL_FAILURE(drive_again_after(death));
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(EachDeathAtEachPhase, MeetingDeathsRoad,
                         testing::ValuesIn(meeting_cells()),
                         [](const auto& info) { return case_name(info.param.described()); });

}  // namespace
