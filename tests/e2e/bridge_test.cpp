// The real shell with test pages: commands, events, assets, the settings
// store, the clipboard and navigation, as a page sees them.
#include "app_process.h"
#include "session_bus.h"
#include "support/beside_self.h"
#include "support/child_process.h"
#include "support/logging_child.h"
#include "support/peak_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "frame-ancestors 'none'; base-uri 'none'";

Json error(const std::string& code, const std::string& message) {
    Json e = Json::object();
    e["code"] = code;
    e["message"] = message;
    return e;
}

class BridgeTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        home = new DesktopHome();
        // A stand-in for the system browser: it writes down the link it got.
        auto applications = home->data_dir() / "applications";
        std::filesystem::create_directories(applications);
        testing_support::write_file(
            home->data_dir() / "browser.sh",
            "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
        chmod((home->data_dir() / "browser.sh").c_str(), 0755);
        testing_support::write_file(applications / "fake-browser.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" +
                                        (home->data_dir() / "browser.sh").string() + " %u\n" +
                                        "MimeType=x-scheme-handler/https;\n");
        // and one for the file manager's folders, with no file manager on the bus
        testing_support::write_file(applications / "fake-folders.desktop",
                                    "[Desktop Entry]\nType=Application\nName=Fake folders\nExec=" +
                                        (home->data_dir() / "browser.sh").string() + " %u\n" +
                                        "MimeType=inode/directory;\n");
        auto env = home->env();
        testing_support::write_file(
            std::filesystem::path(env["XDG_CONFIG_HOME"]) / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
            "inode/directory=fake-folders.desktop\n");
        env["ORVEL_PROBE_SCENARIO"] = "bridge";
        // A desktop with a tray host, where the tray icon registers (the
        // indicator library's own fallback icon reads past an array).
        tray_host = e2e::fake_status_notifier_watcher().release();
        probe = new AppProcess({ORVEL_PROBE_BINARY}, env);
    }
    static void TearDownTestSuite() {
        delete probe;
        delete tray_host;
        delete home;
    }

    static Json report(const std::string& what, const std::string& window = "main") {
        auto found = probe->wait_report(what, window);
        EXPECT_TRUE(found) << what << " from " << window << "\n" << probe->output();
        return found ? *found : Json();
    }

    static DesktopHome* home;
    static AppProcess* probe;
    static e2e::FakeBusService* tray_host;
};

DesktopHome* BridgeTest::home = nullptr;
AppProcess* BridgeTest::probe = nullptr;
e2e::FakeBusService* BridgeTest::tray_host = nullptr;

TEST_F(BridgeTest, InlineScriptsDoNotRun) {
    EXPECT_EQ(report("csp")["inlineRan"], false);
}

TEST_F(BridgeTest, CommandsAnswerOrRejectWithTheirErrorOrTheShellsText) {
    Json commands = report("commands");
    EXPECT_EQ(commands["language"]["ok"], true);
    EXPECT_TRUE(commands["language"]["value"].is_string());
    EXPECT_EQ(
        commands["failing"],
        Json::parse(
            R"({"ok":false,"error":{"code":"probe_failed","message":"the probe failed on purpose"}})"));
    EXPECT_EQ(commands["failing"]["error"].dump(),
              error("probe_failed", "the probe failed on purpose").dump())
        << "code before message";
    EXPECT_EQ(commands["unknown"]["error"], "Command no_such_command not found");
    EXPECT_EQ(commands["wrongCase"]["error"], "Command System_display_language not found");
    EXPECT_EQ(
        commands["badArgument"]["error"],
        "invalid args `msg` for command `ui_log`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(commands["missingArgument"]["error"],
              "invalid args `msg` for command `ui_log`: missing required key msg");
    EXPECT_EQ(commands["notAllowed"]["error"], "updater.install not allowed");
    EXPECT_EQ(commands["version"]["value"], ORVEL_APP_VERSION);
    EXPECT_EQ(commands["otherStore"]["error"], "store.load: only settings.json can be opened");
}

TEST_F(BridgeTest, AssetsLoadByTheirTypesUnderThePolicy) {
    Json assets = report("assets");
    EXPECT_EQ(assets["styleMargin"], "7px");
    EXPECT_EQ(assets["extra"], Json::parse(R"({"ok":true,"value":42})"))
        << "a module loaded on demand";
    EXPECT_EQ(assets["missing"]["ok"], false);
    EXPECT_EQ(assets["styleAsModule"]["ok"], false) << "a style sheet is no script";
    EXPECT_EQ(assets["fetchSelf"]["ok"], false)
        << "pages talk to the back end only through the bridge";
    EXPECT_EQ(assets["violation"]["directive"], "script-src-elem");
    EXPECT_EQ(assets["violation"]["policy"], kPolicy);
    EXPECT_EQ(assets["lateInlineRan"], false);
}

