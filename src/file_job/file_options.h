// What a file transcription is asked to do: the options of the start command,
// the file types it takes, and the title the transcript gets.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace file_job {

struct FileTranscribeOptions {
    std::string path;
    bool keep_audio = false;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<float> temperature;
    std::optional<std::string> model_id;

    // From an object (unknown keys ignored) or from an array in field order.
    static core::Result<FileTranscribeOptions> from_json(const core::Json& value);
};

// Whether the file's extension, in any letter case, is one of the audio
// ("mp3", "wav", "m4a", "aac", "ogg", "opus", "flac", "wma") or video ("mp4",
// "mkv", "mov", "webm", "avi", "m4v") types. No extension, or one that is not
// valid UTF-8, is not accepted.
bool accepted_extension(const std::filesystem::path& path);

// The file name without its last extension, trimmed; else the whole name
// trimmed; else "Recording". A part that is not valid UTF-8 is skipped.
std::string job_title(const std::filesystem::path& path);

}  // namespace file_job
