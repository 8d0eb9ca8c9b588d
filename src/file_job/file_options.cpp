/*
 * Reads the options of a file job from JSON, and decides from the path alone whether the file type
 * is accepted and what title the job gets. The file itself is not opened here.
 */
#include "file_job/file_options.h"

#include "core/ascii.h"
#include "core/json_read.h"
#include "core/unicode.h"
#include "library/records.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace file_job {

namespace {

// Entries are lower case and without the dot, the form accepted_extension compares against.
constexpr std::array<std::string_view, 14> kAcceptedExtensions = {
    "mp3", "wav", "m4a", "aac",  "ogg", "opus", "flac", "wma",  // audio
    "mp4", "mkv", "mov", "webm", "avi", "m4v",                  // video
};

// The trimmed text, or none when it is not valid UTF-8 or nothing is left.
std::optional<std::string> usable(const std::string& text) {
    // Validity is tested before trimming, so trim gets well-formed text only.
    if (!core::unicode::is_valid_utf8(text))
        return std::nullopt;
    std::string trimmed = core::unicode::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

}  // namespace

core::Result<FileTranscribeOptions> FileTranscribeOptions::from_json(const core::Json& value) {
    core::Json object = ORVEL_TRY(library::record_object(
        value, {"path", "keepAudio", "language", "prompt", "temperature", "modelId"}));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(object, "struct FileTranscribeOptions"));
    FileTranscribeOptions opts;
    opts.path = ORVEL_TRY(reader.required<std::string>("path"));
    // An absent keepAudio means false, while the other optional fields stay unset so that later
    // code can tell them from given values.
    opts.keep_audio = ORVEL_TRY(reader.optional<bool>("keepAudio")).value_or(false);
    opts.language = ORVEL_TRY(reader.optional<std::string>("language"));
    opts.prompt = ORVEL_TRY(reader.optional<std::string>("prompt"));
    opts.temperature = ORVEL_TRY(reader.optional<float>("temperature"));
    opts.model_id = ORVEL_TRY(reader.optional<std::string>("modelId"));
    return opts;
}

bool accepted_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().native();
    // Fewer than two characters means no extension or a lone dot. "talk.MP3" gives ".MP3" and then
    // "mp3", while a file named just ".mp3" has no extension in std::filesystem terms and is
    // refused.
    if (extension.size() < 2 || !core::unicode::is_valid_utf8(extension))
        return false;
    std::string lower = core::ascii::to_lower(extension.substr(1));
    return std::find(kAcceptedExtensions.begin(), kAcceptedExtensions.end(), lower) !=
           kAcceptedExtensions.end();
}

std::string job_title(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    // Only the last extension goes: "talk.final.mp3" becomes "talk.final". If the stem is blank,
    // as in " .mp3", the trimmed whole name ".mp3" is used instead.
    if (auto stem = usable(name.stem().native()))
        return *stem;
    if (auto whole = usable(name.native()))
        return *whole;
    // Reached when neither form is usable, for example when the name is not valid UTF-8, so the
    // title is not empty.
    return "Recording";
}

}  // namespace file_job
