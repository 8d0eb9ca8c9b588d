// The real application under a virtual display driven through WebKitWebDriver,
// with the real engine. An engine killed after every load comes back a
// bounded number of times, Home showing "Loading model" and then "Ready";
// past that Home says the engine stopped, in words, with no engine left
// running and never "Ready"; a shortcut pressed then records nothing and
// says why, and its "Try again" brings the engine back. A model already
// on this computer is offered by onboarding for use, not as a download, and
// the words about this computer's graphics at the first run are the words
// the Models screen says later. With the model host down, a failed download
// is said only for the model that failed, and a model for the user's
// language already on this computer loads without the model step showing. A
// model copied by hand stays when the engine cannot start. Screenshots go to
// <build>/e2e-screenshots/model-engine/.
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/engine_processes.h"
#include "e2e/process_tree.h"
#include "e2e/webdriver.h"
#include "engine/loopback_https_server.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kModelEngineShots =
    testing_support::binary_dir() / "e2e-screenshots" / "model-engine";
const std::string kEngineChip = "[data-testid=status-chip]";
const std::string kEngineProblem = "[role=alert][aria-label='Speech model problem']";
const std::string kToasts = "[data-testid=toasts]";
const std::string kEngineStoppedPress =
    "Nothing was recorded. The speech engine stopped and couldn't be started again. Choose Try "
    "again to start it.";

// Serves the test model for every model file asked for.
class EveryModelHost {
  public:
    EveryModelHost()
        : model_(testing_support::read_file(ORVEL_SCRIPT_MODEL)),
          host_([this](const engine_test::SeenRequest& request,
                       engine_test::TlsConnection& connection) {
              engine_test::serve_content(request, connection, model_);
          }) {}

    std::map<std::string, std::string> app_env(const e2e::DesktopHome& home) const {
        auto env = home.env();
        env["ORVEL_E2E_MODEL_REPOSITORY"] = host_.base_url() + "/repo/resolve/main";
        env["ORVEL_E2E_CA_FILE"] = host_.ca_file().string();
        return env;
    }
    // How many times a file whose name ends with `file` was asked for.
    std::size_t asked_for(const std::string& file) const {
        std::size_t count = 0;
        for (const auto& request : host_.requests()) {
            if (request.target.ends_with("/" + file))
                ++count;
        }
        return count;
    }

  private:
    std::string model_;
    engine_test::LoopbackHttpsServer host_;
};

// The one engine process the app runs once it is there; -1 when none came.
pid_t the_engine(pid_t app) {
    pid_t found = -1;
    e2e::within(120s, [&] {
        auto engines = e2e::engines_of(app);
        found = engines.size() == 1 ? engines.front() : -1;
        return found > 0;
    });
    return found;
}

