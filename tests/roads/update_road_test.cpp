// An update on the real application: a loopback HTTPS feed offers a newer
// version whose installer is signed with minisign; the user checks for
// updates, installs, the verified installer runs and the app exits; the next
// start (as the system's autostart does it) shows the main window rather
// than staying in the tray, once.
#include "core/json_dump.h"
#include "e2e/process_tree.h"
#include "road.h"
#include "support/beside_self.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace roads;

// The release feed offering version 99.0.0 with the installer at `base_url`.
core::Json release_feed(const std::string& base_url, const std::string& signature) {
    return {{"version", "99.0.0"},
            {"notes", "Faster meetings"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", base_url + "/orvel-installer.sh"}, {"signature", signature}}}}}};
}

constexpr const char* kMinisign = "/usr/bin/minisign";

// A release key made by minisign, and installers signed with it.
class ReleaseKey {
  public:
    ReleaseKey() {
        e2e::run_tool({kMinisign, "-G", "-W", "-p", public_file().string(), "-s",
                       (dir_ / "release.key").string()});
    }
    // The base64 text of the public-key file, as the build holds it.
    std::string public_base64() const {
        return e2e::run_tool({"/usr/bin/base64", "-w0", public_file().string()});
    }
    std::string sign(const std::string& content) const {
        testing_support::write_file(dir_ / "installer", content);
        e2e::run_tool({kMinisign, "-S", "-s", (dir_ / "release.key").string(), "-m",
                       (dir_ / "installer").string(), "-t", "orvel release"});
        return testing_support::read_file(dir_ / "installer.minisig");
    }

  private:
    fs::path public_file() const { return dir_ / "release.pub"; }
    testing_support::TempDir dir_;
};

TEST(UpdateRoad, ASignedNewerVersionInstallsTheAppExitsAndTheNextStartShowsTheWindow) {
    auto shots = road_shots("update");
    testing_support::TempDir scratch;
    const fs::path ran = scratch / "installer-ran";
    // It notes the files it was handed: the installer outlives the app and
    // must hold none of its sockets (the meeting link's port among them).
    const std::string installer = "#!/bin/sh\nls -l /proc/$$/fd/ > '" + ran.string() + "'\n";
    ReleaseKey key;
    const std::string signature = key.sign(installer);
    std::unique_ptr<engine_test::LoopbackHttpsServer> release_host;
    release_host = std::make_unique<engine_test::LoopbackHttpsServer>(
        [&](const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
            if (request.target == "/orvel-installer.sh") {
                connection.answer(200, installer);
                return;
            }
            connection.answer(200, release_feed(release_host->base_url(), signature).dump(),
                              {"Content-Type: application/json"});
        });

    ModelHost host;
    e2e::DesktopHome home;
    auto env = host.app_env(home);
    env["ORVEL_E2E_UPDATE_FEED"] = release_host->base_url() + "/latest.json";
    env["ORVEL_E2E_UPDATE_PUBKEY"] = key.public_base64();
    // Both hosts' certificates, trusted by the app.
    const fs::path trusted = scratch / "trusted.pem";
    testing_support::write_file(trusted, testing_support::read_file(host.server().ca_file()) +
                                             testing_support::read_file(release_host->ca_file()));
    env["ORVEL_E2E_CA_FILE"] = trusted.string();

    {
        e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
        ASSERT_NO_FATAL_FAILURE(e2e::onboard(driver));
        pid_t pid = app_pid();
        ASSERT_GT(pid, 0);

        ASSERT_TRUE(driver.click("Account"));
        ASSERT_TRUE(driver.click("Check for updates"));
        ASSERT_TRUE(driver.wait_for_text("ORVEL 99.0.0 is ready to install."))
            << driver.page_text();
        shots.screen("01-update-available");
        ASSERT_TRUE(driver.click("Install and restart"));
        ASSERT_TRUE(e2e::within(60s, [&] { return !e2e::alive(pid); })) << driver.page_text();
    }
    ASSERT_TRUE(e2e::within(30s, [&] { return !testing_support::read_file(ran).empty(); }));
    EXPECT_EQ(testing_support::read_file(ran).find("socket:"), std::string::npos)
        << testing_support::read_file(ran);
    EXPECT_TRUE(fs::exists(home.app_data_dir() / "show-window-next-launch"));
    std::string log = testing_support::read_file(home.app_data_dir() / "updates.log");
    EXPECT_NE(log.find("installer:started"), std::string::npos) << log;

    // The next start comes as the autostart does, and still shows the window.
    ASSERT_TRUE(e2e::instance_released(home.data_dir()));
    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--autostart", "--automation"}, env);
    ASSERT_TRUE(driver.wait_for_text("Recent dictations")) << driver.page_text();
    EXPECT_TRUE(e2e::within(30s, [] { return !e2e::visible_window("ORVEL").empty(); }));
    EXPECT_FALSE(fs::exists(home.app_data_dir() / "show-window-next-launch"));
    shots.screen("02-next-start");
}

// An installer that trickles in (a few bytes a second: within the stall rule,
// for ever) does not hold the app: closing the main window ends it within
// seconds, and no partial installer stays in the scratch folder.
TEST(UpdateRoad, AQuitWhileTheInstallerTricklesInEndsTheAppAtOnce) {
    ReleaseKey key;
    const std::string signature = key.sign("#!/bin/sh\n");
    std::atomic<bool> released{false};
    std::unique_ptr<engine_test::LoopbackHttpsServer> release_host;
    release_host = std::make_unique<engine_test::LoopbackHttpsServer>(
        [&](const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
            if (request.target == "/orvel-installer.sh") {
                connection.head(200, {"Content-Length: 1000000"});
                while (!released && connection.send("#!/b"))
                    std::this_thread::sleep_for(1s);
                return;
            }
            connection.answer(200, release_feed(release_host->base_url(), signature).dump(),
                              {"Content-Type: application/json"});
        });
    e2e::DesktopHome home;
    std::map<std::string, std::string> env = home.env();
    env["ORVEL_E2E_UPDATE_FEED"] = release_host->base_url() + "/latest.json";
    env["ORVEL_E2E_UPDATE_PUBKEY"] = key.public_base64();
    env["ORVEL_E2E_CA_FILE"] = release_host->ca_file().string();

    e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, env);
    ASSERT_TRUE(driver.wait_for_text("What language do you speak?")) << driver.page_text();
    e2e::invoke(driver, "updater_check", core::Json::object());
    driver.execute("window.__ORVEL__.invoke('updater_install', {force: true}); return null;",
                   core::Json::array());
    auto downloads = [&] {
        auto seen = release_host->requests();
        return std::count_if(seen.begin(), seen.end(), [](const engine_test::SeenRequest& r) {
            return r.target == "/orvel-installer.sh";
        });
    };
    ASSERT_TRUE(e2e::within(60s, [&] { return downloads() == 1; }));
    std::this_thread::sleep_for(2s);

    const bool ended = driver.quit_app(10s);
    released = true;
    EXPECT_TRUE(ended) << "the app still waits for the download";
    std::vector<fs::path> partial;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home.cache_dir(), ec)) {
        if (entry.path().filename().string().starts_with("update-"))
            partial.push_back(entry.path());
    }
    EXPECT_EQ(partial, std::vector<fs::path>{});
}

}  // namespace
