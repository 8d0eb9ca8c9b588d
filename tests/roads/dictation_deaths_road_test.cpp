// Whatever ends after the words are spoken — the app (SIGKILL, SIGTERM, the
// user's Quit from the tray), its engine or its pages' web process — while a
// dictation records and while it is transcribed, on the real application:
// each dictation ends as one library row or as audio kept in Recordings and
// told (a row whenever the app lived on), nothing of it is left in the
// scratch folders and no process outlives the app.
#include "recording_deaths.h"

namespace {

using namespace roads;

enum class DictationPhase { Recording, Transcribed };

class DictationDeathsRoad : public RecordingDeathsRoad {};

TEST_F(DictationDeathsRoad, EachDictationEndsAsOneRowOrKeptAudioWhateverEnds) {
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    for (DictationPhase phase : {DictationPhase::Recording, DictationPhase::Transcribed}) {
        for (Death death : kEveryDeath) {
            SCOPED_TRACE(named(death) + (phase == DictationPhase::Recording
                                             ? " while the dictation records"
                                             : " while it is transcribed"));
            const auto before = dictations_seen();
            ASSERT_NO_FATAL_FAILURE(dictation_spoken());
            // The key is let go after the death while the dictation records.
            if (phase == DictationPhase::Transcribed)
                e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
            ASSERT_NO_FATAL_FAILURE(die(death));
            if (phase == DictationPhase::Recording)
                e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
            ASSERT_NO_FATAL_FAILURE(
                expect_dictation_ended_once(before, death != Death::PageKilled));
            // The app lives on: it transcribes and saves what its engine or
            // its page left undone.
            if (death == Death::EngineKilled || death == Death::PageKilled) {
                EXPECT_GT(count("dictations"), before.rows) << "its audio was kept, not its text";
            }
            std::cout << "  the dictation: "
                      << (count("dictations") > before.rows ? "a row" : "kept in Recordings")
                      << std::endl;
            ASSERT_NO_FATAL_FAILURE(drive_again_after(death));
        }
    }
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

}  // namespace
