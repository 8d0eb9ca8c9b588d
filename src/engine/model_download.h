// Downloading a catalogue model into the models folder.
#pragma once

#include "core/app.h"
#include "core/error.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <string>

namespace engine {

// Downloads the catalogue model `model_id` to `final_file`, sending its
// progress as "engine:model-progress" with phase "download". An id that is
// not in the catalogue fails with "{id} is not a model Orvel offers" and
// creates nothing. The file is written beside `final_file` as "ggml-{id}.part"
// (continued by the next download after a failure) and renamed into place
// only when whole. A second download of the same model waits for the first
// and is done when the first put the file in place.
asio::awaitable<core::Result<void>> download_model(core::App& app, std::string model_id,
                                                   std::filesystem::path final_file);

}  // namespace engine
