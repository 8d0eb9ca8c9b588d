// What the download tests share: the engine fixture (recorded events, a
// private models folder, the process log) with the download hosts pointed at
// a loopback HTTPS server of the test's own.
#pragma once

#include "engine/model_catalog.h"
#include "engine_commands.h"
#include "engine_fixture.h"
#include "loopback_https_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace engine_test {

class DownloadFixture : public EngineFixture {
  protected:
    // Starts the server; every download host of the application points at it.
    void serve(LoopbackHttpsServer::Handler handler) {
        server_ = std::make_unique<LoopbackHttpsServer>(std::move(handler));
        auto hosts = std::make_shared<engine::ModelHosts>();
        hosts->whisper_repository = server_->base_url() + "/repo/resolve/main";
        hosts->ivrit_model_file = server_->base_url() + "/ivrit/resolve/main/ggml-model.bin";
        hosts->release = server_->base_url() + "/models";
        hosts->ca_file = server_->ca_file();
        hosts->stall_time = std::chrono::seconds(1);
        app_.manage(hosts);
    }
    std::vector<SeenRequest> requests() const { return server_->requests(); }

    core::Answer download(const std::string& model_id) {
        return commands_.call("engine_download_model", {{"modelId", model_id}});
    }
    std::vector<core::Json> progress() const { return events_.payloads("engine:model-progress"); }
    fs::path model_file(const std::string& id) const {
        return models_dir() / ("ggml-" + id + ".bin");
    }
    fs::path partial_file(const std::string& id) const {
        return models_dir() / ("ggml-" + id + ".part");
    }

    EngineCommands commands_{app_};
    std::unique_ptr<LoopbackHttpsServer> server_;
};

// Byte-for-byte equality, reported by sizes and the first difference rather
// than by the bytes themselves.
inline ::testing::AssertionResult same_bytes(const std::string& actual,
                                             const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, first difference at byte " << (differ.first - actual.begin());
}

inline core::Json command_error(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

}  // namespace engine_test
