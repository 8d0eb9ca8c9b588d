/*
 * Lists model ids by the file names in a folder, and deletes a model's file once two checks have
 * passed. A deletion asks the engine first and the saved settings second, and only then works out
 * the path and unlinks the file. Each check answers no when it cannot tell, so a missing settings
 * store does not block a deletion.
 */
#include "engine/model_files.h"

#include "core/paths.h"
#include "core/settings_store.h"
#include "core/unicode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace engine {

namespace {

constexpr const char* kLoadedMessage =
    "This model is loaded in the engine right now. Switch to another model first.";
constexpr const char* kActiveMessage =
    "This is your active model. Set another model as active before deleting it.";

// Equal paths match even when no such file exists. Otherwise the files themselves are compared, so
// a link or another spelling of the path matches too, and an error counts as different.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

// Whether the engine holds the model, by its id or by its file. A model load
// holding the engine lock leaves the question open: then it is not held.
bool loaded_in_engine(EngineState& state, std::string_view model_id) {
    auto engine = state.try_lock();
    if (!engine)
        return false;
    if ((*engine)->model_id == model_id)
        return true;
    // Catches the same file loaded under another id.
    auto file = paths::model_path(model_id);
    return file && (*engine)->loaded_path && same_file(*(*engine)->loaded_path, *file);
}

// A missing store, a missing "engine" object or a "modelId" that is not a string all count as not
// active.
bool active_in_settings(std::string_view model_id) {
    auto store = core::settings_store();
    if (!store)
        return false;
    auto engine = (*store)->get("engine");
    if (!engine || !engine->is_object())
        return false;
    auto active = engine->find("modelId");
    return active != engine->end() && active->is_string() &&
           active->get_ref<const std::string&>() == model_id;
}

}  // namespace

std::vector<std::string> model_ids_in(const std::filesystem::path& folder) {
    std::vector<std::string> ids;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error)
        return ids;
    // A listing that fails midway still returns the ids found so far.
    for (auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        if (error)
            break;
        std::error_code unreadable;
        auto status = entries->symlink_status(unreadable);
        if (unreadable || !std::filesystem::is_regular_file(status))
            continue;
        // File names are plain bytes and need not be UTF-8, so the name is made valid before the
        // id is taken from it.
        std::string name = core::unicode::to_valid_utf8(entries->path().filename().native());
        if (auto id = paths::model_id_from_file_name(name))
            ids.push_back(std::move(*id));
    }
    std::stable_sort(ids.begin(), ids.end());
    return ids;
}

core::Result<std::vector<std::string>> list_downloaded_models() {
    auto folder = ORVEL_TRY(paths::models_dir());
    return model_ids_in(folder);
}

core::Result<void> delete_model(EngineState& state, std::string_view model_id) {
    if (loaded_in_engine(state, model_id))
        return core::AppError::typed(ModelFileError{"model_in_use", kLoadedMessage});
    if (active_in_settings(model_id))
        return core::AppError::typed(ModelFileError{"model_in_use", kActiveMessage});
    auto file = ORVEL_TRY(paths::model_path(model_id));
    std::error_code unreadable;
    auto status = std::filesystem::status(file, unreadable);
    if (unreadable || !std::filesystem::exists(status))
        return core::Ok{};
    // ENOENT means the file went away after the check above, which is the outcome asked for.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        auto error = core::AppError::from_errno();
        return core::AppError::typed(
            ModelFileError{"io_error", "failed to delete model: " + error.display()});
    }
    return core::Ok{};
}

}  // namespace engine
