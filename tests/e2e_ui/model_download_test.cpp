// The real application under a virtual display driven through WebKitWebDriver:
// a model downloaded from the Models screen off a loopback host that breaks
// the first answer off halfway. The window shows the progress on the Models
// screen and in Settings while the host holds the transfer, the download
// resumes from the partial file after the break, and the model shows as
// downloaded. Cancel on a Settings model row, the only way back before a
// download starts, leaves nothing downloaded. A model chosen in Settings that
// is not on this computer downloads there while the model in use serves on.
// Screenshots at 800x700 and at a narrow width go to
// <build>/e2e-screenshots/model-download/.
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/webdriver.h"
#include "engine/loopback_https_server.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kModelDownloadShots =
    testing_support::binary_dir() / "e2e-screenshots" / "model-download";

// Holds the host's answer until the test lets it go on.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5min, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Opens the gate when the test ends, however it ends, so that the host's
// held connection lets its thread go.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// The percent after `prefix` in `text`; -1 when it is not there.
int percent_after(const std::string& text, const std::string& prefix) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(prefix + "([0-9]+)%")))
        return -1;
    return std::stoi(match[1].str());
}

// Opens the folded list a Settings model row sits in and scrolls the row
// into the middle of the window. A narrow window keeps the section bar on
// top while the rows scroll under it: a row its lower edge cuts is brought
// down whole below it, so that no row is left half under the bar.
void show_row(e2e::WebDriver& driver, const std::string& row) {
    driver.execute(R"(
        const row = document.querySelector(arguments[0]);
        const folded = row.closest('details');
        if (folded) folded.open = true;
        row.scrollIntoView({ block: 'center' });
        const bar = [...document.querySelectorAll('*')]
            .find((element) => getComputedStyle(element).position === 'sticky');
        const edge = bar ? bar.getBoundingClientRect().bottom : 0;
        if (edge <= 0 || edge >= window.innerHeight / 2) return;
        const cut = [...document.querySelectorAll('[data-testid^="settings-model-"]')]
            .map((element) => element.getBoundingClientRect())
            .find((box) => box.top < edge && box.bottom > edge);
        if (!cut) return;
        let scroller = row.parentElement;
        while (scroller && !(['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY) &&
                             scroller.scrollHeight > scroller.clientHeight))
            scroller = scroller.parentElement;
        (scroller ?? document.scrollingElement).scrollBy(0, cut.top - edge);
    )",
                   core::Json::array({row}));
}

// The window's shots with a Settings model row in view: the row is brought
// into view at the first checked size, where the section bar is on top.
void row_shots(e2e::WebDriver& driver, const std::string& row, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(e2e::resize_window(driver, e2e::kCheckedSizes[0]));
    show_row(driver, row);
    e2e::window_shots(driver, kModelDownloadShots, name);
}

std::vector<engine_test::SeenRequest> requests_for(const engine_test::LoopbackHttpsServer& host,
                                                   const std::string& file) {
    std::vector<engine_test::SeenRequest> found;
    for (const auto& request : host.requests()) {
        if (request.target.ends_with("/" + file))
            found.push_back(request);
    }
    return found;
}

// The percent after `prefix` in the text of `selector` once it reaches 40,
// polled while the host holds a transfer at half the file; -1 when it never
// shows.
int held_percent(e2e::WebDriver& driver, const std::string& selector, const std::string& prefix) {
    int shown = -1;
    for (int tries = 0; tries < 300 && shown < 40; ++tries) {
        shown = percent_after(driver.text_of(selector), prefix);
        std::this_thread::sleep_for(100ms);
    }
    return shown;
}

// The app's environment in `home`, with its model downloads served by `host`.
std::map<std::string, std::string> env_with_model_host(
    const e2e::DesktopHome& home, const engine_test::LoopbackHttpsServer& host) {
    auto env = home.env();
    env["ORVEL_E2E_MODEL_REPOSITORY"] = host.base_url() + "/repo/resolve/main";
    env["ORVEL_E2E_CA_FILE"] = host.ca_file().string();
    return env;
}

