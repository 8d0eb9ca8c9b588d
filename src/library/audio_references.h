// The audio files the library's meetings refer to, which nothing that tidies
// folders may delete.
#pragma once

#include "core/error.h"
#include "core/sqlite.h"

#include <filesystem>
#include <vector>

namespace library {

// Every meeting's stored audio path (blank ones left out).
core::Result<std::vector<std::filesystem::path>> meeting_audio_paths(sqlite::Connection& db);

}  // namespace library
