// Dictations made many times in one run of the application, through the real
// page: each the dictation shortcut held while a short phrase is spoken into
// the microphone, then released, and the dictation saved: on a quiet machine,
// and beside a CPU burner. On a machine too slow or too loaded for all of
// them in the test's time, the road walks fewer (at least five). The
// application must live through every one and list every dictation.
#include "capture/pulse_server.h"
#include "e2e/session_bus.h"
#include "road.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <thread>

namespace {

using namespace roads;

constexpr int kUsualDictations = 25;
// The fewest dictations, however slow the machine.
constexpr int kLeastDictations = 5;
// The dictations' time: the test's bound of 900 s leaves the rest for the
// start, the onboarding and the end.
constexpr auto kRoadTime = std::chrono::seconds(480);
constexpr const char* kStatus = "[data-testid='status-chip']";

class RepeatedDictationsRoad : public capture_testing::WithPulseServer,
                               public testing::WithParamInterface<RoadLoad> {};

TEST_P(RepeatedDictationsRoad, EveryDictationOfARowIsSaved) {
    ModelHost host;
    e2e::DesktopHome home;
    testing_support::TempDir sounds;
    const fs::path phrase =
        capture_testing::spoken_phrase(sounds.path(), "phrase", "Please send the notes.");

    // A desktop with a tray host, where the tray icon registers.
    auto tray_host = e2e::fake_status_notifier_watcher();
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    auto saved = [&] {
        return e2e::invoke(driver, "library_list_dictations", core::Json::object()).size();
    };

    std::optional<CpuBurner> burner;
    if (GetParam() == RoadLoad::BesideABurner)
        burner.emplace();
    RoundsWithin road(road_rounds(kUsualDictations), kLeastDictations, kRoadTime);
    int dictated = 0;
    while (road.another()) {
        const int i = dictated++;
        ASSERT_TRUE(driver.wait_for_text_in(kStatus, "Ready", 60s))
            << "before dictation " << i << "\n"
            << driver.page_text() << "\n"
            << app_log_tail(home);
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        bool recording = driver.wait_for_text_in(kStatus, "Recording", 60s);
        if (recording)
            pulse().play(phrase);
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
        ASSERT_TRUE(recording) << "dictation " << i << " did not start\n"
                               << driver.page_text() << "\n"
                               << app_log_tail(home);
        ASSERT_TRUE(e2e::within(300s, [&] { return saved() == static_cast<std::size_t>(i + 1); }))
            << "dictation " << i << " was not saved\n"
            << driver.page_text() << "\n"
            << app_log_tail(home);
    }
    std::cout << road.done() << " of " << road_rounds(kUsualDictations) << " dictations"
              << std::endl;
    burner.reset();
    EXPECT_GT(driver.app_pid(), 0) << driver.driver_output();
}

INSTANTIATE_TEST_SUITE_P(Loads, RepeatedDictationsRoad,
                         testing::Values(RoadLoad::Quiet, RoadLoad::BesideABurner), road_load_name);

}  // namespace
