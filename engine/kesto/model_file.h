// Checking a Whisper model file's layout before whisper reads it: whisper
// trusts the counts, sizes and types it reads, and some malformed files (any
// other ggml file, a cut one) make it abort the whole process.
#pragma once

#include <optional>
#include <string>

namespace kesto {

// What makes `path` unfit for whisper's loader, or nothing when its header,
// mel filters, vocabulary and tensor records are all well-formed and inside
// the file.
std::optional<std::string> whisper_model_problem(const std::string& path);

}  // namespace kesto
