// Downloading a faster build part by part, each part and the joined file
// checked against their SHA-256 digests before the build is put in place.
#pragma once

#include "core/app.h"
#include "core/error.h"
#include "engine/faster_builds.h"

#include <asio/awaitable.hpp>

#include <filesystem>

namespace engine {

// Downloads the build's parts in order into the partial file beside
// `final_file`, continuing where an earlier download stopped, checks each
// part and then the whole file, and only then renames it to `final_file`.
// Sends "engine:model-progress" with phase "download". A build whose digests
// this program was built without is refused before any transfer.
asio::awaitable<core::Result<void>> download_build(core::App& app, ModelBuild build,
                                                   std::filesystem::path final_file);

}  // namespace engine
