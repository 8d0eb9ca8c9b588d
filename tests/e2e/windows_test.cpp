// The three windows of the real shell as X11 sees them, shown and hidden by
// commands run from the main page.
#include "app_process.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;

// The virtual screen of with_display.sh is 1280 x 1024 at scale 1.
class WindowsTest : public testing::Test {
  protected:
    void SetUp() override {
        // The home is a member declared before the probe, so it exists when its environment is
        // read here and is destroyed after the process handle.
        probe =
            std::make_unique<AppProcess>(std::vector<std::string>{ORVEL_PROBE_BINARY}, home.env());
        ASSERT_TRUE(probe->wait_report("loaded", "main")) << probe->output();
        Json ids = run("probe_windows")["value"];
        for (const char* label : {"main", "hud", "meeting-popup"}) {
            ASSERT_TRUE(ids[label].is_number()) << ids;
            // The local ids holds the page's JSON reply and hides the member of the same name, so
            // this-> is needed to fill the map that settled() reads.
            this->ids[label] = ids[label].get<unsigned long>();
        }
    }

    Json run(const std::string& command) {
        return probe->run_in_page(Json{{"command", command}, {"args", Json::object()}});
    }

    // X11 applies a map or move a moment after the request.
    e2e::WindowInfo settled(const std::string& label, bool viewable) {
        // Polls for up to about 5 s (100 tries, 50 ms apart) and returns the last state seen even
        // if it never matched, so callers still check viewable themselves. With no window
        // information at all, the test is marked failed and a default WindowInfo is returned.
        std::optional<e2e::WindowInfo> info;
        for (int i = 0; i < 100; ++i) {
            info = e2e::xwininfo(ids[label]);
            if (info && info->viewable == viewable)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(info) << label;
        return info.value_or(e2e::WindowInfo{});
    }

    DesktopHome home;
    std::unique_ptr<AppProcess> probe;
    std::map<std::string, unsigned long> ids;
};

TEST_F(WindowsTest, MainIsCentredHudAndPopUpWaitHidden) {
    auto main = settled("main", true);
    EXPECT_TRUE(main.viewable);
    EXPECT_EQ(main.width, 800);
    EXPECT_EQ(main.height, 700);
    // Centred on the virtual screen, the window's corner falls at x = 240 and y = 162.
    EXPECT_EQ(main.x, (1280 - 800) / 2);
    EXPECT_EQ(main.y, (1024 - 700) / 2);
    EXPECT_FALSE(settled("hud", false).viewable);
    EXPECT_FALSE(settled("meeting-popup", false).viewable);
}

TEST_F(WindowsTest, SmallWindowsShowCentredAboveTheBottomEdgeAndHide) {
    for (const char* label : {"hud", "meeting-popup"}) {
        // Window labels use a hyphen but command names an underscore: "meeting-popup" is shown by
        // meeting_popup_show.
        std::string name = std::string(label) == "hud" ? "hud" : "meeting_popup";
        SCOPED_TRACE(label);
        EXPECT_EQ(run(name + "_show"), Json::parse(R"({"ok":true,"value":null})"));
        auto shown = settled(label, true);
        EXPECT_TRUE(shown.viewable);
        EXPECT_EQ(shown.width, 420);
        EXPECT_EQ(shown.height, 92);
        EXPECT_EQ(shown.x, (1280 - 420) / 2);
        // The window's bottom edge sits 70 pixels above the screen's: y = 1024 - 162 = 862, and
        // 862 + 92 = 954. Across, x = 430.
        EXPECT_EQ(shown.y, 1024 - (70 + 92));

        EXPECT_EQ(run(name + "_hide"), Json::parse(R"({"ok":true,"value":null})"));
        EXPECT_FALSE(settled(label, false).viewable);
    }
}

TEST_F(WindowsTest, AppQuitEndsTheProcessWithZero) {
    // The process ends before the page can report back.
    probe->send_to_page(Json{{"command", "app_quit"}});
    // The command is sent without waiting for a reply, unlike run(), so the exit code is the only
    // sign that it worked.
    EXPECT_EQ(probe->wait_exit(), 0);
}

}  // namespace