TEST(ModelEngineRoad, AnEngineKilledAfterEveryLoadStopsWithAWordAndTryAgainBringsItBack) {
    EveryModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_TRUE(driver.wait_for_text_in(kEngineChip, "Ready")) << driver.page_text();
    const pid_t app = driver.app_pid();
    ASSERT_GT(app, 0);

    // Killed after each load: it comes back while restarts are left.
    std::vector<std::string> after_each_kill;
    for (int kill = 1; kill <= 6; ++kill) {
        SCOPED_TRACE(kill);
        const pid_t engine = the_engine(app);
        if (engine < 0)
            break;
        const std::size_t loads = e2e::loads_logged(home);
        ASSERT_EQ(::kill(engine, SIGKILL), 0);
        // Back once the new process has loaded the model and Home says so.
        bool settled = e2e::within(120s, [&] {
            const std::string chip = driver.text_of(kEngineChip);
            return (chip == "Ready" && e2e::loads_logged(home) > loads) || chip == "Engine stopped";
        });
        ASSERT_TRUE(settled) << driver.page_text();
        after_each_kill.push_back(driver.text_of(kEngineChip));
        if (after_each_kill.back() == "Engine stopped")
            break;
    }
    EXPECT_EQ(after_each_kill,
              (std::vector<std::string>{"Ready", "Ready", "Ready", "Engine stopped"}));

    // Down: said in words, nothing started behind the page's back, and it
    // stays so.
    ASSERT_TRUE(driver.wait_for_text_in(
        kEngineProblem,
        "The speech engine stopped and couldn't be started again. Choose Try again "
        "to start it."))
        << driver.page_text();
    e2e::window_shots(driver, kModelEngineShots, "01-home-engine-stopped");
    EXPECT_FALSE(e2e::within(5s, [&] {
        return !e2e::engines_of(app).empty() || driver.text_of(kEngineChip) != "Engine stopped";
    })) << driver.page_text();

    // Each shortcut pressed now records nothing and says why, with the way
    // back beside it.
    driver.execute(R"(
        window.__hudStatuses = [];
        window.__ORVEL__.listen('hud:state', (state) => window.__hudStatuses.push(state.status));
    )");
    const std::vector<std::pair<std::string, std::string>> presses{
        {"dictate",
         "window.__ORVEL__.__emit('hotkey:dictate', { kind: 'press' }); "
         "window.__ORVEL__.__emit('hotkey:dictate', { kind: 'release' });"},
        {"meeting", "window.__ORVEL__.__emit('hotkey:meeting', {});"},
    };
    for (const auto& [mode, press] : presses) {
        SCOPED_TRACE(mode);
        // the word of an earlier press has gone
        ASSERT_TRUE(e2e::within(30s, [&] { return driver.text_of(kToasts).empty(); }));
        driver.execute(press);
        ASSERT_TRUE(driver.wait_for_text_in(kToasts, kEngineStoppedPress)) << driver.page_text();
        EXPECT_NE(home.app_logs().find("startRecording(" + mode + ") refused"), std::string::npos);
    }
    // the whole display: the toast sits over Home's tiles on purpose
    e2e::ScreenShots(kModelEngineShots).screen("02-press-while-engine-stopped");
    EXPECT_EQ(driver.execute("return window.__hudStatuses;"), core::Json::array());

    ASSERT_TRUE(driver.click_within(kToasts, "Try again"));
    ASSERT_TRUE(driver.wait_for_text_in(kEngineChip, "Ready", 120s)) << driver.page_text();
    EXPECT_EQ(e2e::engines_of(app).size(), 1u);
    EXPECT_EQ(driver.text_of(kEngineProblem), "");
    e2e::window_shots(driver, kModelEngineShots, "03-home-ready-again");

    // The user's Try again gave it a fresh count: a kill now is healed.
    const pid_t engine = the_engine(app);
    ASSERT_GT(engine, 0);
    const std::size_t loads = e2e::loads_logged(home);
    ASSERT_EQ(::kill(engine, SIGKILL), 0);
    EXPECT_TRUE(e2e::within(120s, [&] {
        return driver.text_of(kEngineChip) == "Ready" && e2e::loads_logged(home) > loads;
    })) << driver.page_text();
}

// The app run from a folder of its own, in which `kesto` is a stand-in that
// starts the real engine unless the engine is made unable to start: every
// other file of the build folder is linked in as it is.
class AppWithEngineSwitch {
  public:
    AppWithEngineSwitch() {
        const fs::path built = fs::path(ORVEL_E2E_APP_BINARY).parent_path();
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            if (name != "kesto" && entry.path() != fs::path(ORVEL_E2E_APP_BINARY))
                fs::create_symlink(entry.path(), folder_ / name);
        }
        fs::copy_file(ORVEL_E2E_APP_BINARY, binary());
        const fs::path engine = folder_ / "kesto";
        testing_support::write_file(engine, "#!/bin/sh\n[ -e '" + down_.string() +
                                                "' ] && exit 70\nexec '" +
                                                (built / "kesto").string() + "' \"$@\"\n");
        fs::permissions(engine, fs::perms::owner_all);
    }
    fs::path binary() const { return folder_ / "orvel-e2e-app"; }
    void engine_cannot_start(bool down) {
        if (down)
            testing_support::write_file(down_, "");
        else
            fs::remove(down_);
    }

  private:
    testing_support::TempDir folder_;
    fs::path down_ = folder_ / "engine-down";
};

