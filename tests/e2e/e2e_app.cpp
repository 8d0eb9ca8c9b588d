// The real application with its real front end, whose model downloads and
// update checks go to the loopback hosts a test names:
//   ORVEL_E2E_MODEL_REPOSITORY  in place of the Whisper model repository
//   ORVEL_E2E_UPDATE_FEED       in place of the update feed's address
//   ORVEL_E2E_UPDATE_PUBKEY     the key the update installers are signed with
//   ORVEL_E2E_CA_FILE           the certificate the test's loopback hosts'
//                               TLS is made with, trusted for the model host,
//                               the update feed and the service
//                               ORVEL_SERVICE_URL names
#include "app/entry.h"
#include "app/frontend_assets.h"
#include "desktop/https_request.h"
#include "engine/model_catalog.h"
#include "platform/shell.h"

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    app::EntryOptions options{app::frontend_assets(), nullptr, nullptr, nullptr};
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
    options.adjust_context = [](platform::ShellContext& context) {
        if (const char* feed = std::getenv("ORVEL_E2E_UPDATE_FEED"))
            context.updater_endpoint = feed;
        if (const char* key = std::getenv("ORVEL_E2E_UPDATE_PUBKEY"))
            context.updater_pubkey = key;
    };
    return app::run(argc, argv, options);
}
