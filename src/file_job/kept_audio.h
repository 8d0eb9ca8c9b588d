// The converted audio of a file job, kept for the user in the export folder's
// "Recordings" under the transcript's name, never replacing a file there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace file_job {

// The copy's path; none (and a warning logged) when the folder or the copy
// could not be made, in which case no partial copy is left.
std::optional<std::filesystem::path> keep_converted_audio(const std::filesystem::path& wav,
                                                          std::string_view title,
                                                          std::string_view created_at);

// Removes a copy whose meeting was never saved.
void drop_kept_audio(const std::filesystem::path& copy);

}  // namespace file_job
