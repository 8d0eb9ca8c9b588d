/*
 * Builds the tray icon, routes chosen menu entries to hooks or application events, and switches
 * the icon between two looks. create_tray stores the shared TrayState on the application handle,
 * and update_tray_recording does nothing until it is there. The recording flag is settled under
 * the mutex on the calling thread; the icon is changed afterwards on the main thread.
 */
#include "desktop/tray.h"

#include "core/log.h"
#include "desktop/tray_quit_check.h"

namespace tray {

namespace {

constexpr const char* kTrayLog = "halvorn::tray";

void wear_look(const TrayState& state, bool recording) {
    const auto& image = recording ? state.images.recording : state.images.idle;
    // Without an image for the wanted look the icon keeps its present one, while tooltip and menu
    // text still change. A failed step does not stop the next.
    if (image) {
        if (auto changed = state.icon->set_image(*image); !changed)
            LOG_WARN(kTrayLog, "tray: could not change the icon: {}", changed.error().message());
    }
    if (auto changed = state.icon->set_tooltip(recording ? kRecordingTooltip : kIdleTooltip);
        !changed) {
        LOG_WARN(kTrayLog, "tray: could not change the tooltip: {}", changed.error().message());
    }
    if (auto changed = state.icon->set_entry_text(
            kMeeting, recording ? kRecordingMeetingText : kIdleMeetingText);
        !changed) {
        LOG_WARN(kTrayLog, "tray: could not relabel the meeting entry: {}",
                 changed.error().message());
    }
    LOG_INFO(kTrayLog, "tray: {}", recording ? "recording a meeting" : "idle");
}

}  // namespace

std::vector<platform::tray::MenuEntry> tray_menu() {
    return {
        {std::string(kOpen), "Open ORVEL"},
        {"", ""},
        {std::string(kDictate), "Start / stop dictation"},
        {std::string(kMeeting), kIdleMeetingText},
        {"", ""},
        {std::string(kQuit), "Quit ORVEL"},
    };
}

platform::tray::TraySpec tray_spec(const TrayImages& images) {
    platform::tray::TraySpec spec;
    spec.id = kTrayId;
    spec.tooltip = kIdleTooltip;
    spec.image_folder = images.folder;
    // The tray starts in the idle look, which matches the initial false of TrayState::recording.
    spec.image = images.idle;
    spec.menu = tray_menu();
    spec.secondary_entry = std::string(kOpen);
    return spec;
}

core::Result<void> create_tray(core::App& app, const TrayImages& images,
                               const platform::tray::TrayFactory& make, TrayHooks hooks) {
    // The callback keeps a reference to app, so app must outlive the icon. If make fails, the
    // function returns here and no TrayState is managed.
    auto icon =
        ORVEL_TRY(make(tray_spec(images), [&app, hooks = std::move(hooks)](std::string_view id) {
            on_tray_menu(app, hooks, id);
        }));
    auto state = std::make_shared<TrayState>();
    state->icon = std::move(icon);
    state->images = images;
    app.manage(std::move(state));
    return core::Ok{};
}

void on_tray_menu(core::App& app, const TrayHooks& hooks, std::string_view id) {
    if (id == kOpen) {
        if (hooks.show_main_window)
            hooks.show_main_window();
    } else if (id == kDictate || id == kMeeting) {
        const std::string_view event = id == kDictate ? "hotkey:dictate" : "hotkey:meeting";
        const core::Json payload =
            id == kDictate ? core::Json{{"kind", "toggle"}} : core::Json::object();
        if (hooks.shortcut)
            hooks.shortcut(event, payload);
        else
            app.emit(event, payload);
    } else if (id == kQuit) {
        // Exit follows only when request_quit found nothing to wait for; on true the front end has
        // been asked instead.
        if (!request_quit(app, TrayAction::Quit))
            app.exit(0);
    }
}

void update_tray_recording(core::App& app, bool recording) {
    auto state = app.state<TrayState>();
    if (!state)
        return;
    {
        std::lock_guard lock(state->mutex);
        if (state->recording == recording)
            return;
        // Set before the icon changes, so a second call with the same value returns above and
        // queues nothing.
        state->recording = recording;
    }
    // The lambda shares ownership of the state and carries its own copy of the flag, so wear_look
    // needs no lock.
    app.run_on_main([state, recording] { wear_look(*state, recording); });
}

}  // namespace tray
