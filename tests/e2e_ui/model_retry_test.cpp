// The real application under a virtual display driven through WebKitWebDriver:
// a model file damaged while the app was closed. Home says so, with a status
// that is neither "Offline" nor "Ready", offers the Fastest model already on
// this computer in its place, and after "Try again" shows the download's
// progress with a status that is not "Offline" while the loopback host holds
// the transfer halfway; once the file is whole the status is "Ready". Damaged
// again with the host down, "Try again" shows the download at once and then
// says in a sentence that it failed, the transfer's own words kept for the
// log. Screenshots at each checked size go to <build>/e2e-screenshots/model-retry/.
#include "core/json.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/webdriver.h"
#include "engine/loopback_https_server.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kModelRetryShots = testing_support::binary_dir() / "e2e-screenshots" / "model-retry";
const std::string kChip = "[data-testid=status-chip]";
const std::string kProgress = "[role=status][aria-label='Speech model']";

// Serves the test model. Once `hold_next()` was called, the next answer sends
// half the file and waits until `release()` before it sends the rest.
class HeldModelHost {
  public:
    HeldModelHost()
        : model_(testing_support::read_file(ORVEL_SCRIPT_MODEL)),
          host_([this](const engine_test::SeenRequest& request,
                       engine_test::TlsConnection& connection) { answer(request, connection); }) {}
    ~HeldModelHost() { release(); }

    std::map<std::string, std::string> app_env(const e2e::DesktopHome& home) const {
        auto env = home.env();
        env["ORVEL_E2E_MODEL_REPOSITORY"] = host_.base_url() + "/repo/resolve/main";
        env["ORVEL_E2E_CA_FILE"] = host_.ca_file().string();
        return env;
    }
    void hold_next() { hold_ = true; }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    const std::string& model() const { return model_; }

  private:
    void answer(const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
        if (request.header("range") || !hold_.exchange(false)) {
            engine_test::serve_content(request, connection, model_);
            return;
        }
        const std::size_t half = model_.size() / 2;
        connection.head(200, {"Content-Length: " + std::to_string(model_.size()),
                              "Content-Type: application/octet-stream"});
        connection.send(std::string_view(model_).substr(0, half));
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, 5min, [this] { return released_; });
        }
        connection.send(std::string_view(model_).substr(half));
    }

    std::string model_;
    std::atomic<bool> hold_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    engine_test::LoopbackHttpsServer host_;
};

// The percent in "Downloading… <n>%"; -1 when it is not there.
int shown_percent(const std::string& text) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("Downloading… ([0-9]+)%")))
        return -1;
    return std::stoi(match[1].str());
}

TEST(ModelRetryRoad, ADamagedModelsRetryShowsItsDownloadOnHomeAndTheModelOnDiskIsOffered) {
    HeldModelHost host;
    e2e::DesktopHome home;
    const auto env = host.app_env(home);
    auto driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                                   std::vector<std::string>{"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver));
    ASSERT_TRUE(driver->wait_for_text_in(kChip, "Ready")) << driver->page_text();

    // While the app is closed the model file loses half its bytes, and the
    // Fastest model's file is put beside it.
    auto settings =
        core::Json::parse(testing_support::read_file(home.app_data_dir() / "settings.json"));
    const std::string model_id = settings["engine"]["modelId"].get<std::string>();
    ASSERT_NE(model_id, "tiny");
    const fs::path models = home.app_data_dir() / "models";
    const fs::path model_file = models / ("ggml-" + model_id + ".bin");
    ASSERT_TRUE(fs::exists(model_file));
    driver.reset();
    ASSERT_TRUE(e2e::instance_released(home.data_dir()));
    {
        std::ofstream damaged(model_file, std::ios::binary | std::ios::trunc);
        damaged << std::string(host.model().size() / 2, 'x');
    }
    fs::copy_file(ORVEL_SCRIPT_MODEL, models / "ggml-tiny.bin");

    driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                              std::vector<std::string>{"--automation"}, env);
    const std::string problem = "The speech model file on this computer is damaged.";
    ASSERT_TRUE(driver->wait_for_text(problem, 120s)) << driver->page_text();
    ASSERT_TRUE(driver->wait_for_text("Use Fastest instead")) << driver->page_text();
    EXPECT_EQ(driver->text_of(kChip), "Model not ready");
    e2e::window_shots(*driver, kModelRetryShots, "01-home-damaged");

    host.hold_next();
    ASSERT_TRUE(driver->click("Try again"));
    ASSERT_TRUE(driver->wait_for_text_in(kProgress, "Downloading… ", 120s)) << driver->page_text();
    int percent = -1;
    ASSERT_TRUE(e2e::within(120s, [&] {
        percent = shown_percent(driver->text_of(kProgress));
        return percent >= 40;
    })) << driver->page_text();
    EXPECT_LE(percent, 50) << "the host holds the file at half";
    EXPECT_EQ(driver->text_of(kChip), "Downloading model");
    EXPECT_EQ(driver->page_text().find(problem), std::string::npos);
    e2e::window_shots(*driver, kModelRetryShots, "02-home-downloading");

    host.release();
    ASSERT_TRUE(driver->wait_for_text_in(kChip, "Ready", 120s)) << driver->page_text();
    EXPECT_EQ(driver->page_text().find("Downloading… "), std::string::npos);
    EXPECT_TRUE(testing_support::read_file(model_file) == host.model())
        << "the retry brought the whole file back";
    e2e::window_shots(*driver, kModelRetryShots, "03-home-ready");

    // Damaged again while the app is closed, and now the host is down.
    driver.reset();
    ASSERT_TRUE(e2e::instance_released(home.data_dir()));
    {
        std::ofstream damaged(model_file, std::ios::binary | std::ios::trunc);
        damaged << std::string(host.model().size() / 2, 'x');
    }
    auto down_env = env;
    down_env["ORVEL_E2E_MODEL_REPOSITORY"] =
        "https://127.0.0.1:" + std::to_string(e2e::free_loopback_port()) + "/repo/resolve/main";
    driver = std::make_unique<e2e::WebDriver>(ORVEL_E2E_APP_BINARY,
                                              std::vector<std::string>{"--automation"}, down_env);
    ASSERT_TRUE(driver->wait_for_text(problem, 120s)) << driver->page_text();
    EXPECT_EQ(driver->text_of(kChip), "Model not ready");

    ASSERT_TRUE(driver->click("Try again"));
    ASSERT_TRUE(driver->wait_for_text_in(kProgress, "Downloading… ")) << driver->page_text();
    EXPECT_EQ(driver->text_of(kChip), "Downloading model");
    e2e::window_shots(*driver, kModelRetryShots, "04-home-host-down-trying");
    const std::string failed =
        "The speech model couldn't be downloaded. Check your internet "
        "connection, then choose Try again.";
    ASSERT_TRUE(driver->wait_for_text(failed, 120s)) << driver->page_text();
    const std::string page = driver->page_text();
    for (const char* raw : {"Couldn't connect", "attempts", "127.0.0.1", "curl"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw << " in " << page;
    EXPECT_EQ(driver->text_of(kChip), "Model not ready");
    EXPECT_NE(home.app_logs().find("model download failed after"), std::string::npos)
        << "the transfer's own words are in the log";
    e2e::window_shots(*driver, kModelRetryShots, "05-home-host-down-failed");
}

}  // namespace
