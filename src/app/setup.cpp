/*
 * Brings the application up in one pass, from folders and logging through shared states, library,
 * windows and tray to the visible main window. States are handed over with manage and looked up by
 * type later, so a step that reads one must run after the step that manages it. Steps wrapped in
 * an ORVEL_TRY macro end the set-up with their error; the others let it go on. The window and tray
 * callbacks hold the app by reference, so it must outlive them.
 */
#include "app/setup.h"

#include "api/library_api.h"
#include "api/system_api.h"
#include "app/desktop_services.h"
#include "app/main_window.h"
#include "app/page_lost.h"
#include "app/scratch_settling.h"
#include "app/shared_states.h"
#include "app/start_flags.h"
#include "app/stop_without_page.h"
#include "core/db.h"
#include "core/housekeeping.h"
#include "core/legacy_merge.h"
#include "core/library_file.h"
#include "core/log.h"
#include "core/observability.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/user_notices.h"
#include "desktop/tray.h"
#include "desktop/update_log.h"
#include "engine/device_listing.h"
#include "input/shortcut_route.h"
#include "meet/link_listener.h"
#include "meet/meet_token.h"
#include "platform/crash_dialog.h"
#include "platform/tray/indicator.h"
#include "platform/tray/tray_images.h"
#include "platform/tray/window_icon.h"

#include <filesystem>
#include <thread>

namespace app {

namespace {

platform::WindowSpec small_window(std::string label, std::string page) {
    platform::WindowSpec spec;
    spec.label = std::move(label);
    spec.page = std::move(page);
    spec.width = 420;
    spec.height = 92;
    spec.resizable = false;
    spec.decorated = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.focusable = false;
    spec.in_taskbar = false;
    return spec;
}

core::Result<void> create_app_data_dir() {
    ORVEL_TRY_VOID(paths::create_app_data_dir());
    return core::Ok{};
}

core::Result<void> open_library(core::App& app) {
    auto library = data::init::open_library();
    // The database is managed only once it has opened. A failure gets a prefix naming the step and
    // ends the set-up through the caller.
    if (!library)
        return core::AppError("library init failed: " + library.error().display());
    app.manage(std::make_shared<core::Db>(std::move(library).value()));
    return core::Ok{};
}

// The images live in today's private scratch folder; without them the tray
// has no image.
tray::TrayImages draw_tray_images() {
    auto folder = paths::temp_dir() / "tray";
    // A failed write gives back empty images instead of an error, so the tray is still created and
    // its menu stays the way to the window.
    if (auto written = platform::tray::write_tray_images(folder); !written) {
        LOG_WARN("halvorn::tray", "tray: no image: {}", written.error().message());
        return {};
    }
    return {folder, platform::tray::kAppImage, platform::tray::kRecordingImage};
}

core::Result<void> create_tray(core::App& app) {
    // These hooks run long after this function has returned. They capture only the application, by
    // reference, and nothing local.
    tray::TrayHooks hooks{
        .show_main_window = [&app] { api::system_api::show_main_window(app); },
        .shortcut = [&app](
                        std::string_view event,
                        const core::Json& payload) { hotkeys::send_shortcut(app, event, payload); },
    };
    return tray::create_tray(app, draw_tray_images(), platform::tray::create_indicator,
                             std::move(hooks));
}

// The meeting link's token, created if missing, and its listener; the
// application goes on without the link when either fails.
void start_meet_link(core::App& app) {
    // The token's value is not used here, only its failure is logged; the listener is started in
    // both cases.
    if (auto token = meet::link_token(); !token)
        LOG_WARN("halvorn::meet", "meet-link token setup failed: {}", token.error().chain());
    // The state is dereferenced without a check, so create_shared_states must have managed it
    // before this runs.
    meet::ensure_listener(*app.state<meet::MeetState>(), app);
}

void install_panic_hook() {
    // With no data folder the dialog gets an empty string. Dialog and folder are set before the
    // hook goes in, so the hook finds both when it fires.
    auto folder = paths::app_data_dir();
    core::set_crash_dialog(platform::launch_crash_dialog, folder ? folder->string() : "");
    core::install_terminate_hook();
}

}  // namespace

std::vector<platform::WindowSpec> window_specs(core::App& app) {
    platform::WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.title = "ORVEL";
    main.width = 800;
    main.height = 700;
    main.min_size = platform::Size{360, 90};
    main.centred = true;
    main.on_close_request = [&app] { on_main_window_close(app); };
    std::vector<platform::WindowSpec> specs{
        main, small_window("hud", "index.html?hud=1"),
        small_window("meeting-popup", "index.html?meetingpopup=1")};
    // The label is copied into the callback because spec refers to an element of a local vector,
    // which may have moved or gone by the time a page is lost.
    for (auto& spec : specs)
        spec.on_page_lost = [&app, label = spec.label] { on_page_lost(app, label); };
    return specs;
}

core::Result<void> setup(core::App& app, platform::Shell& shell,
                         const std::vector<std::string>& args) {
    // The folder comes before logging because the log is kept in it. A failure here can therefore
    // only be told by the caller.
    ORVEL_TRY_VOID(create_app_data_dir());
    ORVEL_TRY_VOID(observability::init_logging());

    const std::string& version = shell.context().version;
    LOG_INFO("halvorn", "Halvorn starting (v{})", version);
    update_log::append_update_log("app:launch", "version=" + version);

    paths::migrate_identifier_data();
    // Reading the flags also deletes the show-window marker, so the answer is kept until the end
    // of the set-up; a second call would no longer see it.
    StartFlags flags = check_start(args);

    // Not waited for: the first user of the device list waits for it instead.
    std::thread(engine::devices::enumerate_at_startup).detach();

    // This comes before the next steps because they build on the managed states: the meeting link,
    // for one, dereferences its state at once.
    create_shared_states(app);
    install_shortcut_route(app);
    start_meet_link(app);
    register_desktop_services(app, shell.context());
    // Kept until the page took them: a death before that leaves them to the
    // next start.
    auto data = ORVEL_TRY(paths::app_data_dir());
    app.manage(
        std::make_shared<core::UserNotices>(data / "notices.json", app.runtime().blocking_pool()));
    ORVEL_TRY_VOID(open_library(app));
    // The findings are taken before the cleanup runs, so they describe what was there beforehand.
    // They are settled only at the very end, when the library, windows and tray exist.
    ScratchFindings scratch = find_scratch_findings();
    housekeeping::startup_cleanup();

    platform::tray::set_default_window_icon();
    // The first window that cannot be created ends the set-up, and the later ones are not tried.
    for (const auto& spec : window_specs(app))
        ORVEL_TRY_VOID(shell.create_window(spec));
    ORVEL_TRY_VOID(create_tray(app));

    install_panic_hook();
    start_periodic_update_checks(app);

    // Shown only at the end: a failed set-up shows no window.
    if (flags.main_visible())
        ORVEL_TRY_VOID(shell.show("main"));
    settle_scratch_findings_later(app, std::move(scratch));
    // The exports earlier runs could not write, or were cut off writing.
    if (auto db = app.state<core::Db>())
        app.runtime().spawn(api::library_api::write_missing_exports(app, std::move(db)));
    return core::Ok{};
}

}  // namespace app