// Opens Settings and the confirmation of the base model's row.
void confirm_base_in_settings(e2e::WebDriver& driver, const std::string& base_row) {
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.wait_for_text("How your speech becomes text."));
    show_row(driver, base_row);
    ASSERT_TRUE(driver.click_css(base_row + " > button"));
    ASSERT_TRUE(driver.wait_for_text_in(base_row, "Use Very light for transcription · download"))
        << driver.text_of(base_row);
}

TEST(ModelDownloadRoad, ADownloadBrokenOffHalfwayResumesAndCancelBeforeAStartDownloadsNothing) {
    const std::string model = testing_support::read_file(fs::path(ORVEL_SCRIPT_MODEL));
    ASSERT_FALSE(model.empty());
    const std::size_t half = model.size() / 2;
    Gate gate;
    // The first answer for the Small model sends half its bytes, waits for
    // the gate and breaks off; every other answer serves the file, from the
    // byte a Range asks for.
    engine_test::LoopbackHttpsServer host([&](const engine_test::SeenRequest& request,
                                              engine_test::TlsConnection& connection) {
        bool first_small = request.target.ends_with("/ggml-small.bin") && !request.header("range");
        if (!first_small) {
            engine_test::serve_content(request, connection, model);
            return;
        }
        connection.head(200, {"Content-Length: " + std::to_string(model.size()),
                              "Content-Type: application/octet-stream"});
        connection.send(std::string_view(model).substr(0, half));
        gate.wait();
        connection.drop();
    });
    OpenOnExit release{gate};
    e2e::DesktopHome home;
    auto env = env_with_model_host(home, host);
    const fs::path models = home.app_data_dir() / "models";

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));

    // Settings: a model row opens its confirmation; Cancel closes it.
    const std::string base_row = "[data-testid=settings-model-base]";
    ASSERT_NO_FATAL_FAILURE(confirm_base_in_settings(driver, base_row));
    ASSERT_NO_FATAL_FAILURE(row_shots(driver, base_row, "01-settings-confirm"));
    ASSERT_TRUE(driver.click_within(base_row, "Cancel"));
    ASSERT_TRUE(driver.wait_for_text_in(base_row, "Not downloaded"));
    std::string after_cancel = driver.text_of(base_row);
    for (int tries = 0; tries < 100 && after_cancel.find("Use Very light") != std::string::npos;
         ++tries) {
        std::this_thread::sleep_for(100ms);
        after_cancel = driver.text_of(base_row);
    }
    EXPECT_EQ(after_cancel.find("Use Very light"), std::string::npos) << after_cancel;

    // Models: the Small model's download, held halfway by the host.
    const std::string small_row = "[data-testid=model-small]";
    ASSERT_TRUE(driver.click("Models"));
    ASSERT_TRUE(driver.wait_for_text("The models that turn your speech into text."));
    ASSERT_TRUE(driver.click_within(small_row, "Download"));
    ASSERT_TRUE(driver.wait_for_text_in(small_row, "Downloading… ")) << driver.text_of(small_row);
    // Progress comes every 2 MiB, so it shows close below the half held.
    int on_models = held_percent(driver, small_row, "Downloading… ");
    EXPECT_GE(on_models, 40) << driver.text_of(small_row);
    EXPECT_LE(on_models, 50) << driver.text_of(small_row);
    EXPECT_NE(driver.text_of("[role=status]").find("Downloading… "), std::string::npos)
        << "the screen's header shows the progress too";
    e2e::window_shots(driver, kModelDownloadShots, "02-models-downloading");

    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.wait_for_text("Downloading model… ")) << driver.page_text();
    int in_settings = held_percent(driver, "body", "Downloading model… ");
    EXPECT_GE(in_settings, 40) << driver.page_text();
    EXPECT_LE(in_settings, 50) << driver.page_text();
    e2e::window_shots(driver, kModelDownloadShots, "03-settings-downloading");

    // The host breaks the answer off; the next attempt asks for the rest.
    gate.open();
    const std::string small_settings_row = "[data-testid=settings-model-small]";
    ASSERT_TRUE(driver.wait_for_text_in(small_settings_row, "Downloaded", 120s))
        << driver.text_of(small_settings_row);
    EXPECT_EQ(driver.page_text().find("Downloading model…"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(row_shots(driver, small_settings_row, "04-settings-downloaded"));

    auto small_requests = requests_for(host, "ggml-small.bin");
    ASSERT_EQ(small_requests.size(), 2u);
    EXPECT_EQ(engine_test::range_start(small_requests[1]), half);
    EXPECT_TRUE(testing_support::read_file(models / "ggml-small.bin") == model)
        << "the resumed file is the host's file";
    EXPECT_FALSE(fs::exists(models / "ggml-small.part"));

    ASSERT_TRUE(driver.click("Models"));
    ASSERT_TRUE(driver.wait_for_text_in(small_row, "Use for transcription"))
        << driver.text_of(small_row);
    e2e::window_shots(driver, kModelDownloadShots, "05-models-downloaded");

    // The cancelled model was never asked for.
    EXPECT_TRUE(requests_for(host, "ggml-base.bin").empty());
    EXPECT_FALSE(fs::exists(models / "ggml-base.bin"));
    EXPECT_FALSE(fs::exists(models / "ggml-base.part"));
}

// "Use Very light for transcription · download" in Settings: the download runs
// there with its progress while the model in use stays ready (Home says
// "Ready"), the window never turns into onboarding, and once the file is
// whole Very light model becomes the transcription model.
TEST(ModelDownloadRoad, AModelChosenInSettingsDownloadsThereWhileTheModelInUseServes) {
    const std::string model = testing_support::read_file(fs::path(ORVEL_SCRIPT_MODEL));
    ASSERT_FALSE(model.empty());
    const std::size_t half = model.size() / 2;
    Gate gate;
    // The base model's answer sends half its bytes and the rest once the gate
    // opens; every other answer serves the file at once.
    engine_test::LoopbackHttpsServer host(
        [&](const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
            if (!request.target.ends_with("/ggml-base.bin") || request.header("range")) {
                engine_test::serve_content(request, connection, model);
                return;
            }
            connection.head(200, {"Content-Length: " + std::to_string(model.size()),
                                  "Content-Type: application/octet-stream"});
            connection.send(std::string_view(model).substr(0, half));
            gate.wait();
            connection.send(std::string_view(model).substr(half));
        });
    OpenOnExit release{gate};
    e2e::DesktopHome home;
    auto env = env_with_model_host(home, host);

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));

    const std::string base_row = "[data-testid=settings-model-base]";
    ASSERT_NO_FATAL_FAILURE(confirm_base_in_settings(driver, base_row));
    ASSERT_TRUE(driver.click_within(base_row, "Use Very light for transcription"));
    ASSERT_TRUE(driver.wait_for_text("Downloading model… ")) << driver.page_text();
    int in_settings = held_percent(driver, "body", "Downloading model… ");
    EXPECT_GE(in_settings, 40) << driver.page_text();
    EXPECT_EQ(driver.page_text().find("Welcome to ORVEL"), std::string::npos);
    EXPECT_GE(percent_after(driver.text_of(base_row), "Downloading… "), 40)
        << driver.text_of(base_row);
    ASSERT_NO_FATAL_FAILURE(row_shots(driver, base_row, "06-settings-chosen-downloading"));

    ASSERT_TRUE(driver.click("Home"));
    ASSERT_TRUE(driver.wait_for_text_in("[data-testid=status-chip]", "Ready"))
        << driver.page_text();

    gate.open();
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.wait_for_text_in(base_row, "Active", 120s)) << driver.text_of(base_row);
    EXPECT_EQ(driver.page_text().find("Welcome to ORVEL"), std::string::npos);
    EXPECT_EQ(driver.page_text().find("Downloading model…"), std::string::npos);
    EXPECT_EQ(requests_for(host, "ggml-base.bin").size(), 1u);
}

}  // namespace
