// "updates.log": a small self-trimming story of update checks, installs and
// starts, one line per event. Writing to it never fails for the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace update_log {

inline constexpr std::uintmax_t kCutAbove = 65'536;
inline constexpr std::size_t kKeepAtMost = 32'768;

// Logs "update {tag}: {detail}" and appends the line to updates.log in the
// application data folder. Safe from any thread.
void append_update_log(std::string_view tag, std::string_view detail);

// The same, into a given file (the application's file is found by the above).
void append_to_file(const std::filesystem::path& file, std::string_view tag,
                    std::string_view detail);

}  // namespace update_log
