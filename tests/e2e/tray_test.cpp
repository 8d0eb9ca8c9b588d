// The real application's tray as a StatusNotifier host sees it: the item and
// its menu over the session bus, with a stand-in watcher the item registers
// with.
#include "app_process.h"
#include "support/beside_self.h"
#include "tray_host.h"
#include "x_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const std::filesystem::path& file) {
    // The buffer starts zeroed, so a file that is missing gives {0, 0} and fails the caller's
    // comparison instead of yielding stray bytes.
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    // PNG stores its numbers high byte first, the width at bytes 16 to 19 and the height at 20 to
    // 23: 00 00 00 40 reads as 64. The bytes are unsigned, so one above 127 doesn't turn negative
    // when widened.
    auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {be32(16), be32(20)};
}

// Starts a fresh application for each test and drives it from two sides: the tray host reads and
// clicks the item over the bus, while commands run in the main page. SetUp waits for the page to
// load and then for the item to register, since commands need the page and the tray calls need the
// item's address. Effects are checked through events the page reports, the main window's X11 state
// or the process's exit code.
class TrayTest : public testing::Test {
  protected:
    void SetUp() override {
        probe =
            std::make_unique<AppProcess>(std::vector<std::string>{ORVEL_PROBE_BINARY}, home.env());
        ASSERT_TRUE(probe->wait_report("loaded", "main")) << probe->output();
        ASSERT_TRUE(tray.wait_item()) << probe->output();
        Json ids = run("probe_windows")["value"];
        main_window = ids["main"].get<unsigned long>();
    }

    Json run(const std::string& command, Json args = Json::object()) {
        return probe->run_in_page(Json{{"command", command}, {"args", std::move(args)}});
    }

    // Polls for up to about 10 s (200 tries, 50 ms apart) and returns the state reached, not
    // whether it matched. A wait for the hidden state therefore succeeds with false, which is why
    // callers pair it with ASSERT_FALSE. A failed window query counts as no match and is tried
    // again.
    bool main_viewable(bool expected) {
        for (int i = 0; i < 200; ++i) {
            auto info = e2e::xwininfo(main_window);
            if (info && info->viewable == expected)
                return expected;
            std::this_thread::sleep_for(50ms);
        }
        return !expected;
    }

    // Counts from zero among events of this name: nth = 1 passes over the first match and takes
    // the second. The counter moves only when both earlier conditions hold, so other reports don't
    // use up a place.
    std::optional<Json> event(const std::string& name, std::size_t nth = 0) {
        return probe->wait_report([&, seen = std::size_t{0}](const Json& r) mutable {
            return r.value("what", "") == "event" && r.value("name", "") == name && seen++ == nth;
        });
    }

    // Members are built in this order and destroyed in reverse, so the watcher is on the bus
    // before the application starts and stays until the application's handle is gone. The home
    // likewise outlives the process using it.
    e2e::TrayHost tray;
    DesktopHome home;
    std::unique_ptr<AppProcess> probe;
    unsigned long main_window = 0;
};

TEST_F(TrayTest, TheIdleTrayShowsItsMenuTitleAndImages) {
    EXPECT_EQ(tray.property("Id"), "main-tray");
    EXPECT_EQ(tray.property("Title"), "ORVEL");
    EXPECT_EQ(tray.property("Status"), "Active");
    EXPECT_EQ(tray.property("IconName"), "orvel-tray");
    std::filesystem::path images = tray.property("IconThemePath");
    EXPECT_EQ(png_size(images / "orvel-tray.png"), std::make_pair(64, 64));
    EXPECT_EQ(png_size(images / "orvel-tray-recording.png"), std::make_pair(16, 16));
    EXPECT_EQ(tray.labels(), (std::vector<std::string>{"Open ORVEL", "-", "Start / stop dictation",
                                                       "Start / stop meeting", "-", "Quit ORVEL"}));
}

TEST_F(TrayTest, MenuChoicesReachTheFrontEndAndTheMainWindow) {
    tray.click("Start / stop dictation");
    auto dictate = event("hotkey:dictate");
    ASSERT_TRUE(dictate) << probe->output();
    EXPECT_EQ((*dictate)["payload"], Json({{"kind", "toggle"}}));
    tray.click("Start / stop meeting");
    auto meeting = event("hotkey:meeting");
    ASSERT_TRUE(meeting);
    EXPECT_EQ((*meeting)["payload"], Json::object());

    ASSERT_TRUE(main_viewable(true));
    // Closing the main window only hides it here; the application keeps running, so the tray can
    // bring it back.
    ASSERT_TRUE(e2e::request_close(main_window));
    ASSERT_FALSE(main_viewable(false));
    tray.click("Open ORVEL");
    EXPECT_TRUE(main_viewable(true));

    // A middle click on the icon opens the main window too.
    ASSERT_TRUE(e2e::request_close(main_window));
    ASSERT_FALSE(main_viewable(false));
    std::string error;
    GVariant* reply = e2e::bus_call(tray.service(), tray.path(), e2e::TrayHost::kItem,
                                    "SecondaryActivate", g_variant_new("(ii)", 0, 0), &error);
    ASSERT_TRUE(reply) << error;
    g_variant_unref(reply);
    EXPECT_TRUE(main_viewable(true));
}

TEST_F(TrayTest, ARecordedMeetingChangesTheLookAndBack) {
    run("probe_tray_recording", {{"on", true}});
    EXPECT_EQ(tray.property_becomes("Title", "ORVEL \u00b7 Recording a meeting"),
              "ORVEL \u00b7 Recording a meeting");
    EXPECT_EQ(tray.property_becomes("IconName", "orvel-tray-recording"), "orvel-tray-recording");
    // Entry 3 is the meeting item, as separators count too: open, "-", dictation, meeting. The
    // labels are read once with no retry, hence after the waits for the title and icon.
    EXPECT_EQ(tray.labels()[3], "Stop meeting");

    run("probe_tray_recording", {{"on", false}});
    EXPECT_EQ(tray.property_becomes("Title", "ORVEL"), "ORVEL");
    EXPECT_EQ(tray.property_becomes("IconName", "orvel-tray"), "orvel-tray");
    EXPECT_EQ(tray.labels()[3], "Start / stop meeting");
}

TEST_F(TrayTest, QuitEndsTheApplicationWithZero) {
    tray.click("Quit ORVEL");
    EXPECT_EQ(probe->wait_exit(), 0) << probe->output();
}

}  // namespace
