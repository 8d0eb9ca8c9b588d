// The real application under a virtual display driven through WebKitWebDriver:
// a driver that goes away quits the app the way its Quit does, also while the
// engine is at work on a long file, and nothing the app started outlives it.
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/process_tree.h"
#include "e2e/webdriver.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: an orderly quit takes about a second, even on a loaded machine.
constexpr auto kQuitBound = 60s;

TEST(QuitRoad, ADriverThatGoesAwayQuitsTheAppInOrderWhileTheEngineWorks) {
    e2e::ModelHost host;
    e2e::DesktopHome home;
    auto env = host.app_env(home);

    // Ten minutes of speech: the engine is still at it when the driver goes.
    testing_support::TempDir media;
    const fs::path long_file = media.path() / "long talk.wav";
    auto made = testing_support::run_child(
        {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-stream_loop", "55", "-i",
         (testing_support::test_data_dir() / "jfk.wav").string(), "-c", "copy", long_file.string()},
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;

    auto driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                                   std::vector<std::string>{"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));
    e2e::invoke(*driver, "file_transcribe_start", {{"opts", {{"path", long_file.string()}}}});

    pid_t app = driver->app_pid();
    ASSERT_GT(app, 0);
    ASSERT_TRUE(e2e::comes_to_work(app, "kesto", 120s)) << "the engine never took the file up";
    std::vector<pid_t> started = e2e::descendants(app);
    started.push_back(app);
    EXPECT_TRUE(driver->quit_app(kQuitBound)) << "the app did not end";
    driver.reset();

    EXPECT_TRUE(e2e::still_alive_after(started, kQuitBound).empty())
        << "the app or a process it started is still running";
    EXPECT_TRUE(e2e::instance_released(home.data_dir(), 0ms));
    // The app quit on request (pending settings written, engines stopped)
    // rather than being killed.
    EXPECT_NE(home.app_logs().find("the driver closed the main window"), std::string::npos);
}

}  // namespace
