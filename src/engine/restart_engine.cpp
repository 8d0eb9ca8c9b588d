/*
 * Brings the engine back after its process ended, whether the hook set on the process or a failed
 * request noticed it; both ways meet in restart_engine. The engine lock is held from the pid check
 * through the load, so after a successful restart a second report of the same end finds another
 * pid and starts nothing. The restart count lives in the engine state and is read and changed
 * under that lock.
 */
#include "engine/restart_engine.h"

#include "core/log.h"
#include "engine/model_progress.h"
#include "engine/prepare_model.h"

#include <asio/post.hpp>

#include <string>

namespace engine {

namespace {

constexpr const char* kRestartLog = "halvorn::engine";

void emit_engine_failed(core::App& app, const std::string& error) {
    app.emit(kEngineFailedEvent, core::Json{{"error", error}});
}

const char* seen_text(EndSeen seen) {
    return seen == EndSeen::Output ? "its output ended" : "a request could not reach it";
}

asio::awaitable<void> restart_after_output_end(std::shared_ptr<EngineState> state, core::App& app,
                                               pid_t ended) {
    auto restart = restart_engine(std::move(state), app, ended, EndSeen::Output);
    co_await std::move(restart);
}

}  // namespace

void restart_when_ended(const std::shared_ptr<EngineState>& state, core::App& app,
                        sidecar::Sidecar& process) {
    // Held weakly so that the hook does not keep the engine state alive; once the state is gone,
    // the posted task does nothing.
    std::weak_ptr<EngineState> watched = state;
    // Copied now, because the state may hold another process by the time the hook runs.
    pid_t pid = process.pid();
    process.on_end([watched, &app, pid] {
        // Handed on to the runtime: the hook runs on the reader's thread.
        asio::post(app.runtime().io(), [watched, &app, pid] {
            if (auto held = watched.lock())
                app.runtime().spawn(restart_after_output_end(std::move(held), app, pid));
        });
    });
}

asio::awaitable<bool> restart_engine(std::shared_ptr<EngineState> state, core::App& app,
                                     pid_t ended, EndSeen seen) {
    auto engine = co_await state->lock();
    if (!engine->process || engine->process->pid() != ended)
        co_return engine->process && engine->model_id;  // replaced or stopped meanwhile
    // With no model or device there is nothing to load, so this end uses up no restart and emits
    // no failure event.
    if (!engine->model_id || !engine->device) {
        LOG_INFO(kRestartLog, "kesto process {} has ended ({}) holding no model", ended,
                 seen_text(seen));
        co_return false;
    }
    // Tested before counting: the first three ends find 0, 1 and 2 and go on to a load, the fourth
    // finds 3 and is refused.
    if (engine->restarts >= kRestartLimit) {
        LOG_ERROR(kRestartLog,
                  "kesto process {} has ended ({}) after {} restarts this run; it is not started "
                  "again until the user tries again",
                  ended, seen_text(seen), engine->restarts);
        emit_engine_failed(
            app, "ended again after " + std::to_string(engine->restarts) + " restarts this run");
        co_return false;
    }
    // Counted before the load, so that a failed load uses up a restart as well.
    ++engine->restarts;
    emit_load_progress(app, 0);
    std::string model_id = *engine->model_id;
    LOG_WARN(kRestartLog,
             "kesto process {} has ended ({}); loading model {} again in a new one (restart {} "
             "of {} this run)",
             ended, seen_text(seen), model_id, engine->restarts, kRestartLimit);
    auto load = load_model_again(state, app, *engine, model_id, *engine->device);
    auto loaded = co_await std::move(load);
    if (!loaded) {
        LOG_ERROR(kRestartLog, "kesto could not be started again with model {}: {}", model_id,
                  loaded.error().chain());
        emit_engine_failed(app, loaded.error().chain());
        co_return false;
    }
    co_return true;
}

asio::awaitable<void> allow_restarts_again(std::shared_ptr<EngineState> state) {
    auto engine = co_await state->lock();
    if (engine->restarts > 0)
        LOG_INFO(kRestartLog, "the user tries the engine again: its restarts are counted afresh");
    engine->restarts = 0;
}

}  // namespace engine
