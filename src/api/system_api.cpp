/*
 * Carries out the window, folder, notice and log commands by calling the shell's windows and
 * opener, the path lookup and the settings store. The two small windows share show_popup_window
 * and hide_window and differ only in the label passed in. The folder commands read and write the
 * "storage" settings and both answer through paths_response, so the page sees the folders in force
 * after a change. The two open commands hand their work to the blocking pool and await it there.
 */
#include "api/system_api.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "core/unicode.h"
#include "core/user_notices.h"
#include "platform/locale.h"
#include "platform/opener.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace api::system_api {

namespace {

constexpr const char* kSystemApiLog = "halvorn::api::system_api";
constexpr const char* kMain = "main";

api::CommandError window_error(const core::AppError& error) {
    return api::command_error("window_error", std::string(error.message()));
}

// Changes only the folders that are named in the call. With exportDir " " and modelsDir "/m", the
// first key is erased, the second is stored and mirrorDir stays as it was.
core::CommandResult system_set_paths(core::Call& call) {
    static constexpr std::string_view kKeys[] = {"exportDir", "mirrorDir", "modelsDir"};
    std::optional<std::string> values[3];
    // The arguments are all read before the store is touched, so a bad one changes no setting.
    for (std::size_t i = 0; i < 3; ++i)
        values[i] = call.optional_arg<std::string>(kKeys[i]);

    auto store = core::settings_store();
    if (!store)
        return api::command_error("store_error", std::string(store.error().message()));
    auto saved = core::update_settings_object(**store, "storage", [&](core::Json& storage) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!values[i])
                continue;
            // A blank value removes the key instead of storing an empty path, leaving the folder
            // as if it had not been set.
            if (core::unicode::trim(*values[i]).empty()) {
                storage.erase(std::string(kKeys[i]));
            } else {
                storage[std::string(kKeys[i])] = *values[i];
            }
        }
    });
    if (!saved)
        return api::command_error("store_error", std::string(saved.error().message()));
    // The folders are looked up anew, so an erased key is answered with the folder now used in its
    // place.
    return paths_response();
}

// Opens a folder, or shows a file selected in its folder; answers once the
// desktop has. On the blocking pool: the file manager may be slow to answer.
core::CommandResult open_path(const std::shared_ptr<platform::Opener>& opener,
                              const std::string& path) {
    // With the error code passed in, a failed lookup does not throw; a path that cannot be
    // examined is answered as "not_found", like one that is missing.
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        return api::command_error("not_found", "path does not exist: " + path);
    }
    if (!opener)
        return api::command_error("open_error", "no opener is available");
    auto opened =
        std::filesystem::is_directory(status) ? opener->open_folder(path) : opener->show_item(path);
    if (!opened)
        return api::command_error("open_error", std::string(opened.error().message()));
    return core::Json(nullptr);
}

asio::awaitable<core::CommandResult> system_open_path(core::Call& call) {
    // The opener and the path are taken here, before the switch to the pool, and the closure owns
    // both, so the work there does not touch the call.
    auto open = [opener = call.app().state<platform::Opener>(),
                 path = call.arg<std::string>("path")] { return open_path(opener, path); };
    co_return co_await call.app().runtime().run_blocking(std::move(open));
}

// The folder the user's kept audio is in: the export folder's "Recordings",
// or the data folder's, where audio goes when the export folder cannot take
// it. With both there, the one written last holds what the user was told of.
// On the blocking pool: either may lie on a mount that does not answer.
core::CommandResult open_recordings_folder(const std::shared_ptr<platform::Opener>& opener) {
    std::vector<std::filesystem::path> folders;
    if (auto exports = paths::export_dirs())
        folders.push_back(exports->export_dir / "Recordings");
    if (auto data = paths::app_data_dir())
        folders.push_back(*data / "Recordings");
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newest_time;
    for (const auto& folder : folders) {
        // A folder that is missing or cannot be read is passed over, so one bad candidate does not
        // hide the other.
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            continue;
        auto written = std::filesystem::last_write_time(folder, ec);
        if (ec)
            continue;
        // The time is compared only once a folder has been chosen, as newest_time holds nothing
        // useful before that. On equal times the earlier entry stays, which is the export folder
        // when both are listed.
        if (!newest || written > newest_time) {
            newest = folder;
            newest_time = written;
        }
    }
    if (!newest)
        return api::command_error("not_found", "no recording has been kept yet");
    // a failure names the folder, for the user to open it another way
    const std::string where = core::unicode::path_text(*newest);
    if (!opener)
        return api::command_error("open_error", where + ": no opener is available");
    if (auto opened = opener->open_folder(*newest); !opened)
        return api::command_error("open_error",
                                  where + ": " + std::string(opened.error().message()));
    return core::Json(nullptr);
}

asio::awaitable<core::CommandResult> system_open_recordings(core::Call& call) {
    auto open = [opener = call.app().state<platform::Opener>()] {
        return open_recordings_folder(opener);
    };
    co_return co_await call.app().runtime().run_blocking(std::move(open));
}

// A language without a locale name is answered as an empty string and logged, not as an error.
core::CommandResult system_display_language() {
    std::string language = platform::ui_language();
    std::string name = platform::locale_name_from_posix(language);
    if (name.empty())
        LOG_DEBUG(kSystemApiLog, "no locale name for the interface language {}", language);
    return core::Json(name);
}

}  // namespace

