// The meeting link on the real application, with a raw-socket client playing
// the browser extension: it pairs with the code Settings shows, reports the
// call joined (the meeting starts by itself), sends the call's title and the
// user's name while speech is recorded, then reports the call left (the
// meeting stops by itself and is saved under the call's title).
#include "capture/pulse_server.h"
#include "core/json_dump.h"
#include "meet/link_client.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/build_files.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace roads;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the app's own process listens on the link's port (other programs
// on this machine may use it too).
bool app_listens(pid_t pid) {
    std::string listening =
        e2e::run_tool({"/usr/bin/ss", "-ltnpH", "sport = :" + std::to_string(meet_test::kPort)});
    return listening.find("pid=" + std::to_string(pid) + ",") != std::string::npos;
}

class MeetingLinkRoad : public capture_testing::WithPulseServer {
  protected:
    // Posts as the extension does, with the token once paired.
    meet_test::Reply post(const std::string& path, const core::Json& body) {
        std::string target = token_.empty() ? path : path + "?token=" + token_;
        return meet_test::post(target, body.dump());
    }
    std::string token_;
};

TEST_F(MeetingLinkRoad, PairedExtensionStartsAMeetingOnJoinAndItStopsOnLeft) {
    auto shots = road_shots("meeting-link");
    ModelHost host;
    e2e::DesktopHome home;
    // The port is the machine's: wait until no other program holds it.
    ASSERT_TRUE(e2e::within(300s, [] { return !meet_test::Connection().connected(); }));
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
    ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
    ASSERT_TRUE(driver.wait_for_text("Ready"));
    ASSERT_TRUE(app_listens(app_pid()));

    // Pairing: the code Settings shows, typed into the extension.
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.click("Integrations"));
    ASSERT_TRUE(driver.click("Show code"));
    std::string code;
    ASSERT_TRUE(e2e::within(30s, [&] {
        auto shown = driver.execute(
            "const e = document.querySelector(\"[data-testid='pairing-code']\");"
            "return e ? e.textContent : '';");
        code.clear();
        for (char c : shown.get<std::string>())
            if (c != ' ')
                code += c;
        return !code.empty();
    }));
    shots.screen("01-pairing-code");
    EXPECT_EQ(post("/pair", {{"code", "000000" == code ? "111111" : "000000"}}).status, 403);
    auto paired = post("/pair", {{"code", code}});
    ASSERT_EQ(paired.status, 200) << paired.raw;
    token_ = core::Json::parse(paired.body)["token"].get<std::string>();
    ASSERT_TRUE(driver.wait_for_text("Connected.")) << driver.page_text();
    shots.screen("02-paired");
    ASSERT_TRUE(driver.click("Home"));

    // The call: joined, then its title and the user's name.
    ASSERT_EQ(post("/call", {{"state", "joined"}, {"tsMs", now_ms()}}).status, 204);
    ASSERT_TRUE(driver.wait_for_text("REC", 30s)) << driver.page_text();
    ASSERT_EQ(post("/title", {{"title", "Weekly planning"}}).status, 204);
    ASSERT_EQ(post("/speaker", {{"self", "Dana"}}).status, 204);
    ASSERT_TRUE(driver.wait_for_text("Weekly planning", 30s)) << driver.page_text();
    pulse().play(testing_support::test_data_dir() / "jfk.wav");
    ASSERT_TRUE(e2e::within(240s, [&] {
        return driver.execute(
                   "return document.querySelectorAll("
                   "\"[data-testid='live-transcript'] article\").length;") > 0;
    })) << driver.page_text();
    shots.screen("03-auto-started");

    // Left: the meeting stops by itself and is saved under the call's title.
    ASSERT_EQ(post("/call", {{"state", "left"}, {"reason", "explicit"}, {"tsMs", now_ms()}}).status,
              204);
    ASSERT_TRUE(driver.wait_for_text("Saved on your device", 120s)) << driver.page_text();
    shots.screen("04-auto-stopped");
    auto meetings = e2e::invoke(driver, "library_list_meetings", core::Json::object());
    ASSERT_EQ(meetings.size(), 1u) << core::dump_json(meetings);
    EXPECT_EQ(meetings[0]["title"], "Weekly planning") << core::dump_json(meetings);
}

}  // namespace
