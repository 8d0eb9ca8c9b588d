// The real application with its real front end, whose model downloads go to
// the loopback host a test names:
//   ORVEL_E2E_MODEL_REPOSITORY  in place of the Whisper model repository
//   ORVEL_E2E_CA_FILE           the certificate the test's loopback hosts'
//                               TLS is made with, trusted for the model host
//                               and for the service ORVEL_SERVICE_URL names
#include "app/entry.h"
#include "app/frontend_assets.h"
#include "desktop/https_request.h"
#include "engine/model_catalog.h"

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    app::EntryOptions options{app::frontend_assets(), nullptr, nullptr};
    options.prepare = [](core::App& app) {
        const char* ca = std::getenv("ORVEL_E2E_CA_FILE");
        if (ca)
            app.manage(std::make_shared<desktop::https::Trust>(desktop::https::Trust{ca}));
        const char* repository = std::getenv("ORVEL_E2E_MODEL_REPOSITORY");
        if (!repository)
            return;
        auto hosts = std::make_shared<engine::ModelHosts>(engine::built_in_model_hosts());
        hosts->whisper_repository = repository;
        hosts->ivrit_model_file = std::string(repository) + "/ggml-ivrit-ai-large-v3-turbo.bin";
        if (ca)
            hosts->ca_file = ca;
        app.manage(hosts);
    };
    return app::run(argc, argv, options);
}
