// The model files in the models folder: which are there, and deleting one
// that is not in use.
#pragma once

#include "core/error.h"
#include "engine/engine_state.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A refusal or failure of a deletion that the front end is told as is.
struct ModelFileError {
    std::string code;  // "model_in_use", "io_error" or "model_damaged"
    std::string message;
    std::string to_string() const { return message; }
};

// The ids of the plain files "ggml-{id}.bin" in the folder, sorted by their
// bytes; none when the folder cannot be listed. Partial downloads,
// subfolders and links do not count.
std::vector<std::string> model_ids_in(const std::filesystem::path& folder);

// model_ids_in the models folder; an error only when that folder cannot be
// determined.
core::Result<std::vector<std::string>> list_downloaded_models();

// Deletes "ggml-{id}.bin" from the models folder; success also when it is not
// there. Refuses (ModelFileError "model_in_use") the model the engine has
// loaded, by id or by file, unless a model load holds the engine at that
// moment, and the model the settings name as the active one. Nothing else
// is touched.
core::Result<void> delete_model(EngineState& state, std::string_view model_id);

}  // namespace engine
