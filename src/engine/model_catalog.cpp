/*
 * Turns a model id or a part's file name into a download address. The hosts come from the
 * application's state when it holds a ModelHosts, else from the compiled-in values, and the
 * joining slash is added here.
 */
#include "engine/model_catalog.h"

#include <algorithm>

namespace engine {

namespace {

constexpr std::string_view kIvritModel = "ivrit-ai-large-v3-turbo";

}  // namespace

const ModelHosts& built_in_model_hosts() {
    static const ModelHosts hosts{ORVEL_WHISPER_MODEL_REPOSITORY, ORVEL_IVRIT_MODEL_FILE,
                                  ORVEL_MODEL_RELEASE_ADDRESS, std::nullopt,
                                  std::chrono::seconds(60)};
    return hosts;
}

ModelHosts model_hosts(const core::App& app) {
    if (auto own = app.state<ModelHosts>())
        return *own;
    return built_in_model_hosts();
}

std::optional<std::string> catalogue_url(const ModelHosts& hosts, std::string_view model_id) {
    // Checked first, so that an unknown id is not built into an address.
    if (std::find(kCatalogueModels.begin(), kCatalogueModels.end(), model_id) ==
        kCatalogueModels.end())
        return std::nullopt;
    if (model_id == kIvritModel)
        return hosts.ivrit_model_file;
    // For example "tiny" gives the repository followed by "/ggml-tiny.bin".
    return hosts.whisper_repository + "/ggml-" + std::string(model_id) + ".bin";
}

std::string build_part_url(const ModelHosts& hosts, std::string_view part_file) {
    return hosts.release + "/" + std::string(part_file);
}

}  // namespace engine
