#include "engine/restart_engine.h"

#include "core/log.h"
#include "engine/model_progress.h"
#include "engine/prepare_model.h"

#include <asio/post.hpp>

namespace engine {

namespace {

constexpr const char* kRestartLog = "halvorn::engine";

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
    std::weak_ptr<EngineState> watched = state;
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
    if (!engine->model_id || !engine->device) {
        LOG_INFO(kRestartLog, "kesto process {} has ended ({}) holding no model", ended,
                 seen_text(seen));
        co_return false;
    }
    emit_load_progress(app, 0);
    if (seen == EndSeen::Output && engine->idle_restarts >= kIdleRestartLimit) {
        LOG_WARN(kRestartLog,
                 "kesto process {} has ended again with no request since it was started; it is "
                 "started again when a request comes",
                 ended);
        co_return false;
    }
    if (seen == EndSeen::Output)
        ++engine->idle_restarts;
    std::string model_id = *engine->model_id;
    LOG_WARN(kRestartLog, "kesto process {} has ended ({}); loading model {} again in a new one",
             ended, seen_text(seen), model_id);
    auto load = load_model_again(state, app, *engine, model_id, *engine->device);
    auto loaded = co_await std::move(load);
    if (!loaded) {
        LOG_ERROR(kRestartLog, "kesto could not be started again with model {}: {}", model_id,
                  loaded.error().chain());
        co_return false;
    }
    co_return true;
}

}  // namespace engine
