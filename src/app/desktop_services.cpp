/*
 * Hands the quit check and the updater closures that look up shared state through the app when
 * they are called, so a state that is absent then gives an empty or negative answer instead of
 * failing. For an installer, the updater's hook stops both engines and returns what happened to
 * them, sometimes with a closure that starts the main engine's preparation on the runtime. The
 * closures hold the app by reference, so it must outlive the services that keep them.
 */
#include "app/desktop_services.h"

#include "api/system_api.h"
#include "capture/capture_state.h"
#include "core/log.h"
#include "desktop/pending_work.h"
#include "desktop/tray_quit_check.h"
#include "desktop/updater.h"
#include "engine/engine_state.h"
#include "engine/live_engine.h"
#include "engine/prepare_model.h"
#include "engine/stop_engine.h"
#include "meet/live/commands.h"
#include "meet/live_meeting_state.h"

#include <memory>
#include <optional>
#include <string>

namespace app {

namespace {

// Takes the state and model name by value because the spawned coroutine outlives the call that
// started it. A failure ends in the log, as nobody waits for the result.
asio::awaitable<void> prepare_engine_again(std::shared_ptr<engine::EngineState> state,
                                           core::App& app, std::string model_id) {
    std::string device = engine::live::compute_device_setting();
    auto prepared = co_await engine::prepare_model(std::move(state), app, std::move(model_id),
                                                   std::move(device));
    if (!prepared)
        LOG_WARN("halvorn::updater", "the engine could not be prepared again: {}",
                 prepared.error().chain());
}

// The main engine (unless busy) and the live meeting's engine; the main one
// is prepared again with the model it held when the installer cannot start.
updater::EngineStop stop_engines_for_installer(core::App& app) {
    updater::EngineStop stop;
    std::optional<std::string> model_id;
    if (auto engine = app.state<engine::EngineState>()) {
        // The name is copied before the stop, and the lock is released at the end of this if, so
        // it is not held here during stop_engine. If the lock is taken, model_id stays empty and
        // no prepare_again is offered.
        if (auto lock = engine->try_lock())
            model_id = (*lock)->model_id;
        auto outcome = engine::sidecar::stop_engine(*engine);
        stop.engine = std::string(engine::sidecar::to_string(outcome));
        // Any other outcome, or an unknown model name, leaves prepare_again unset.
        if (outcome == engine::sidecar::EngineStopOutcome::Killed && model_id) {
            // The closure owns a share of the engine state and its own copy of the name, since it
            // may run after this function has returned.
            stop.prepare_again = [&app, engine, model_id = *model_id] {
                app.runtime().spawn(prepare_engine_again(engine, app, model_id));
            };
        }
    }
    if (auto live = app.state<meet::LiveMeetingState>())
        stop.live =
            std::string(engine::sidecar::to_string(engine::sidecar::stop_slot(*live->engine_slot)));
    return stop;
}

}  // namespace

void register_desktop_services(core::App& app, const platform::ShellContext& context) {
    tray::QuitCheckHooks quit_check;
    quit_check.finishing = [&app] {
        tray::FinishingSummary summary;
        if (auto live = app.state<meet::LiveMeetingState>()) {
            auto finishing = meet::live::finishing_summary(*live);
            summary.pending_secs = finishing.pending_secs;
            summary.eta_secs = finishing.eta_secs;
            summary.sessions = std::move(finishing.sessions);
        }
        return summary;
    };
    quit_check.meeting_recording = [&app] {
        auto capture = app.state<capture::CaptureState>();
        // A missing capture state and a failed query both count as not recording.
        return capture && capture::is_meeting_recording(*capture).value_or(false);
    };
    quit_check.show_main_window = [&app] {
        app.run_on_main([&app] { api::system_api::show_main_window(app); });
    };
    quit_check.pending = [&app] {
        auto pending = app.state<tray::PendingWorkRegistry>();
        return pending ? pending->all() : std::vector<tray::PendingWork>{};
    };
    tray::register_quit_check(app, std::move(quit_check));

    updater::UpdaterHooks hooks;
    hooks.stop_engines = [&app] { return stop_engines_for_installer(app); };
    updater::configure(app, {context.updater_endpoint, context.updater_pubkey, context.version},
                       std::move(hooks));
}

void start_periodic_update_checks(core::App& app) {
    app.runtime().spawn(updater::run_periodic_checks(app));
}

}  // namespace app
