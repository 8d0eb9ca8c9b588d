// The real application under a virtual display, a private session bus and a
// private sound server, driven through WebKitWebDriver: onboarding downloads
// the model from a loopback host, the dictation shortcut held with xdotool
// records speech played into the test microphone, and on release the words
// land in another program's window and in Home's recent dictations.
// Screenshots of every screen reached go to <build>/e2e-screenshots/.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/app_process.h"
#include "e2e/webdriver.h"
#include "engine/loopback_https_server.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kShots = fs::path(ORVEL_BINARY_DIR) / "e2e-screenshots" / "voice-typing";

std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void run(const std::vector<std::string>& argv) {
    auto result = testing_support::run_child(argv, "");
    ASSERT_EQ(result.exit_code, 0) << argv.at(0) << ": " << result.err;
}

// The whole screen of the virtual display, HUD and other windows included.
// (WebKit's own WebDriver screenshot waits for a presentation update that a
// view without accelerated compositing never sends.)
void screen_shot(const std::string& name) {
    run({"/usr/bin/import", "-window", "root", (kShots / (name + ".png")).string()});
}

// The text window's last reported text, from its {"text": ...} lines.
std::string typed_text(const e2e::AppProcess& window) {
    std::string last;
    std::istringstream lines(window.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("text"))
            last = json["text"].get<std::string>();
    }
    return last;
}

std::string window_id(const e2e::AppProcess& window) {
    std::istringstream lines(window.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("window"))
            return std::to_string(json["window"].get<unsigned long>());
    }
    return {};
}

template <typename Predicate>
bool within(std::chrono::seconds bound, Predicate done) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

class VoiceTypingRoad : public capture_testing::WithPulseServer {};

TEST_F(VoiceTypingRoad, OnboardingThenHeldShortcutTypesIntoAnotherProgramAndListsTheDictation) {
    fs::create_directories(kShots);
    const std::string model = read_whole(fs::path(ORVEL_SCRIPT_MODEL));
    ASSERT_FALSE(model.empty());
    engine_test::LoopbackHttpsServer host(
        [&model](const engine_test::SeenRequest&, engine_test::TlsConnection& connection) {
            connection.answer(200, model, {"Content-Type: application/octet-stream"});
        });

    e2e::DesktopHome home;
    auto env = home.env();
    env["ORVEL_E2E_MODEL_REPOSITORY"] = host.base_url() + "/repo/resolve/main";
    env["ORVEL_E2E_CA_FILE"] = host.ca_file().string();
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);

    // Onboarding: the language, the model and its download, the ready screen.
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    screen_shot("01-onboarding-language");
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    screen_shot("02-onboarding-model");
    ASSERT_TRUE(driver.click("Download"));
    screen_shot("02b-onboarding-progress");
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    screen_shot("03-onboarding-ready");
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("Recent dictations"))
        << core::dump_json(driver.execute("return document.documentElement.outerHTML;"));
    ASSERT_TRUE(driver.wait_for_text("No dictations yet."));
    ASSERT_TRUE(driver.wait_for_text("Ready"));
    screen_shot("04-home-empty");

    // Another program's window has the keyboard focus.
    e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
    ASSERT_TRUE(within(30s, [&] { return !window_id(text_window).empty(); }));
    run({"/usr/bin/xdotool", "windowfocus", "--sync", window_id(text_window)});

    const fs::path speech = fs::path(ORVEL_BINARY_DIR) / "e2e-speech.wav";
    run({"/usr/bin/espeak-ng", "-w", speech.string(),
         "Please write this sentence into the other window for me."});

    // Hold the shortcut while the speech plays into the microphone.
    run({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    ASSERT_TRUE(driver.wait_for_text("Recording", 30s)) << driver.page_text();
    screen_shot("05-hud-recording");
    pulse().play(speech);
    run({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    screen_shot("06-hud-after-release");

    ASSERT_TRUE(within(120s, [&] { return !typed_text(text_window).empty(); }))
        << driver.page_text();
    std::string typed = typed_text(text_window);
    screen_shot("07-text-typed");

    // Home lists the dictation: its first line, as typed.
    std::string first_line = typed.substr(0, typed.find('\n'));
    while (!first_line.empty() && first_line.back() == ' ')
        first_line.pop_back();
    while (!first_line.empty() && first_line.front() == ' ')
        first_line.erase(0, 1);
    ASSERT_TRUE(driver.wait_for_text(first_line.substr(0, 40), 60s))
        << "typed: " << typed << "\npage: " << driver.page_text();
    EXPECT_EQ(driver.page_text().find("No dictations yet."), std::string::npos);
    screen_shot("08-home-with-dictation");
}

}  // namespace
