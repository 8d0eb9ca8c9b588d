/*
 * Decides where the application's files live: data, models, exports, scratch audio and bundled
 * tools. Locations come from a user setting where one exists, then from the environment, then from
 * a default under the home folder. Scratch paths all pass through scratch_base() and temp_dir(),
 * which create private folders on the way, whereas most other lookups only compute a path. The
 * file name builders and the functions that recognise those names share constants and must change
 * together.
 */
#include "core/paths.h"

#include "core/settings_store.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "core/uuid.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace paths {

namespace {

// Written by capture_wav_path() and recognised by capture_kind_of().
constexpr std::string_view kCapturePrefix = "capture-";

// A folder of the environment when set to an absolute path, else $HOME joined
// with the usual default.
core::Result<fs::path> xdg_dir(const char* variable, const char* home_default) {
    // A relative or empty value is treated as unset, so the result does not depend on the working
    // directory.
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return fs::path(value);
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        home = g_get_home_dir();
    // Checked again because GLib's answer may also be missing or relative.
    if (!home || home[0] != '/') {
        return core::AppError::format("no home folder to place {} in", variable);
    }
    return fs::path(home) / home_default;
}

// A missing store, object or member, a value that is not a string and a blank string all give
// nullopt, so callers have a single "not set" case to handle.
std::optional<std::string> settings_string(std::string_view object_key, std::string_view member) {
    auto store = core::settings_store();
    if (!store)
        return std::nullopt;
    auto object = (*store)->get(object_key);
    if (!object || !object->is_object())
        return std::nullopt;
    auto it = object->find(member);
    if (it == object->end() || !it->is_string())
        return std::nullopt;
    std::string trimmed = core::unicode::trim(it->get<std::string>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

// The per-user folder that holds the dated scratch folders: on disk, in the
// user's cache folder. Raw meeting audio grows by the hour, so never the
// runtime folder, a RAM tmpfs of about a tenth of the memory.
core::Result<fs::path> scratch_base_path() {
    auto cache = ORVEL_TRY(xdg_dir("XDG_CACHE_HOME", ".cache"));
    return cache / kAppIdentifier;
}

// Whether `path` is a real folder (not a link) that belongs to this user.
bool is_own_folder(const fs::path& path) {
    struct stat st {};
    // lstat looks at the link itself, so a symlink to a folder fails S_ISDIR.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The dated scratch folders directly in `base` ("halvorn_tmp_<date>"), real
// folders of this user only, except `today`.
std::vector<fs::path> dated_scratch_folders(const fs::path& base, const fs::path& today) {
    std::vector<fs::path> folders;
    // The base is checked before it is listed; a link or another user's folder yields an empty
    // list.
    if (!is_own_folder(base))
        return folders;
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    // The error_code forms do not throw: a failed step ends the loop and keeps what was found so
    // far.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("halvorn_tmp_") && core::unicode::is_valid_utf8(name) &&
            it->path().lexically_normal() != today.lexically_normal() && is_own_folder(it->path()))
            folders.push_back(it->path());
    }
    return folders;
}

std::string quoted_for_error(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The user's Documents folder as the desktop reports it, else ~/Documents.
core::Result<fs::path> documents_dir() {
    // GLib returns null when the desktop has no such folder configured.
    if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        documents && documents[0] == '/') {
        return fs::path(documents);
    }
    // Reuses xdg_dir() for its home lookup: $HOME when absolute, else GLib's home folder joined
    // with nothing.
    auto home = ORVEL_TRY(xdg_dir("HOME", ""));
    return home / "Documents";
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An empty path means unknown; tool_dirs() then offers no folders.
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

core::Result<fs::path> app_data_dir() {
    auto base = ORVEL_TRY(xdg_dir("XDG_DATA_HOME", ".local/share"));
    return base / kAppIdentifier;
}

core::Result<fs::path> create_app_data_dir() {
    auto dir = ORVEL_TRY(app_data_dir());
    std::error_code ec;
    // Only the parents are made here. The last folder is left to mkdir below, which gives it mode
    // 0700 from the start.
    fs::create_directories(dir.parent_path(), ec);
    if (ec)
        return core::AppError::from(ec).context("cannot create " + dir.parent_path().string());
    // EEXIST is accepted and the checks below decide whether what is there will do.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return core::AppError::from_errno().context("cannot create " + dir.string());
    }
    struct stat st {};
    // stat follows links, so a data folder that is a symlink to a folder is accepted, unlike in
    // ensure_private_dir().
    if (stat(dir.c_str(), &st) != 0) {
        return core::AppError::from_errno().context("cannot inspect " + dir.string());
    }
    if (!S_ISDIR(st.st_mode))
        return core::AppError::format("{} is not a folder", dir.string());
    // 077 covers the group and other bits: 0755 leaves 055, so the folder is tightened to 0700. A
    // folder owned by someone else keeps its mode.
    if ((st.st_mode & 077) != 0 && st.st_uid == geteuid() && chmod(dir.c_str(), 0700) != 0) {
        return core::AppError::from_errno().context("cannot make " + dir.string() + " private");
    }
    return dir;
}

core::Result<fs::path> local_data_dir() {
    return app_data_dir();
}

core::Result<fs::path> models_dir() {
    // The configured folder is used as written, and its existence is not checked.
    if (auto configured = storage_setting("modelsDir"))
        return fs::path(*configured);
    auto local = ORVEL_TRY(local_data_dir());
    return local / "models";
}

core::Result<void> validate_model_id(std::string_view id) {
    // The id becomes part of a file name, so it is bounded in length and kept to characters that
    // cannot leave the folder. "base.en" passes; "a/b" and "a..b" do not.
    bool ok = !id.empty() && id.size() <= 64 && id.find("..") == std::string_view::npos;
    for (char c : id) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
        ok = ok && allowed;
    }
    if (!ok)
        return core::AppError("invalid model id: " + quoted_for_error(id));
    return core::Ok{};
}

core::Result<fs::path> model_path(std::string_view id) {
    // Checked before the id is joined to a path, so a bad id fails whatever the settings hold.
    ORVEL_TRY_VOID(validate_model_id(id));
    auto dir = ORVEL_TRY(models_dir());
    return dir / ("ggml-" + std::string(id) + ".bin");
}

std::optional<std::string> model_id_from_file_name(std::string_view name) {
    constexpr std::string_view prefix = "ggml-", suffix = ".bin";
    // Prefix and suffix take 9 characters, so "ggml-.bin" has no id and is refused.
    // "ggml-base.en.bin" has 16, leaving the 7 of "base.en". The id is not validated here;
    // model_path() does that.
    if (name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

core::Result<ExportDirs> export_dirs() {
    ExportDirs dirs;
    if (auto configured = storage_setting("exportDir")) {
        dirs.export_dir = *configured;
    } else {
        // Looked up only without a configured folder, so a missing home folder does not matter to
        // a user who chose one.
        auto documents = ORVEL_TRY(documents_dir());
        dirs.export_dir = documents / "Orvel";
    }
    if (auto mirror = storage_setting("mirrorDir"))
        dirs.mirror = fs::path(*mirror);
    return dirs;
}

std::optional<std::string> profile_name() {
    return settings_string("profile", "name");
}

std::optional<std::string> storage_setting(std::string_view key) {
    return settings_string("storage", key);
}

// The fallback also covers a value of the wrong type: the string "true" is not a boolean and gives
// `fallback`.
bool settings_flag(std::string_view object_key, std::string_view member, bool fallback) {
    auto store = core::settings_store();
    if (!store)
        return fallback;
    auto object = (*store)->get(object_key);
    if (!object || !object->is_object())
        return fallback;
    auto it = object->find(member);
    if (it == object->end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

bool keep_meeting_audio() {
    // Audio is kept unless the setting is explicitly false.
    return settings_flag("storage", "keepAudio", true);
}

std::vector<fs::path> tool_dirs() {
    std::vector<fs::path> dirs;
    fs::path exe_dir = executable_dir();
    if (!exe_dir.empty()) {
        dirs.push_back(exe_dir);  // the resource folder is the executable's folder
        dirs.push_back(exe_dir);
    }
    return dirs;
}

// Looks beside the executable first, "bin" before the folder itself, and then along PATH, so a
// bundled tool wins over an installed one.
std::optional<fs::path> find_executable(std::string_view name) {
    std::error_code ec;
    for (const auto& dir : tool_dirs()) {
        for (const fs::path& candidate : {dir / "bin" / name, dir / name}) {
            // symlink_status does not follow links, so a link counts as present whatever it points
            // to. PATH candidates below must instead be executable regular files.
            if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && !ec) {
                return candidate;
            }
        }
    }
    const char* path_env = std::getenv("PATH");
    if (!path_env)
        return std::nullopt;
    std::string_view rest = path_env;
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // Empty PATH entries are skipped and do not stand for the current folder: "/a::/b"
        // searches /a and /b.
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / name;
            if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        // Tested after the folder was tried, so the last entry, which has no colon behind it, is
        // searched too.
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> vad_model_path() {
    std::error_code ec;
    for (const auto& dir : tool_dirs()) {
        for (const fs::path& candidate : {dir / "vad" / "ggml-silero-v5.1.2.bin",
                                          dir / "resources" / "vad" / "ggml-silero-v5.1.2.bin"}) {
            if (fs::is_regular_file(candidate, ec))
                return candidate;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> web_extensions_dir() {
    std::error_code ec;
    for (const auto& dir : tool_dirs()) {
        fs::path candidate = dir / "resources" / "web-extensions";
        if (fs::is_directory(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

namespace {

// base_ok tells temp_dir() whether `base` passed the privacy check or is the unwritable
// placeholder.
struct Scratch {
    fs::path base;
    bool base_ok = false;
};

// The scratch base folder, made when missing, when it is ours and private.
// Otherwise a path that cannot be written, so callers fail with a clear error
// when they write rather than falling back to a folder someone else controls.
Scratch scratch_base() {
    if (auto base = scratch_base_path()) {
        std::error_code ec;
        // The error is not examined: without the parent, ensure_private_dir() fails and the
        // placeholder is returned.
        fs::create_directories(base->parent_path(), ec);
        if (ensure_private_dir(*base))
            return {*base, true};
    }
    return {fs::path("/nonexistent") / kAppIdentifier, false};
}

}  // namespace

core::Result<void> ensure_private_dir(const fs::path& dir) {
    // Creating first and inspecting afterwards leaves no gap between a test for existence and the
    // creation.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return core::AppError::from_errno().context("cannot create " + dir.string());
    }
    struct stat st {};
    // lstat keeps a symlink from passing for the folder it points to.
    if (lstat(dir.c_str(), &st) != 0) {
        return core::AppError::from_errno().context("cannot inspect " + dir.string());
    }
    // Ownership is settled before chmod, so the mode is changed only on a real folder of this
    // user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        return core::AppError::format("{} is not a folder of this user", dir.string());
    }
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        return core::AppError::from_errno().context("cannot make " + dir.string() + " private");
    }
    return core::Ok{};
}

fs::path temp_base_dir() {
    return scratch_base().base;
}

fs::path temp_dir() {
    Scratch scratch = scratch_base();
    // The local date is read on each call, so paths requested after midnight land in a new folder.
    fs::path folder = scratch.base / ("halvorn_tmp_" + core::time_text::local("%Y-%m-%d"));
    if (!scratch.base_ok)
        return folder;
    // If the dated folder cannot be made private, files go directly into the base, which has
    // passed the same check.
    return ensure_private_dir(folder) ? folder : scratch.base;
}

std::vector<fs::path> scratch_folders() {
    // temp_dir() also creates today's folder as a side effect. Today comes first in the result and
    // is excluded from both listings below.
    fs::path today = temp_dir();
    std::vector<fs::path> folders{today};
    for (auto& folder : dated_scratch_folders(temp_base_dir(), today))
        folders.push_back(std::move(folder));
    if (auto legacy = legacy_scratch_base();
        legacy && legacy->lexically_normal() != temp_base_dir().lexically_normal()) {
        for (auto& folder : dated_scratch_folders(*legacy, today))
            folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<fs::path> scratch_files_named(const std::function<bool(std::string_view)>& wanted) {
    std::vector<fs::path> found;
    for (const auto& folder : scratch_folders()) {
        // A fresh error per folder, so one that cannot be read does not hide the files of the
        // others.
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            // is_regular_file follows links, so links are ruled out first. An entry whose type
            // cannot be read is skipped.
            if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec))
                continue;
            if (wanted(it->path().filename().string()))
                found.push_back(it->path());
        }
    }
    return found;
}

std::optional<fs::path> legacy_scratch_base() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    // Only names the folder; dated_scratch_folders() checks that it exists and belongs to this
    // user.
    return fs::path(runtime) / kAppIdentifier;
}

fs::path temp_wav_path() {
    return temp_dir() / (core::uuid_v4() + ".wav");
}

// `kind` must not contain "-", because capture_kind_of() reads up to the first one: "a-b" would
// come back as "a". The file itself is not created.
fs::path capture_wav_path(std::string_view kind) {
    return temp_dir() /
           (std::string(kCapturePrefix) + std::string(kind) + "-" + core::uuid_v4() + ".wav");
}

namespace {
constexpr std::string_view kRecordPrefix = "record-";
constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kRecordLinesSuffix = ".json.lines";
constexpr std::string_view kRecordRoomSuffix = ".json.room";
constexpr std::string_view kRecordLockSuffix = ".json.lock";
}  // namespace

fs::path recording_record_path() {
    return temp_dir() / (std::string(kRecordPrefix) + core::uuid_v4() + std::string(kRecordSuffix));
}

bool is_recording_record_name(std::string_view file_name) {
    // The longer suffixes need their own tests, since a name ending in ".json.lines" does not end
    // in ".json".
    return file_name.starts_with(kRecordPrefix) &&
           (file_name.ends_with(kRecordSuffix) || file_name.ends_with(kRecordLinesSuffix) ||
            file_name.ends_with(kRecordRoomSuffix) || file_name.ends_with(kRecordLockSuffix));
}

std::optional<std::string> capture_kind_of(std::string_view file_name) {
    if (!file_name.starts_with(kCapturePrefix) || !file_name.ends_with(".wav"))
        return std::nullopt;
    std::string_view rest = file_name.substr(kCapturePrefix.size());
    auto dash = rest.find('-');
    // "capture-mic-<uuid>.wav" gives "mic". A dash at 0 means an empty kind, and no dash, as in
    // "capture-x.wav", means there is no id part.
    if (dash == 0 || dash == std::string_view::npos)
        return std::nullopt;
    return std::string(rest.substr(0, dash));
}

}  // namespace paths
