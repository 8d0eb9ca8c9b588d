/*
 * Readies what a live session runs on and sets the power throttling of its engine. Only a missing
 * ffmpeg or an empty tap list makes start_session give up; without a dedicated engine the session
 * uses the main one, and without the in-app voice model it cuts chunks instead of windows. The
 * dedicated process is put into the shared slot, where set_engine_qos later finds it under the
 * same lock.
 */
#include "meet/live/start.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "engine/engine_state.h"
#include "engine/live_engine.h"

namespace meet::live {

namespace {

constexpr const char* kStartLog = "halvorn::engine::live";

// An id that is missing and one of only blanks both become empty, so the caller has one case to
// test.
std::string trimmed(const std::optional<std::string>& text) {
    return text ? core::unicode::trim(*text) : std::string();
}

}  // namespace

// Has three results: a model, an empty value when no directory holds the file, and an error when a
// file was found but did not load. The first file found decides, so a bad one ends the search
// instead of passing on to the next directory.
core::Result<std::optional<std::shared_ptr<const capture::silero::SileroModel>>> load_inapp_model(
    const std::vector<fs::path>& dirs) {
    using Found = std::optional<std::shared_ptr<const capture::silero::SileroModel>>;
    std::error_code ec;
    for (const auto& dir : dirs) {
        for (const fs::path& candidate :
             {dir / "vad" / capture::silero::kModelFileName,
              dir / "resources" / "vad" / capture::silero::kModelFileName}) {
            // With the error code given, a path that cannot be looked at counts as absent instead
            // of throwing.
            if (!fs::exists(candidate, ec))
                continue;
            auto model =
                ORVEL_TRY(capture::silero::load_model(candidate, capture::silero::kModelSha256));
            return Found(std::make_shared<const capture::silero::SileroModel>(std::move(model)));
        }
    }
    return Found();
}

asio::awaitable<std::optional<LiveRuntime>> start_session(
    core::App& app, meet::LiveMeetingOptions options, meet::TapList taps,
    std::shared_ptr<engine::sidecar::SidecarSlot> slot, const meet::LiveSessionControl& control,
    std::uint64_t id, const meet::LiveSessionEnvironment& environment) {
    auto ffmpeg = paths::find_executable("ffmpeg");
    if (!ffmpeg) {
        LOG_WARN(kStartLog, "[live] ffmpeg not found; live meeting transcription disabled");
        co_return std::nullopt;
    }
    if (taps.empty()) {
        LOG_WARN(kStartLog, "[live] session {} has no capture taps; nothing to transcribe", id);
        co_return std::nullopt;
    }
    LiveRuntime runtime;
    runtime.ffmpeg = *ffmpeg;
    runtime.taps = std::move(taps);

    const std::string live = trimmed(options.live_model_id);
    const std::string main = trimmed(options.model_id);
    std::error_code ec;
    // The same model under both ids needs no second engine; the ids are compared after trimming,
    // so stray blanks do not start one.
    if (!live.empty() && live != main) {
        auto path = paths::model_path(live);
        if (path && fs::exists(*path, ec)) {
            auto spawn = engine::live::spawn_dedicated_engine(app, live);
            auto engine = co_await std::move(spawn);
            if (!engine) {
                LOG_INFO(kStartLog, "[live] no dedicated live model; using the main engine");
            } else {
                LOG_INFO(kStartLog, "[live] dedicated live model '{}' ready", live);
                // Made before the process is moved out of the engine below, while the engine is
                // still whole.
                runtime.dedicated = engine::live::dedicated_ref(*engine, live, slot);
                // The lock is held from the kill to the replacement, so no other holder of it sees
                // the slot in between. A process left there is killed first, as the slot has room
                // for one.
                auto held = slot->lock();
                if (*held)
                    (*held)->kill();
                held->emplace(std::move(engine->process));
            }
        }
    }

    runtime.engine_vad = paths::vad_model_path();
    auto model = load_inapp_model(environment.tool_dirs());
    if (!model) {
        LOG_WARN(kStartLog, "[live] the in-app VAD model will not load, using chunks: {}",
                 model.error().chain());
    } else if (*model) {
        // The outer dereference opens the result, the inner one the optional; both were tested
        // above.
        runtime.inapp_model = **model;
    }
    // A stop that is already set does not end the start; it is only logged, and the caller still
    // gets its runtime.
    LOG_INFO(kStartLog,
             "[live] session {} started (dedicated_model={}, kesto_vad={}, stopped_already={})", id,
             runtime.dedicated.has_value(), runtime.engine_vad.has_value(), control.stop.load());
    co_return runtime;
}

asio::awaitable<void> set_engine_qos(bool on, bool dedicated,
                                     std::shared_ptr<engine::sidecar::SidecarSlot> slot,
                                     core::App& app) {
    // The flag picks whose process is changed. An empty slot, a missing engine state or a main
    // engine without a process leaves nothing to do, and none of these is reported.
    if (dedicated) {
        auto held = slot->lock();
        if (*held)
            engine::sidecar::opt_out_of_power_throttling(**held, on);
        co_return;
    }
    auto state = app.state<engine::EngineState>();
    if (!state)
        co_return;
    auto engine = co_await state->lock();
    if (engine->process)
        engine::sidecar::opt_out_of_power_throttling(*engine->process, on);
}

}  // namespace meet::live
