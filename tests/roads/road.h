// What the roads share beyond the end-to-end steps (e2e/app_steps.h): the
// generated test model served from a loopback HTTPS host in place of the
// model repository, the private XDG home the app runs in, and each road's
// folder of screenshots, <build>/road-screenshots/<road>/.
#pragma once

#include "core/json.h"
#include "e2e/app_process.h"
#include "e2e/app_steps.h"
#include "engine/loopback_https_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace roads {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline e2e::ScreenShots road_shots(const std::string& road) {
    return e2e::ScreenShots(fs::path(ORVEL_BINARY_DIR) / "road-screenshots" / road);
}

// The model host: every GET answered with the model's bytes, from the asked
// byte on when a Range came. With `cut_first`, the first answer announces
// the whole length and breaks off after half of it.
class ModelHost {
  public:
    explicit ModelHost(bool cut_first = false)
        : model_(testing_support::read_file(ORVEL_SCRIPT_MODEL)),
          cut_left_(cut_first ? 1 : 0),
          host_([this](const engine_test::SeenRequest& request,
                       engine_test::TlsConnection& connection) { answer(request, connection); }) {}

    // The app's environment in `home`, its model downloads going here.
    std::map<std::string, std::string> app_env(const e2e::DesktopHome& home) const {
        auto env = home.env();
        env["ORVEL_E2E_MODEL_REPOSITORY"] = host_.base_url() + "/repo/resolve/main";
        env["ORVEL_E2E_CA_FILE"] = host_.ca_file().string();
        return env;
    }
    const engine_test::LoopbackHttpsServer& server() const { return host_; }
    std::size_t model_size() const { return model_.size(); }
    bool model_is(const fs::path& file) const { return testing_support::read_file(file) == model_; }

  private:
    void answer(const engine_test::SeenRequest& request, engine_test::TlsConnection& connection) {
        if (!request.header("range") && cut_left_.fetch_sub(1) > 0) {
            connection.head(200, {"Content-Length: " + std::to_string(model_.size()),
                                  "Content-Type: application/octet-stream"});
            connection.send(std::string_view(model_).substr(0, model_.size() / 2));
            connection.drop();
            return;
        }
        engine_test::serve_content(request, connection, model_);
    }

    std::string model_;
    std::atomic<int> cut_left_;
    engine_test::LoopbackHttpsServer host_;
};

// The process of the app's visible main window; -1 without one.
inline pid_t app_pid() {
    std::string window = e2e::visible_window("ORVEL");
    if (window.empty())
        return -1;
    return std::stoi(e2e::run_tool({"/usr/bin/xdotool", "getwindowpid", window}));
}

// The X window id a helper program reported in its {"window": id} line;
// empty before it did.
inline std::string reported_window(const e2e::AppProcess& program) {
    std::istringstream lines(program.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("window"))
            return std::to_string(json["window"].get<unsigned long>());
    }
    return {};
}

// Sets the folder of the Markdown copies in Settings, and waits until it is
// saved; leaves Settings open.
inline void set_vault_folder(e2e::WebDriver& driver, const e2e::DesktopHome& home,
                             const fs::path& folder) {
    ASSERT_TRUE(driver.click("Settings"));
    ASSERT_TRUE(driver.click("Integrations"));
    e2e::type_into(driver, "input[aria-label='Obsidian folder']", folder.string());
    ASSERT_TRUE(e2e::within(std::chrono::seconds(30), [&] {
        return testing_support::read_file(home.app_data_dir() / "settings.json")
                   .find(folder.string()) != std::string::npos;
    }));
}

}  // namespace roads
