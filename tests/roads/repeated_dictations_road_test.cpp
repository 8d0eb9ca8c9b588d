// Dictations made many times in one run of the application, through the real
// page: each the dictation shortcut held while a short phrase is spoken into
// the microphone, then released, and the dictation saved. The second half
// runs beside a CPU burner. On a machine too slow or too loaded for all of
// them in the test's time, each half walks fewer (at least five). The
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

constexpr int kUsualDictations = 50;
// The fewest dictations of each half, however slow the machine.
constexpr int kLeastDictations = 5;
// The dictations' time: the test's bound of 1,200 s leaves a fifth of it
// for the start, the onboarding and the end.
constexpr auto kRoadTime = std::chrono::seconds(960);
constexpr const char* kStatus = "[data-testid='status-chip']";

class RepeatedDictationsRoad : public capture_testing::WithPulseServer {};

TEST_F(RepeatedDictationsRoad, EveryDictationOfARowIsSaved) {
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

    // Each half has half of the dictations' time.
    const int rounds = road_rounds(kUsualDictations);
    std::optional<CpuBurner> burner;
    int dictated = 0;
    for (bool loaded : {false, true}) {
        if (loaded)
            burner.emplace();
        RoundsWithin half((rounds + loaded) / 2, kLeastDictations, kRoadTime / 2);
        while (half.another()) {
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
            ASSERT_TRUE(
                e2e::within(300s, [&] { return saved() == static_cast<std::size_t>(i + 1); }))
                << "dictation " << i << " was not saved\n"
                << driver.page_text() << "\n"
                << app_log_tail(home);
        }
        std::cout << (loaded ? "beside the burner: " : "quiet: ") << half.done() << " of "
                  << (rounds + loaded) / 2 << " dictations" << std::endl;
    }
    burner.reset();
    EXPECT_GT(driver.app_pid(), 0) << driver.driver_output();
}

}  // namespace
