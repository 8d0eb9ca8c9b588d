// Every screen and dialog of the real application at 600x700, 1280x800 and
// 800x700, in one start: onboarding (each step, a failed download and its
// retry), Home (empty, with dictations, with a running file job), the
// Library's three tabs, a meeting's detail and its find, the four sections
// of Settings and a shortcut being captured, Models, Account, the feedback
// dialog, the update toast, the quit dialog, the Meeting Console (listening,
// live lines, a toast over it, lag, paused) and the saved meeting, then the
// HUD and the meeting pop-up pages. At each size the layout check runs in the page
// (e2e/layout_check.js); the screenshots go to
// <build>/e2e-screenshots/layout/.
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "e2e/webdriver.h"
#include "engine/loopback_https_server.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kLayoutShots = testing_support::binary_dir() / "e2e-screenshots" / "layout";
// The open dialog, drawn by an element with the dialog role or a native one.
const char* const kDialog = "[role=dialog], dialog[open]";

// The model repository: refuses every download until `serve()`, then sends
// the generated model slowly enough for the progress screen to be seen.
class SlowModelHost {
  public:
    SlowModelHost()
        : model_(testing_support::read_file(ORVEL_SCRIPT_MODEL)),
          host_([this](const engine_test::SeenRequest& request,
                       engine_test::TlsConnection& connection) { answer(request, connection); }) {}

    void serve() { serving_ = true; }
    std::size_t request_count() const { return host_.requests().size(); }
    std::map<std::string, std::string> app_env(const e2e::DesktopHome& home) const {
        auto env = home.env();
        env["ORVEL_E2E_MODEL_REPOSITORY"] = host_.base_url() + "/repo/resolve/main";
        env["ORVEL_E2E_CA_FILE"] = host_.ca_file().string();
        return env;
    }

  private:
    void answer(const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
        if (!serving_) {
            connection.answer(503, "unavailable");
            return;
        }
        std::uint64_t from = request.header("range") ? engine_test::range_start(request) : 0;
        std::string_view rest = std::string_view(model_).substr(from);
        std::vector<std::string> headers = {"Content-Length: " + std::to_string(rest.size())};
        if (from > 0)
            headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                              std::to_string(model_.size() - 1) + "/" +
                              std::to_string(model_.size()));
        connection.head(from > 0 ? 206 : 200, headers);
        constexpr std::size_t kPiece = 1 << 20;
        for (std::size_t at = 0; at < rest.size(); at += kPiece) {
            if (!connection.send(rest.substr(at, kPiece)))
                return;
            std::this_thread::sleep_for(80ms);
        }
    }

    std::string model_;
    std::atomic<bool> serving_{false};
    engine_test::LoopbackHttpsServer host_;
};

class LayoutRoad : public capture_testing::WithPulseServer {
  protected:
    void shots(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(e2e::window_shots(*driver_, kLayoutShots, name));
    }
    void emit(const std::string& event, const core::Json& payload) {
        driver_->execute("window.__ORVEL__.__emit(arguments[0], arguments[1]);",
                         core::Json::array({event, payload}));
    }
    // The focused element's text and whether all of it is inside the window.
    core::Json focused_in_view() {
        return driver_->execute(R"(
            const e = document.activeElement;
            const r = e.getBoundingClientRect();
            return { text: e.textContent, inView: r.top >= 0 && r.bottom <= window.innerHeight };
        )");
    }
    // Opens a page of the app in the main view in place of the main page.
    void open_page(const std::string& query) {
        // The script answers before the page goes: a navigation inside it can
        // unload the page before its answer on a busy machine.
        driver_->execute(
            "const query = arguments[0]; setTimeout(() => { location.search = query; });",
            core::Json::array({query}));
        ASSERT_TRUE(e2e::within(30s, [&] {
            try {
                return driver_->execute(
                           "return location.search === arguments[0] && "
                           "document.readyState === 'complete' && "
                           "document.body.classList.contains('dictate-hud');",
                           core::Json::array({query})) == true;
            } catch (const std::exception&) {
                return false;  // asked while the old page unloads
            }
        })) << query;
    }
    // A screen reached by a click: the label clicked, a text the screen
    // shows once it is up, its shot's name and, for a dialog, the button in
    // it that closes it after the shot.
    struct Screen {
        const char* click;
        const char* shows;
        const char* shot;
        const char* close_with = nullptr;
    };
    void visit(const std::vector<Screen>& screens) {
        for (const Screen& screen : screens) {
            ASSERT_TRUE(driver_->click(screen.click)) << screen.click;
            ASSERT_TRUE(driver_->wait_for_text(screen.shows)) << screen.shot << "\n"
                                                              << driver_->page_text();
            shots(screen.shot);
            if (screen.close_with) {
                ASSERT_TRUE(driver_->click_within(kDialog, screen.close_with)) << screen.shot;
            }
        }
    }
    // One small page's layout at its window's size, shot as `name`.png.
    void small_page_shot(const std::string& name) {
        std::this_thread::sleep_for(400ms);
        fs::path shot = kLayoutShots / (name + ".png");
        e2e::run_tool({"/usr/bin/import", "-window", e2e::visible_window("ORVEL"), shot.string()});
        auto findings = e2e::layout_findings(*driver_);
        std::string listed;
        for (const auto& finding : findings)
            listed += "\n  " + finding;
        EXPECT_TRUE(findings.empty())
            << "layout of \"" << name << "\" (" << shot.string() << "):" << listed;
    }