// A model the user copied onto this computer by hand, not the size the
// catalogue gives: when the engine cannot even start, "Try again" says the
// engine is at fault and keeps the file; once the engine starts, the same
// file serves again, with nothing downloaded.
TEST(ModelEngineRoad, AnEngineThatCannotStartNeverHasAModelCopiedByHandRemoved) {
    EveryModelHost host;
    e2e::DesktopHome home;
    const fs::path models = home.app_data_dir() / "models";
    fs::create_directories(models);
    const fs::path copied = models / "ggml-tiny.bin";
    fs::copy_file(ORVEL_SCRIPT_MODEL, copied);
    AppWithEngineSwitch app_folder;

    e2e::WebDriver driver(app_folder.binary().string(), {"--automation"}, host.app_env(home));
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    ASSERT_TRUE(driver.click("Fastest"));
    ASSERT_TRUE(driver.click("Use Fastest"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text_in(kEngineChip, "Ready", 120s)) << driver.page_text();
    const pid_t app = driver.app_pid();
    const pid_t engine = the_engine(app);
    ASSERT_GT(engine, 0);

    // The engine ends and cannot be started again.
    app_folder.engine_cannot_start(true);
    ASSERT_EQ(::kill(engine, SIGKILL), 0);
    ASSERT_TRUE(driver.wait_for_text_in(kEngineChip, "Engine stopped", 120s)) << driver.page_text();

    ASSERT_TRUE(driver.click_within(kEngineProblem, "Try again"));
    ASSERT_TRUE(driver.wait_for_text_in(
        kEngineProblem,
        "The speech engine stopped and couldn't be started again. Choose Try again to start it.",
        120s))
        << driver.page_text();
    EXPECT_EQ(driver.page_text().find("damaged"), std::string::npos) << driver.page_text();
    EXPECT_TRUE(fs::exists(copied)) << "the file the user copied was removed";
    e2e::window_shots(driver, kModelEngineShots, "05-home-engine-cannot-start");

    app_folder.engine_cannot_start(false);
    ASSERT_TRUE(driver.click_within(kEngineProblem, "Try again"));
    ASSERT_TRUE(driver.wait_for_text_in(kEngineChip, "Ready", 120s)) << driver.page_text();
    EXPECT_EQ(host.asked_for("ggml-tiny.bin"), 0u);
    EXPECT_TRUE(testing_support::read_file(copied) ==
                testing_support::read_file(ORVEL_SCRIPT_MODEL));
}

// The sentences the page may give about this computer's graphics.
const std::vector<std::string> kDeviceReasons{
    "Your PC has no graphics card, so this build is the faster one here.",
    "It writes the most accurate text of any model we measured, and it is the fastest on "
    "built-in graphics.",
};

// The one of kDeviceReasons the page shows; empty when none or several.
std::string device_reason_shown(e2e::WebDriver& driver) {
    const std::string page = driver.page_text();
    std::string shown;
    for (const auto& reason : kDeviceReasons) {
        if (page.find(reason) == std::string::npos)
            continue;
        if (!shown.empty())
            return "";
        shown = reason;
    }
    return shown;
}

TEST(ModelOnboardingRoad, AModelOnThisComputerIsOfferedForUseAndTheDeviceWordsStayTheSame) {
    EveryModelHost host;
    e2e::DesktopHome home;
    // The Fastest model's file is on this computer before the first start.
    const fs::path models = home.app_data_dir() / "models";
    fs::create_directories(models);
    fs::copy_file(ORVEL_SCRIPT_MODEL, models / "ggml-tiny.bin");

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    std::string first_run;
    ASSERT_TRUE(e2e::within(30s, [&] {
        first_run = device_reason_shown(driver);
        return !first_run.empty();
    })) << driver.page_text();
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();

    ASSERT_TRUE(driver.click("Fastest"));
    ASSERT_TRUE(
        driver.wait_for_text("Already on this computer: nothing to download. ORVEL works offline."))
        << driver.page_text();
    const std::string page = driver.page_text();
    EXPECT_EQ(page.find("Downloads 78 MB once"), std::string::npos) << page;
    EXPECT_EQ(page.find("the download resumes"), std::string::npos) << page;
    const std::string chosen = driver.text_of("[role=radio][aria-checked=true]");
    EXPECT_NE(chosen.find("Downloaded"), std::string::npos) << chosen;
    EXPECT_EQ(chosen.find("78 MB"), std::string::npos) << chosen;
    e2e::window_shots(driver, kModelEngineShots, "04-onboarding-model-on-disk");

    ASSERT_TRUE(driver.click("Use Fastest"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("Recent dictations")) << driver.page_text();
    EXPECT_EQ(host.asked_for("ggml-tiny.bin"), 0u);

    // Later, with the model loaded, the Models screen words this computer as
    // the first run did.
    ASSERT_TRUE(driver.click("Models"));
    ASSERT_TRUE(driver.wait_for_text("The models that turn your speech into text."));
    std::string later;
    ASSERT_TRUE(e2e::within(30s, [&] {
        later = device_reason_shown(driver);
        return !later.empty();
    })) << driver.page_text();
    EXPECT_EQ(later, first_run);
    e2e::window_shots(driver, kModelEngineShots, "05-models-device-words");
}

// The app's environment with the model host down: every download fails.
std::map<std::string, std::string> host_down_env(const e2e::DesktopHome& home) {
    auto env = home.env();
    env["ORVEL_E2E_MODEL_REPOSITORY"] =
        "https://127.0.0.1:" + std::to_string(e2e::free_loopback_port()) + "/repo/resolve/main";
    return env;
}

TEST(ModelOnboardingRoad, AfterAFailedDownloadAModelOnThisComputerIsOfferedWithoutTheFailure) {
    e2e::DesktopHome home;
    const fs::path models = home.app_data_dir() / "models";
    fs::create_directories(models);
    fs::copy_file(ORVEL_SCRIPT_MODEL, models / "ggml-tiny.bin");

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host_down_env(home));
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    const std::string failed =
        "We couldn't finish the download. Check your connection and try again.";
    ASSERT_TRUE(driver.click_css("[class*=actionArea] button"));
    ASSERT_TRUE(driver.wait_for_text(failed, 120s)) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("Retry download")) << driver.page_text();

    // Another model picked is offered as it is: the failure was the other's.
    ASSERT_TRUE(driver.click("Fastest"));
    ASSERT_TRUE(
        driver.wait_for_text("Already on this computer: nothing to download. ORVEL works offline."))
        << driver.page_text();
    const std::string page = driver.page_text();
    EXPECT_EQ(page.find(failed), std::string::npos) << page;
    EXPECT_EQ(page.find("Retry download"), std::string::npos) << page;
    e2e::window_shots(driver, kModelEngineShots, "06-onboarding-other-model-after-failure");
    ASSERT_TRUE(driver.click("Use Fastest"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
}

TEST(ModelOnboardingRoad, ALanguageModelOnThisComputerLoadsWithoutADownloadOffer) {
    e2e::DesktopHome home;
    const fs::path models = home.app_data_dir() / "models";
    fs::create_directories(models);
    fs::copy_file(ORVEL_SCRIPT_MODEL, models / "ggml-ivrit-ai-large-v3-turbo.bin");
    auto env = host_down_env(home);
    env["LANGUAGE"] = "he";

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    ASSERT_TRUE(driver.wait_for_text("Already on this computer: nothing to download."))
        << driver.page_text();
    ASSERT_TRUE(driver.click("Continue"));
    // From Continue to "You're ready" the model loads: the model step, with
    // its offer to download the model for English, never shows.
    std::vector<std::string> offers;
    bool ready = e2e::within(180s, [&] {
        const std::string page = driver.page_text();
        if (page.find("Welcome to ORVEL") != std::string::npos)
            offers.push_back(page);
        return page.find("You're ready") != std::string::npos;
    });
    ASSERT_TRUE(ready) << driver.page_text();
    EXPECT_EQ(offers, std::vector<std::string>{});
}

}  // namespace
