#pragma once

#include <filesystem>

namespace core {

// Moves a file (or a link) to a free name: a rename, else a copy followed by
// deleting the original. False when neither worked (the original stays).
// The target is never overwritten.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace core
