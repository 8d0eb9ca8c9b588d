// Whatever ends after the words are spoken — the app (SIGKILL, SIGTERM, the
// user's Quit from the tray), its engine or its pages' web process — while a
// dictation records and while it is transcribed, on the real application:
// each dictation ends as one library row or as audio kept in Recordings and
// told (a row whenever the app lived on), nothing of it is left in the
// scratch folders and no process outlives the app. Each death at each phase
// is a case of its own.
#include "recording_deaths.h"

namespace {

using namespace roads;

enum class DictationPhase { Recording, Transcribed };

struct DictationCell {
    Death death;
    DictationPhase phase;

    std::string described() const {
        return named(death) + (phase == DictationPhase::Recording ? " while the dictation records"
                                                                  : " while it is transcribed");
    }
};

std::vector<DictationCell> dictation_cells() {
    std::vector<DictationCell> cells;
    for (DictationPhase phase : {DictationPhase::Recording, DictationPhase::Transcribed}) {
        for (Death death : kEveryDeath)
            cells.push_back({death, phase});
    }
    return cells;
}

class DictationDeathsRoad : public RecordingDeathsRoad,
                            public testing::WithParamInterface<DictationCell> {};

TEST_P(DictationDeathsRoad, EndsAsOneRowOrKeptAudio) {
    const DictationCell cell = GetParam();
    SCOPED_TRACE(cell.described());
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const auto before = dictations_seen();
    ASSERT_NO_FATAL_FAILURE(dictation_spoken());
    // The key is let go after the death while the dictation records.
    if (cell.phase == DictationPhase::Transcribed)
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_NO_FATAL_FAILURE(die(cell.death));
    if (cell.phase == DictationPhase::Recording)
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    ASSERT_NO_FATAL_FAILURE(expect_dictation_ended_once(before, cell.death != Death::PageKilled));
    // The app lives on: it transcribes and saves what its engine or its page
    // left undone.
    if (cell.death == Death::EngineKilled || cell.death == Death::PageKilled) {
        EXPECT_GT(count("dictations"), before.rows) << "its audio was kept, not its text";
    }
    std::cout << "  the dictation: "
              << (count("dictations") > before.rows ? "a row" : "kept in Recordings") << std::endl;
    ASSERT_NO_FATAL_FAILURE(drive_again_after(cell.death));
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(EachDeathAtEachPhase, DictationDeathsRoad,
                         testing::ValuesIn(dictation_cells()),
                         [](const auto& info) { return case_name(info.param.described()); });

}  // namespace
