// The generated test model served from a loopback HTTPS host in place of the
// model repository, for the tests that start the real application.
#pragma once

#include "e2e/app_process.h"
#include "engine/loopback_https_server.h"
#include "support/beside_self.h"
#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace e2e {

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
    bool model_is(const std::filesystem::path& file) const {
        return testing_support::read_file(file) == model_;
    }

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

}  // namespace e2e