    std::unique_ptr<e2e::WebDriver> driver_;
};

TEST_F(LayoutRoad, EveryScreenFitsAtEachWindowSize) {
    fs::create_directories(kLayoutShots);
    SlowModelHost host;
    e2e::DesktopHome home;
    testing_support::TempDir media;
    driver_ = std::make_unique<e2e::WebDriver>(
        ORVEL_E2E_APP_BINARY, std::vector<std::string>{"--automation"}, host.app_env(home));
    auto& driver = *driver_;

    // Onboarding: the language, the model, a download that fails.
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    shots("01-onboarding-language");
    ASSERT_NO_FATAL_FAILURE(visit({{"Continue", "Welcome to ORVEL", "02-onboarding-model"}}));
    ASSERT_TRUE(driver.click("Download"));
    ASSERT_TRUE(driver.wait_for_text("Retry download", 180s)) << driver.page_text();
    // The failure and its button are on screen at the usual size, focused.
    auto focused = focused_in_view();
    EXPECT_EQ(focused["text"], "Retry download") << core::dump_json(focused);
    EXPECT_EQ(focused["inView"], true) << core::dump_json(focused);
    EXPECT_NE(driver.page_text().find("Check your connection"), std::string::npos);
    shots("03-onboarding-download-failed");

    // The retry downloads, slowly enough to see the progress.
    host.serve();
    ASSERT_TRUE(driver.click("Retry download"));
    ASSERT_TRUE(driver.wait_for_text("Downloading your model")) << driver.page_text();
    shots("04-onboarding-progress");
    ASSERT_TRUE(driver.wait_for_text("You're ready", 180s)) << driver.page_text();
    shots("05-onboarding-ready");
    ASSERT_TRUE(driver.click("Start using ORVEL"));
    ASSERT_TRUE(driver.wait_for_text("Recent dictations")) << driver.page_text();
    ASSERT_TRUE(driver.wait_for_text("Ready")) << driver.page_text();
    shots("06-home-empty");

    // Home with dictations (one long, one over several lines).
    for (const std::string text :
         {"Buy milk and bread on the way home.",
          "A long dictation that runs on and on about the quarterly budget review, the hiring "
          "plan for the next two quarters, the migration of the billing service and who owns "
          "which part of the launch checklist.",
          "First line\nSecond line\nThird line"}) {
        e2e::invoke(driver, "library_save_dictation", {{"text", text}});
    }
    for (const auto& meeting :
         {core::Json{
              {"title",
               "Quarterly budget review with the finance and the hiring teams "
               "of every office"},
              {"durationSec", 754},
              {"summary", "Budget for the next quarter."},
              {"segments", core::Json::array({{{"startCs", 0},
                                               {"stopCs", 300},
                                               {"speaker", 0},
                                               {"text", "Let's start with the budget."}},
                                              {{"startCs", 400},
                                               {"stopCs", 900},
                                               {"speaker", 1},
                                               {"text", "The numbers are in the sheet."}}})}},
          core::Json{
              {"title", "Design sync"}, {"durationSec", 60}, {"segments", core::Json::array()}}}) {
        e2e::invoke(driver, "library_save_meeting", {{"meeting", meeting}});
    }
    // A meeting whose live transcript stopped 40 s before its end.
    auto cut_short =
        e2e::invoke(driver, "library_save_meeting",
                    {{"meeting",
                      {{"title", "Standup with the platform, billing and support teams"},
                       {"durationSec", 900},
                       {"segments", core::Json::array({{{"startCs", 0},
                                                        {"stopCs", 300},
                                                        {"speaker", 0},
                                                        {"text", "Good morning everyone."}}})}}}});
    e2e::invoke(driver, "library_mark_meeting_untranscribed",
                {{"id", cut_short.get<std::string>()}, {"seconds", 40}});
    ASSERT_TRUE(driver.click("Library"));
    ASSERT_TRUE(driver.wait_for_text("3 meetings")) << driver.page_text();
    ASSERT_TRUE(driver.click("Home"));
    ASSERT_TRUE(driver.wait_for_text("Buy milk")) << driver.page_text();
    shots("07-home-dictations");

    // A file dropped on Home: its job runs while Home and the Files tab show.
    const fs::path long_file = media.path() / "a long interview recorded on the phone.wav";
    auto made = testing_support::run_child(
        {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-stream_loop", "30", "-i",
         (testing_support::test_data_dir() / "jfk.wav").string(), "-c", "copy", long_file.string()},
        "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    emit("shell:drag-drop", {{"paths", core::Json::array({long_file.string()})}});
    ASSERT_TRUE(driver.wait_for_text("a long interview recorded on the phone"))
        << driver.page_text();
    shots("08-home-file-job");
    ASSERT_TRUE(driver.click("Library"));
    ASSERT_TRUE(driver.click("Files"));
    ASSERT_TRUE(driver.wait_for_text("a long interview recorded on the phone"));
    shots("09-library-files-job");
    ASSERT_TRUE(driver.click_within("main", "Stop"));
    ASSERT_TRUE(e2e::within(60s, [&] {
        return driver.page_text().find("a long interview recorded on the phone") ==
               std::string::npos;
    })) << driver.page_text();

    // The Library's tabs (a meeting cut short among the rows), a meeting's
    // detail and its find.
    ASSERT_NO_FATAL_FAILURE(visit({
        {"Meetings", "Last 40 s not transcribed", "10-library-meetings"},
        {"Transcripts", "3 transcripts", "11-library-transcripts"},
    }));
    ASSERT_TRUE(driver.click("Meetings"));
    ASSERT_TRUE(driver.click("Quarterly budget review"));
    ASSERT_TRUE(driver.wait_for_text("Saved on your device")) << driver.page_text();
    shots("12-meeting-detail");
    ASSERT_TRUE(driver.click("Find in transcript"));
    e2e::type_into(driver, "input[aria-label='Find in transcript']", "the");
    shots("13-meeting-detail-find");
    ASSERT_TRUE(driver.click_within(kDialog, "Close"));

    // Settings: the four sections, a shortcut being captured; the section
    // list stays in place while a long section scrolls.
    ASSERT_NO_FATAL_FAILURE(
        visit({{"Settings", "How your speech becomes text.", "14-settings-transcription"}}));
    auto list_top = driver.execute(R"(
        const main = document.querySelector('main');
        main.scrollTop = main.scrollHeight;
        return [main.scrollTop, document.querySelector("nav[aria-label='Settings sections']")
                                    .getBoundingClientRect().top];
    )");
    EXPECT_GT(list_top[0].get<double>(), 0) << "the Transcription section does not scroll";
    EXPECT_GE(list_top[1].get<double>(), 0) << "the section list scrolled away";
    ASSERT_NO_FATAL_FAILURE(
        visit({{"Recording", "Shortcuts, startup, recording style", "15-settings-recording"}}));
    ASSERT_TRUE(driver.click_css("input[aria-label='Voice Typing shortcut']"));
    ASSERT_TRUE(e2e::within(10s, [&] {
        return driver.execute("return document.activeElement.value;") == "Press keys…";
    }));
    shots("16-settings-shortcut-capture");
    ASSERT_NO_FATAL_FAILURE(visit({
        {"Typing", "How finished text is typed", "17-settings-typing"},
        {"Integrations", "Where your files are saved", "18-settings-integrations"},
        {"Models", "The models that turn your speech into text.", "19-models"},
        {"Account", "Check for updates", "20-account"},
        {"Contact us", "we answer by email", "21-contact-dialog", "Cancel"},
        {"Report a bug", "Tell us what happened", "22-bug-report-dialog", "Cancel"},
    }));

    // The update toast and the quit dialog, as the back end announces them.
    emit("updater:available", {{"version", "9.9.9"}, {"notes", nullptr}, {"date", nullptr}});
    ASSERT_TRUE(driver.wait_for_text("ORVEL 9.9.9 is ready to install."));
    shots("23-update-toast");
    ASSERT_TRUE(driver.click("Dismiss update notice"));
    emit("app:quit-requested", {{"pendingSecs", 42},
                                {"etaSecs", 12},
                                {"sessions", core::Json::array({99})},
                                {"action", "quit"}});
    ASSERT_TRUE(driver.wait_for_text("A meeting's transcript is still finishing"));
    shots("24-quit-dialog");
    ASSERT_TRUE(driver.click("Keep ORVEL open"));

    // The Meeting Console: its place, then a meeting from the test
    // microphone, its live lines and lag as the engine reports them, paused.
    ASSERT_NO_FATAL_FAILURE(visit({
        {"Meeting Console", "Start a meeting and the live console opens here.",
         "25-console-placeholder"},
        {"Start a meeting", "Listening", "26-console-listening"},
    }));
    // The first live session of this start is number 1.
    int at = 0;
    for (const auto& [speaker, text] : std::vector<std::pair<int, std::string>>{
             {0, "Good morning, everyone. Let's go through the launch checklist."},
             {1, "Morning. The billing migration is done and the numbers look right."},
             {0,
              "Great. Then the only thing left is the announcement, which goes out on "
              "Thursday after the review with the legal team and the final sign-off."},
             {1, "Sounds good."}}) {
        emit("engine:segment", {{"startCs", at},
                                {"stopCs", at + 400},
                                {"text", text},
                                {"speaker", speaker},
                                {"liveSession", 1}});
        at += 500;
    }
    ASSERT_TRUE(driver.wait_for_text("Sounds good.")) << driver.page_text();
    shots("27-console-live-lines");
    // The title made from the lines is read whole at every size, not cut to
    // what is left beside the find button and the clock.
    for (const e2e::WindowSize& size : e2e::kCheckedSizes) {
        ASSERT_NO_FATAL_FAILURE(e2e::resize_window(driver, size));
        auto title = driver.execute(R"(
            const h = document.querySelector("section[aria-label='Live transcript'] h1");
            return { text: h.textContent, needs: [h.scrollWidth, h.scrollHeight],
                     has: [h.clientWidth, h.clientHeight] };
        )");
        EXPECT_LE(title["needs"][0].get<int>(), title["has"][0].get<int>() + 1)
            << size.width << "x" << size.height << ": " << core::dump_json(title);
        EXPECT_LE(title["needs"][1].get<int>(), title["has"][1].get<int>() + 1)
            << size.width << "x" << size.height << ": " << core::dump_json(title);
    }
    // A toast over the console at each size: it leaves the controls at the
    // console's foot (Stop & save) free to click, and keeps out of the "In the
    // room" column where that shows.
    for (const e2e::WindowSize& size : e2e::kCheckedSizes) {
        ASSERT_NO_FATAL_FAILURE(e2e::resize_window(driver, size));
        emit("engine:device", {{"kind", "cpu"}, {"fallback", true}});
        ASSERT_TRUE(driver.wait_for_text("The graphics card could not load the model."))
            << driver.page_text();
        const std::string name =
            "27-console-toast-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        auto apart = driver.execute(R"(
            const toast = [...document.querySelectorAll('[role=status]')]
                .find((host) => host.textContent.includes('The graphics card could not load'))
                .firstElementChild.getBoundingClientRect();
            const room = document.querySelector("aside[aria-label='In the room']");
            if (!room) return { room: false, apart: true };
            const r = room.getBoundingClientRect();
            return { room: true, apart: toast.right <= r.left, toast: [toast.left, toast.right],
                     column: [r.left, r.right] };
        )");
        EXPECT_EQ(apart["apart"], true) << name << ": " << core::dump_json(apart);
        EXPECT_EQ(apart["room"], size.width >= 768) << name << ": " << core::dump_json(apart);
        auto findings = e2e::layout_findings(driver);
        const fs::path shot = kLayoutShots / (name + ".png");
        e2e::run_tool({"/usr/bin/import", "-window", e2e::visible_window("ORVEL"), shot.string()});
        std::string listed;
        for (const auto& finding : findings)
            listed += "\n  " + finding;
        EXPECT_TRUE(findings.empty())
            << "layout of \"" << name << "\" (" << shot.string() << "):" << listed;
    }
    emit("engine:live-lag", {{"session", 1},
                             {"behind", true},
                             {"behindSecs", 30},
                             {"waiting", false},
                             {"lostSecs", 3},
                             {"stalled", false}});
    ASSERT_TRUE(driver.wait_for_text("Transcribing about")) << driver.page_text();
    shots("28-console-lag");
    ASSERT_NO_FATAL_FAILURE(visit({{"Pause recording", "PAUSED", "29-console-paused"}}));
    ASSERT_TRUE(driver.click("Resume recording"));
    ASSERT_TRUE(driver.wait_for_text("REC")) << driver.page_text();
    ASSERT_TRUE(driver.click("Stop & save"));
    ASSERT_TRUE(driver.wait_for_text("Saved on your device", 120s)) << driver.page_text();
    shots("30-meeting-saved");

    // The HUD's and the meeting pop-up's pages at their windows' size.
    ASSERT_NO_FATAL_FAILURE(e2e::resize_window(driver, {420, 92}));
    ASSERT_NO_FATAL_FAILURE(open_page("?hud=1"));
    struct HudState {
        core::Json state;
        const char* shows;
        const char* shot;
    };
    const HudState hud_states[] = {
        {{{"status", "recording"}, {"noSpeech", false}, {"mode", "toggle"}},
         "REC",
         "31-hud-recording"},
        {{{"status", "transcribing"},
          {"noSpeech", false},
          {"waitNotice", "Finishing a bit of your meeting first…"}},
         "Finishing a bit",
         "32-hud-waiting"},
        {{{"status", "idle"},
          {"noSpeech", false},
          {"insertionNotice", "Couldn't paste. Press Ctrl + V where you want it"}},
         "Couldn't paste",
         "33-hud-notice"},
    };
    for (const HudState& hud : hud_states) {
        emit("hud:state", hud.state);
        ASSERT_TRUE(driver.wait_for_text(hud.shows)) << hud.shot;
        small_page_shot(hud.shot);
    }
    ASSERT_NO_FATAL_FAILURE(open_page("?meetingpopup=1"));
    emit("meeting-popup:open", nullptr);
    ASSERT_TRUE(driver.wait_for_text("Recording this Meet call"));
    small_page_shot("34-meeting-popup");
}

// Offline, the first start cannot download its model; a model file copied
// into the models folder under the model's id is what "Retry download" then
// takes, without asking the network again.
TEST_F(LayoutRoad, OfflineFirstStartTakesAModelFileCopiedIntoTheModelsFolder) {
    SlowModelHost host;
    e2e::DesktopHome home;
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    ASSERT_TRUE(driver.click("Continue"));
    ASSERT_TRUE(driver.wait_for_text("Welcome to ORVEL")) << driver.page_text();
    ASSERT_TRUE(driver.click("Download"));
    ASSERT_TRUE(driver.wait_for_text("Retry download", 180s)) << driver.page_text();
    EXPECT_NE(driver.page_text().find("Check your connection"), std::string::npos);
    // The failed download is all the step says: not that nothing was to be
    // downloaded.
    EXPECT_EQ(driver.page_text().find("nothing to download"), std::string::npos)
        << driver.page_text();

    auto settings =
        core::Json::parse(testing_support::read_file(home.app_data_dir() / "settings.json"));
    const std::string model = settings["engine"]["modelId"].get<std::string>();
    fs::create_directories(home.app_data_dir() / "models");
    fs::copy_file(ORVEL_SCRIPT_MODEL, home.app_data_dir() / "models" / ("ggml-" + model + ".bin"));
    const std::size_t asked = host.request_count();

    ASSERT_TRUE(driver.click("Retry download"));
    ASSERT_TRUE(driver.wait_for_text("You're ready", 120s)) << driver.page_text();
    EXPECT_EQ(host.request_count(), asked) << "the retry went to the network";
}

}  // namespace
