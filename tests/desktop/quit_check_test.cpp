// The quit check over a fake source of finishing sessions: the tray's quit
// and an update are held up, with "app:quit-requested", only while a
// stopped meeting is being finished or a meeting still records.
#include "core/json_dump.h"
#include "desktop/tray.h"
#include "desktop/tray_quit_check.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using core::Json;
using tray::FinishingSummary;
using tray::TrayAction;

// Tests whether a quit may go on, with the fixture's fields standing in for the running
// application. A test sets finishing or recording, which the registered hooks report, and then
// quits through the tray entry or asks request_quit(), where true means the quit is held. A held
// quit fires the show hook and emits one event with the reason; a free quit from the tray requests
// exit code 0.
class QuitCheckTest : public testing::Test {
  protected:
    QuitCheckTest()
        : runtime(1, 1),
          app(runtime,
              core::App::Hooks{[this](std::string_view event, const Json& payload) {
                                   events.emplace_back(std::string(event), payload);
                               },
                               nullptr, [this](int code) { exit_codes.push_back(code); }}) {
        tray::register_quit_check(app, tray::QuitCheckHooks{
                                           [this] {
                                               // Counted so that a test can check that one quit
                                               // reads the source just once.
                                               ++finishing_reads;
                                               return finishing;
                                           },
                                           [this] { return recording; },
                                           [this] { ++shown; },
                                           nullptr,
                                       });
    }

    // The tray's own hooks are left empty, so a change in shown comes from the quit check's hooks.
    void quit_from_tray() { tray::on_tray_menu(app, tray::TrayHooks{}, tray::kQuit); }

    core::Runtime runtime;
    core::App app;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<int> exit_codes;
    FinishingSummary finishing;
    bool recording = false;
    int finishing_reads = 0;
    int shown = 0;
};

TEST_F(QuitCheckTest, NothingFinishingLetsTheTrayQuitEndTheApplication) {
    quit_from_tray();
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(finishing_reads, 1);
    EXPECT_FALSE(tray::request_quit(app, TrayAction::Update));
}

TEST_F(QuitCheckTest, AFinishingSessionHoldsTheQuitAndAsksTheFrontEnd) {
    // 42.5 seconds of work are pending in sessions 3 and 7, and the missing estimate is written as
    // null, not left out.
    finishing = {42.5f, std::nullopt, {3, 7}};
    quit_from_tray();
    EXPECT_TRUE(exit_codes.empty());
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "app:quit-requested");
    EXPECT_EQ(core::dump_json(events[0].second),
              R"({"pendingSecs":42.5,"etaSecs":null,"sessions":[3,7],"action":"quit",)"
              R"("recording":false,"pending":[]})");

    // Once the session has ended the source reports nothing: the quit goes on.
    finishing = {};
    // The quit held before leaves nothing behind: the source is read afresh.
    quit_from_tray();
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(QuitCheckTest, AnUpdateIsHeldWithItsActionAndEstimate) {
    finishing = {12.25f, 0.1f, {5}};
    EXPECT_TRUE(tray::request_quit(app, TrayAction::Update));
    ASSERT_EQ(events.size(), 1u);
    // The estimate has to be written in float precision: 0.1f widened to double would print as
    // 0.10000000149011612, not 0.1.
    EXPECT_EQ(core::dump_json(events[0].second),
              R"({"pendingSecs":12.25,"etaSecs":0.1,"sessions":[5],"action":"update",)"
              R"("recording":false,"pending":[]})");
}

TEST_F(QuitCheckTest, AnEstimateThatIsNotFiniteIsWrittenAsNull) {
    // JSON has no way to write infinity, so such an estimate looks the same as none.
    FinishingSummary summary{1.0f, std::numeric_limits<float>::infinity(), {1}};
    EXPECT_EQ(core::dump_json(tray::quit_request_payload(summary, false, {}, TrayAction::Quit)),
              R"({"pendingSecs":1.0,"etaSecs":null,"sessions":[1],"action":"quit",)"
              R"("recording":false,"pending":[]})");
}

// Quitting while a meeting still records would drop the recording on the
// floor: the user is asked first.
TEST_F(QuitCheckTest, AMeetingStillRecordingIsNotDroppedOnTheFloor) {
    // finishing keeps its empty default, so the recording alone holds the quit, with 0.0 seconds
    // pending and no sessions.
    recording = true;
    quit_from_tray();
    EXPECT_TRUE(exit_codes.empty());
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(core::dump_json(events[0].second),
              R"({"pendingSecs":0.0,"etaSecs":null,"sessions":[],"action":"quit",)"
              R"("recording":true,"pending":[]})");
}

TEST_F(QuitCheckTest, WithoutRegisteredHooksNothingHoldsAQuit) {
    // This application shares the runtime but not the fixture's registered hooks, so the missing
    // check lets the quit through.
    core::App bare(runtime, core::App::Hooks{});
    EXPECT_FALSE(tray::request_quit(bare, TrayAction::Quit));
}

}  // namespace
