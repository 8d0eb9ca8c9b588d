// Meetings started and stopped many times in one run of the application, as
// a user does through a working day: each started with the meeting shortcut,
// a short phrase spoken into the microphone and the default output, stopped
// with the shortcut again and saved: on a quiet machine, and beside a CPU
// burner. The application must live through every stop and list every
// meeting.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/session_bus.h"
#include "road.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

using namespace roads;

constexpr int kUsualMeetings = 10;

class RepeatedMeetingsRoad : public capture_testing::WithPulseServer,
                             public testing::WithParamInterface<RoadLoad> {};

TEST_P(RepeatedMeetingsRoad, EveryMeetingOfARowIsStoppedAndSaved) {
    ModelHost host;
    e2e::DesktopHome home;
    testing_support::TempDir sounds;
    const fs::path mine = capture_testing::spoken_phrase(sounds.path(), "mine", "Good morning.");
    const fs::path theirs =
        capture_testing::spoken_phrase(sounds.path(), "theirs", "Hello, can you hear me?");

    // A desktop with a tray host, where the tray icon registers.
    auto tray_host = e2e::fake_status_notifier_watcher();
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    auto saved = [&] {
        return e2e::invoke(driver, "library_list_meetings", core::Json::object()).size();
    };

    const int rounds = road_rounds(kUsualMeetings);
    std::optional<CpuBurner> burner;
    if (GetParam() == RoadLoad::BesideABurner)
        burner.emplace();
    for (int i = 0; i < rounds; ++i) {
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        ASSERT_TRUE(driver.wait_for_text("REC", 60s)) << "meeting " << i << " did not start\n"
                                                      << driver.page_text() << "\n"
                                                      << app_log_tail(home);
        std::thread other([&] { pulse().play(theirs, "speakers"); });
        pulse().play(mine);
        other.join();
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        ASSERT_TRUE(e2e::within(300s,
                                [&] {
                                    return saved() == static_cast<std::size_t>(i + 1) &&
                                           driver.page_text().find("REC") == std::string::npos;
                                }))
            << "meeting " << i << " was not saved\n"
            << driver.page_text() << "\n"
            << app_log_tail(home);
    }
    burner.reset();
    EXPECT_GT(driver.app_pid(), 0) << driver.driver_output();
}

INSTANTIATE_TEST_SUITE_P(Loads, RepeatedMeetingsRoad,
                         testing::Values(RoadLoad::Quiet, RoadLoad::BesideABurner), road_load_name);

}  // namespace
