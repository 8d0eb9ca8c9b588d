// Every file and folder the application uses is found here: the per-user
// data folders, models, exports, the executables and voice-activity model
// shipped beside the program, and today's private scratch folder.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paths {

namespace fs = std::filesystem;

// The identifier that names the per-user folders.
inline constexpr std::string_view kAppIdentifier = "com.orvel.app";

struct ExportDirs {
    fs::path export_dir;
    std::optional<fs::path> mirror;
};

// $XDG_DATA_HOME/com.orvel.app: settings, database, logs, update log. Not created here.
core::Result<fs::path> app_data_dir();
// Creates the app data folder when missing, 0700, and takes other users'
// access away from an existing one (a linked folder is followed).
core::Result<fs::path> create_app_data_dir();
// The local data folder; the same folder as app_data_dir on Linux.
core::Result<fs::path> local_data_dir();
// storage.modelsDir when set, else the local data folder's "models".
core::Result<fs::path> models_dir();
// The models folder joined with "ggml-" + id + ".bin", for a valid id only.
core::Result<fs::path> model_path(std::string_view model_id);
// The id checks of model_path alone.
core::Result<void> validate_model_id(std::string_view model_id);
// The id inside "ggml-" + id + ".bin"; none for any other name.
std::optional<std::string> model_id_from_file_name(std::string_view file_name);
// export: storage.exportDir or Documents/Orvel; mirror: storage.mirrorDir or none.
core::Result<ExportDirs> export_dirs();
// profile.name when set.
std::optional<std::string> profile_name();
// Folders searched for what ships beside the program: the resource folder,
// then the folder of the running executable (0 to 2 entries).
std::vector<fs::path> tool_dirs();
// An executable shipped beside the program (its "bin" subfolder first), else
// found on PATH.
std::optional<fs::path> find_executable(std::string_view name);
// The voice-activity model shipped beside the program.
std::optional<fs::path> vad_model_path();
// The folder of the modules shipped for the pages' web process.
std::optional<fs::path> web_extensions_dir();
// Makes `dir` if missing (0700) and checks that it is a real folder of ours
// that nobody else can enter; a folder of ours with looser modes is tightened.
core::Result<void> ensure_private_dir(const fs::path& dir);
// The per-user folder that holds the dated scratch folders (the private
// stand-in for the system's temporary folder): $XDG_CACHE_HOME/com.orvel.app.
fs::path temp_base_dir();
// Today's private scratch folder (per user, 0700, owner-checked, created on
// demand); never fails, never a shared temporary folder.
fs::path temp_dir();
// Today's scratch folder first, then those of other days still in the base
// folder ("halvorn_tmp_<date>"), then those an earlier version kept in the
// runtime folder (see legacy_scratch_base).
std::vector<fs::path> scratch_folders();
// The regular files (never a link) of the scratch folders whose names
// `wanted` accepts.
std::vector<fs::path> scratch_files_named(const std::function<bool(std::string_view)>& wanted);
// Where an earlier version kept its scratch folders: $XDG_RUNTIME_DIR/
// com.orvel.app, which also holds the single-instance socket and lock. Only
// its "halvorn_tmp_<date>" folders are scratch.
std::optional<fs::path> legacy_scratch_base();
// A fresh, unused WAV path in today's scratch folder (the file is not created).
fs::path temp_wav_path();
// The same for the raw recording of a capture, named
// "capture-<kind>-<uuid>.wav" so that one a crash left behind is told from
// the files derived from it.
fs::path capture_wav_path(std::string_view kind);
// The kind of a raw capture recording's file name; none for other names.
std::optional<std::string> capture_kind_of(std::string_view file_name);
// A fresh path in today's scratch folder for a recording's record, and
// whether a scratch file name is such a record, its lines file, the room
// set aside for it or its lock file.
fs::path recording_record_path();
bool is_recording_record_name(std::string_view file_name);
// One trimmed, non-empty string of the settings object storage.
std::optional<std::string> storage_setting(std::string_view key);
// A true/false setting `object_key`.`member`; `fallback` when it is unset or
// not a boolean.
bool settings_flag(std::string_view object_key, std::string_view member, bool fallback);
// storage.keepAudio: whether a meeting's audio is kept (true when unset).
bool keep_meeting_audio();

}  // namespace paths
