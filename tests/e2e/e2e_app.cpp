// The real application with its real front end, whose model downloads go to
// the loopback host a test names:
//   ORVEL_E2E_MODEL_REPOSITORY  in place of the Whisper model repository
//   ORVEL_E2E_CA_FILE           the certificate that host's TLS is made with
#include "app/entry.h"
#include "app/frontend_assets.h"
#include "engine/model_catalog.h"

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    app::EntryOptions options{app::frontend_assets(), nullptr, nullptr};
    options.prepare = [](core::App& app) {
        const char* repository = std::getenv("ORVEL_E2E_MODEL_REPOSITORY");
        if (!repository)
            return;
        auto hosts = std::make_shared<engine::ModelHosts>(engine::built_in_model_hosts());
        hosts->whisper_repository = repository;
        hosts->ivrit_model_file = std::string(repository) + "/ggml-ivrit-ai-large-v3-turbo.bin";
        if (const char* ca = std::getenv("ORVEL_E2E_CA_FILE"))
            hosts->ca_file = ca;
        app.manage(hosts);
    };
    return app::run(argc, argv, options);
}
