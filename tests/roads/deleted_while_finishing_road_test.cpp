// A meeting the user deletes while its live transcript still finishes (its
// engine held still as a busy one would be), on the real application: the
// finish goes on, or its engine is killed, or the app is; after the next
// start the meeting is still deleted, it is not exported again, and nothing
// of it is left in scratch or as a hidden copy in Recordings.
#include "recording_deaths.h"

namespace {

using namespace roads;

enum class AfterDeletion { FinishGoesOn, EngineKilled, AppKilled };

std::string named(AfterDeletion after) {
    switch (after) {
        case AfterDeletion::FinishGoesOn:
            return "then its finish goes on to its end";
        case AfterDeletion::EngineKilled:
            return "then its engine is killed";
        case AfterDeletion::AppKilled:
            return "then the app is killed";
    }
    return "";
}

class DeletedWhileFinishingRoad : public RecordingDeathsRoad,
                                  public testing::WithParamInterface<AfterDeletion> {
  protected:
    // The live transcript of the stopped meeting has ended, `finishes` the
    // number of ends logged before.
    void finish_ended(int finishes) {
        ASSERT_TRUE(e2e::within(240s, [&] { return logged({"[live] stop: "}) > finishes; }))
            << app_log_tail(home_);
    }
};

TEST_P(DeletedWhileFinishingRoad, AMeetingDeletedWhileItFinishesStaysDeleted) {
    const AfterDeletion after = GetParam();
    SCOPED_TRACE("deleted while it finishes, " + named(after));
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const auto before = holdings();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    ASSERT_NO_FATAL_FAILURE(stopped_and_finishing());
    std::vector<std::string> rows;
    ASSERT_TRUE(e2e::within(120s,
                            [&] {
                                rows = rows_since(before.meetings, "meetings");
                                return !rows.empty();
                            }))
        << "the page never stored the meeting\n"
        << recordings_logged();
    // The user deletes it, as the Library's Delete does.
    e2e::invoke(*driver_, "library_delete_meeting", {{"id", rows.front()}});
    ASSERT_EQ(rows_since(before.meetings, "meetings"), std::vector<std::string>{});
    const auto exported = exported_meetings();
    const int finishes = logged({"[live] stop: "});

    switch (after) {
        case AfterDeletion::FinishGoesOn:
            resume_engine();
            ASSERT_NO_FATAL_FAILURE(finish_ended(finishes));
            ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
            break;
        case AfterDeletion::EngineKilled:
            ASSERT_NO_FATAL_FAILURE(die(Death::EngineKilled));
            ASSERT_NO_FATAL_FAILURE(finish_ended(finishes));
            ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
            break;
        case AfterDeletion::AppKilled:
            ASSERT_NO_FATAL_FAILURE(end_app(Death::AppKilled));
            break;
    }
    ASSERT_NO_FATAL_FAILURE(start_ready());

    EXPECT_TRUE(e2e::within(600s, [&] { return records_left().empty(); }))
        << records_left().front() << "\n"
        << recordings_logged();
    EXPECT_EQ(rows_since(before.meetings, "meetings"), std::vector<std::string>{})
        << "the deleted meeting is back; what the app logged of it:\n"
        << recordings_logged();
    EXPECT_LE(exported_meetings(), exported) << "the deleted meeting was exported again";
    ASSERT_NO_FATAL_FAILURE(expect_settled(before, "", /*linked=*/false));
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(EachEnd, DeletedWhileFinishingRoad,
                         testing::Values(AfterDeletion::FinishGoesOn, AfterDeletion::EngineKilled,
                                         AfterDeletion::AppKilled),
                         [](const auto& info) { return case_name(named(info.param)); });

}  // namespace