TEST_F(BridgeTest, EventsFromAnyThreadArriveInOrder) {
    Json received = report("sequence")["received"];
    ASSERT_EQ(received.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(received[i], i);
}

TEST_F(BridgeTest, APageEmitReachesEveryWindow) {
    report("loaded", "hud");
    report("loaded", "meeting-popup");
    Json result = probe->run_in_page(Json{
        {"facility", "event.emit"}, {"args", {{"event", "probe:hello"}, {"payload", {{"n", 1}}}}}});
    EXPECT_EQ(result["ok"], true) << result;
    for (const char* window : {"main", "hud", "meeting-popup"}) {
        EXPECT_EQ(report("hello", window)["payload"], Json::parse(R"({"n":1})")) << window;
    }
}

TEST_F(BridgeTest, ThePagesStoreIsTheBackEndsSettingsFile) {
    EXPECT_EQ(report("store")["stored"], Json::parse(R"({"from":"page"})"));
    Json disk = Json::parse(testing_support::read_file(home->app_data_dir() / "settings.json"));
    EXPECT_EQ(disk["probe"], Json::parse(R"({"from":"page"})"));
}

TEST_F(BridgeTest, ClipboardTextIsOnTheClipboard) {
    report("clipboard");
    auto pasted = testing_support::run_child(
        {"/usr/bin/timeout", "10", "/usr/bin/xclip", "-o", "-selection", "clipboard"}, "");
    EXPECT_EQ(pasted.out, "probe clipboard ✓");
}

TEST_F(BridgeTest, TheSettingsSwitchCanAskWhetherStartWithTheSessionIsOn) {
    auto is_enabled = [] { return probe->run_in_page(Json{{"facility", "autostart.is_enabled"}}); };
    auto set = [](bool on) {
        return probe->run_in_page(
            Json{{"command", "autostart_set"}, {"args", Json{{"enabled", on}}}});
    };
    ASSERT_EQ(set(false)["ok"], true);
    EXPECT_EQ(is_enabled(), Json::parse(R"({"ok":true,"value":false})"));
    ASSERT_EQ(set(true)["ok"], true);
    EXPECT_EQ(is_enabled(), Json::parse(R"({"ok":true,"value":true})"));
    ASSERT_EQ(set(false)["ok"], true);
    EXPECT_EQ(is_enabled(), Json::parse(R"({"ok":true,"value":false})"));
}

// A message is read whole, by its length: text after a NUL is not cut off
// but refused with the rest by the strict reader; a message of more than
// 16 MiB (counted in bytes, not characters) is refused with its size.
TEST_F(BridgeTest, MessagesAreReadWholeAndBoundedInSize) {
    const std::string call = R"({"command":"probe_scenario","args":{},"call":"raw"})";
    Json cut =
        probe->run_in_page(Json{{"raw", {{"before", call + std::string(1, '\0') + "junk"}}}});
    EXPECT_EQ(cut["ok"], false) << cut;
    EXPECT_NE(cut.value("error", "").find("invalid bridge message"), std::string::npos) << cut;

    // A padded call: the pad character repeated `count` times in an argument.
    struct Padded {
        const char* name;
        const char* pad;  // 2 bytes of UTF-8 for "é", 1 for "a"
        int count;
        bool taken;
    };
    for (const Padded& c :
         {Padded{"18 MiB of two-byte characters", "\u00e9", 9 * 1024 * 1024, false},
          Padded{"15 MiB of one-byte characters", "a", 15 * 1024 * 1024, true}}) {
        SCOPED_TRACE(c.name);
        Json answer = probe->run_in_page(
            Json{{"raw",
                  {{"before", R"({"command":"probe_scenario","call":"padded","args":{"pad":")"},
                   {"pad", c.pad},
                   {"padding", c.count},
                   {"after", R"("}})"}}}});
        EXPECT_EQ(answer["ok"], c.taken) << answer.dump().substr(0, 300);
        if (!c.taken) {
            EXPECT_NE(answer.value("error", "").find("more than the limit of 16777216 bytes"),
                      std::string::npos)
                << answer.dump().substr(0, 300);
        }
    }
}

// What a page names is logged no longer than a line of its own log may be:
// a refused facility of a megabyte's name takes a line of about 16 KiB, cut
// with a marker, not a megabyte of the day's log.
TEST_F(BridgeTest, ARefusedNameIsLoggedCutToAPageLine) {
    const std::string name = "probe.made_up_" + std::string(1 << 20, 'x');
    Json refused = probe->run_in_page(Json{{"facility", name}});
    EXPECT_EQ(refused["ok"], false) << refused.dump().substr(0, 300);
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(home->app_data_dir())) {
        if (!entry.path().filename().string().starts_with("log_"))
            continue;
        for (auto& line : testing_support::read_lines(entry.path())) {
            if (line.find("refused probe.made_up_") != std::string::npos)
                lines.push_back(std::move(line));
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), 16u * 1024 + 512);
    EXPECT_NE(lines[0].find("[... "), std::string::npos) << lines[0].substr(0, 300);
}

// A message far over the limit is refused by its length, before the app
// copies it. What WebKit itself hands over costs the app about two and a half
// times the message's length at the peak; a copy of ours on top of that made
// it five times (and 94 s for 512 MiB on a loaded machine). The bound of four
// leaves room for the sanitizer's allocator, which holds freed blocks back
// for a while (it peaked just over three and a half times).
TEST_F(BridgeTest, AMessageFarOverTheLimitIsRefusedBeforeItIsCopied) {
    constexpr std::uint64_t kLength = 128u << 20;
    testing_support::reset_peak_memory(probe->pid());
    const auto before = testing_support::peak_memory_kib(probe->pid());
    const auto started = std::chrono::steady_clock::now();
    Json refused = probe->run_in_page(
        Json{{"raw", {{"before", "{"}, {"pad", "a"}, {"padding", kLength}, {"after", "}"}}}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(refused["ok"], false) << refused.dump().substr(0, 300);
    EXPECT_NE(refused.value("error", "").find("more than the limit of 16777216 bytes"),
              std::string::npos)
        << refused.dump().substr(0, 300);
    const auto grown_kib = testing_support::peak_memory_kib(probe->pid()) - before;
    EXPECT_LT(grown_kib, kLength / 1024 * 4) << "KiB more at the app's peak";
}

// Many calls in flight at once, among events, in rounds some seconds apart
// (WebKit drops and remakes its script context for messages between them):
// each call gets its own answer and the process lives on.
TEST_F(BridgeTest, CallsInFlightAmongEventsEachGetTheirAnswer) {
    Json answered =
        probe->run_in_page(Json{{"burst", {{"rounds", 4}, {"calls", 200}, {"pauseMs", 0}}}});
    EXPECT_EQ(answered, Json::parse(R"({"ok":true,"value":800})")) << answered;
    Json after_pause =
        probe->run_in_page(Json{{"burst", {{"rounds", 2}, {"calls", 50}, {"pauseMs", 12000}}}});
    EXPECT_EQ(after_pause, Json::parse(R"({"ok":true,"value":100})")) << after_pause;
}

// Every event and every answer hands its arguments to the page; what the app
// made for them is freed once they are delivered, so a long meeting's level
// events at 25 a second do not pile up in the app's heap.
TEST_F(BridgeTest, EventsAndAnswersLeaveNothingBehindInTheApp) {
    auto heap_in_use = [] {
        Json heap = probe->run_in_page(Json{{"command", "probe_heap_in_use"}});
        return heap.value("value", 0.0);
    };
    // 3,000 answers and 9,000 event deliveries (three windows) at a time; the
    // first time fills what the libraries keep once (caches, free lists).
    const Json burst{{"burst", {{"rounds", 3}, {"calls", 1000}}}};
    probe->run_in_page(burst);
    const double before = heap_in_use();
    Json answered = probe->run_in_page(burst);
    ASSERT_EQ(answered, Json::parse(R"({"ok":true,"value":3000})")) << answered;
    const double grown_kb = (heap_in_use() - before) / 1024;
    EXPECT_LT(grown_kb, 512) << "the app's heap grew by " << grown_kb << " KB";
}

TEST_F(BridgeTest, NavigationAwayIsRefusedAndLinksGoToTheSystemBrowser) {
    EXPECT_EQ(report("navigation")["href"], "orvel://app/index.html");
    auto opened = home->data_dir() / "opened";
    for (int i = 0; i < 100 && !std::filesystem::exists(opened); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(testing_support::read_file(opened), "https://example.invalid/orvel-link");
}

// The page's reveal of a file answers once its folder was opened (no file
// manager on this bus), and a file that is not there is refused.
TEST_F(BridgeTest, RevealingAFileAnswersAfterItsFolderWasOpened) {
    auto folder = home->data_dir() / "revealed";
    testing_support::write_file(folder / "talk.txt", "x");
    auto reveal = [](const std::filesystem::path& path) {
        return probe->run_in_page(Json{{"facility", "opener.reveal_item_in_dir"},
                                       {"args", Json{{"path", path.string()}}}});
    };
    auto opened = home->data_dir() / "opened";
    EXPECT_EQ(reveal(folder / "talk.txt"), Json::parse(R"({"ok":true,"value":null})"));
    for (int i = 0; i < 100 && testing_support::read_file(opened) != folder.string(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(testing_support::read_file(opened), folder.string());
    EXPECT_EQ(reveal(folder / "gone.txt")["ok"], false);
}

}  // namespace