// The monitor's own origin is added, so the place is right on a second screen too. On a 1920 by
// 1080 monitor at x 1920, y 0 with scale 1.5, a 300 by 80 window gets margin 105, x 1920 + 810 =
// 2730 and y 1080 - 185 = 895.
Position popup_position(const platform::Monitor& monitor, const platform::Size& outer) {
    std::int32_t margin = static_cast<std::int32_t>(70.0 * monitor.scale);
    std::int32_t x = monitor.x + (monitor.width - outer.width) / 2;
    std::int32_t y = monitor.y + monitor.height - (margin + outer.height);
    return {x, y};
}

void show_main_window(core::App& app) {
    auto windows = app.state<platform::Windows>();
    if (!windows || !windows->exists(kMain))
        return;
    (void)windows->show(kMain);
    (void)windows->unminimize(kMain);
    (void)windows->focus(kMain);
}

core::CommandResult hide_window(core::App& app, std::string_view label) {
    auto windows = app.state<platform::Windows>();
    if (!windows || !windows->exists(label))
        return core::Json(nullptr);
    if (auto hidden = windows->hide(label); !hidden)
        return window_error(hidden.error());
    return core::Json(nullptr);
}

core::CommandResult show_popup_window(core::App& app, std::string_view label) {
    auto windows = app.state<platform::Windows>();
    if (!windows || !windows->exists(label)) {
        return api::command_error("window_error", std::string(label) + " window not found");
    }
    // The main window's monitor is preferred, so that the popup appears on the screen where the
    // main window is; the popup's own monitor and then the primary one are asked only when the
    // step before gave none.
    std::optional<platform::Monitor> monitor;
    if (windows->exists(kMain))
        monitor = windows->monitor_of(kMain);
    if (!monitor)
        monitor = windows->monitor_of(label);
    if (!monitor)
        monitor = windows->primary_monitor();
    auto size = windows->outer_size(label);
    // Placing is a best effort: without a monitor or a size, or when the move fails, the window is
    // still shown where it is. The move comes before the show so that the window does not appear
    // in its old place and then jump.
    if (monitor && size) {
        auto position = popup_position(*monitor, *size);
        (void)windows->move(label, position.x, position.y);
    }
    if (auto shown = windows->show(label); !shown)
        return window_error(shown.error());
    return core::Json(nullptr);
}

core::CommandResult paths_response() {
    auto exports = paths::export_dirs();
    // Both lookups must succeed before the answer is built, so the page gets all the folders or an
    // error, not a part of them.
    if (!exports)
        return api::internal_error("internal_error", exports.error());
    auto models = paths::models_dir();
    if (!models)
        return api::internal_error("internal_error", models.error());
    core::Json response = core::Json::object();
    response["exportDir"] = core::unicode::path_text(exports->export_dir);
    // The key is present even without a mirror folder, then with null.
    response["mirrorDir"] = exports->mirror ? core::Json(core::unicode::path_text(*exports->mirror))
                                            : core::Json(nullptr);
    response["modelsDir"] = core::unicode::path_text(*models);
    return response;
}

void add_system_commands(core::CommandTable& table) {
    table.add_sync("main_show", [](core::Call& call) -> core::CommandResult {
        show_main_window(call.app());
        return core::Json(nullptr);
    });
    table.add_sync("app_quit", [](core::Call& call) -> core::CommandResult {
        LOG_INFO(kSystemApiLog, "quit confirmed by the user");
        call.app().exit(0);
        return core::Json(nullptr);
    });
    table.add_sync("hud_show",
                   [](core::Call& call) { return show_popup_window(call.app(), "hud"); });
    table.add_sync("hud_hide", [](core::Call& call) { return hide_window(call.app(), "hud"); });
    table.add_sync("meeting_popup_show",
                   [](core::Call& call) { return show_popup_window(call.app(), "meeting-popup"); });
    table.add_sync("meeting_popup_hide",
                   [](core::Call& call) { return hide_window(call.app(), "meeting-popup"); });
    table.add_sync("system_get_paths", [](core::Call&) { return paths_response(); });
    table.add_sync("system_set_paths", system_set_paths);
    table.add_async("system_open_path", system_open_path);
    table.add_async("system_open_recordings", system_open_recordings);
    table.add_sync("system_display_language",
                   [](core::Call&) { return system_display_language(); });
    table.add_sync("app_take_notices", [](core::Call& call) -> core::CommandResult {
        core::Json taken = core::Json::array();
        // Shown once, on the main window's page.
        auto notices = call.app().state<core::UserNotices>();
        // The window is tested before take_notices is called, so a call from "hud" gets an empty
        // array and uses up none of the notices.
        if (notices && call.window() == "main") {
            for (const auto& notice : notices->take_notices())
                taken.push_back(core::notice_json(notice));
        }
        return taken;
    });
    table.add_sync("ui_log", [](core::Call& call) -> core::CommandResult {
        auto msg = call.arg<std::string>("msg");
        // The page decides how long its message is, so it is cut to the limit to keep one call
        // from filling the log.
        LOG_DEBUG(kSystemApiLog, "UI: {}", core::log::cut_to_size(msg, core::log::kPageLineLimit));
        return core::Json(nullptr);
    });
}

}  // namespace api::system_api
