// The real application under a virtual display driven through WebKitWebDriver,
// with a private sound server: a dictation cancelled and the shortcut pressed
// again at once, over and over. Every press records (none is lost while the
// back end still puts the cancelled audio away), the HUD hears each recording
// end before the next begins (so its clock starts from 0:00), and nothing keeps
// recording afterwards.
#include "capture/pulse_server.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/webdriver.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr int kRounds = 20;

// The HUD states the main page sent (every window hears them, this one too),
// with repeats of the same status folded. A press whose start waits for the
// cancelled capture to let go shows "starting" before "recording": that wait
// is part of the press, and is left out here.
std::vector<std::string> hud_statuses(e2e::WebDriver& driver) {
    Json sent = driver.execute("return window.__hudStatuses;");
    std::vector<std::string> folded;
    for (const auto& status : sent) {
        if (status == "starting")
            continue;
        if (folded.empty() || folded.back() != status.get<std::string>())
            folded.push_back(status.get<std::string>());
    }
    return folded;
}

// How many level ticks the back end has sent: they come only while a capture
// records.
int level_ticks(e2e::WebDriver& driver) {
    return driver.execute("return window.__levelTicks;").get<int>();
}

class DictationCancelRoad : public capture_testing::WithPulseServer {};

TEST_F(DictationCancelRoad, EveryPressRightAfterACancelRecordsFromZero) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    driver.execute(R"(
        window.__hudStatuses = [];
        window.__levelTicks = 0;
        window.__ORVEL__.listen('hud:state', (state) => window.__hudStatuses.push(state.status));
        window.__ORVEL__.listen('hud:level', () => { window.__levelTicks += 1; });
    )");
    auto press = [&] {
        driver.execute("window.__ORVEL__.__emit('hotkey:dictate', { kind: 'toggle' });");
    };
    // Waits until a capture records: level ticks keep coming after `from`.
    auto records = [&](int from) {
        return e2e::within(60s, [&] { return level_ticks(driver) >= from + 3; });
    };

    press();
    ASSERT_TRUE(records(0)) << "the first press never recorded";
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int ticks = level_ticks(driver);
        driver.execute(R"(
            window.__ORVEL__.__emit('hud:cancel', null);
            window.__ORVEL__.__emit('hotkey:dictate', { kind: 'toggle' });
        )");
        ASSERT_TRUE(e2e::within(30s,
                                [&] {
                                    auto statuses = hud_statuses(driver);
                                    return statuses.size() ==
                                               static_cast<std::size_t>(2 * round + 1) &&
                                           statuses.back() == "recording";
                                }))
            << "the HUD states: " << Json(hud_statuses(driver)).dump();
        ASSERT_TRUE(records(ticks)) << "the press after the cancel never recorded";
    }
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
        expected.push_back("recording");
        expected.push_back("idle");
    }
    expected.push_back("recording");
    EXPECT_EQ(hud_statuses(driver), expected);

    // The last one stopped: nothing keeps recording, and a new capture starts.
    press();
    ASSERT_TRUE(e2e::within(60s, [&] { return hud_statuses(driver).back() == "idle"; }))
        << Json(hud_statuses(driver)).dump();
    Json started = e2e::invoke(driver, "capture_start",
                               {{"profile", "dictation"},
                                {"keepAudio", false},
                                {"micDeviceId", nullptr},
                                {"autoStart", false}});
    EXPECT_TRUE(started.is_number()) << started;
    e2e::invoke(driver, "capture_stop", Json::object());
}

}  // namespace
