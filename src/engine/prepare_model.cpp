/*
 * Loads a model into the main engine process, working down from the wanted device to the CPU until
 * an attempt succeeds. prepare_model fetches the file and plans the attempts before it takes the
 * engine lock, while load_model_again runs under a lock its caller already holds. Both end in
 * load_planned, which runs load_first_that_works and then passes the outcome to record_load or
 * damaged_file_or. The helpers change the shared LoadedEngine through a reference and take no lock
 * themselves, so they must run while the engine lock is held.
 */
#include "engine/prepare_model.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "engine/client.h"
#include "engine/device_listing.h"
#include "engine/faster_builds.h"
#include "engine/model_download.h"
#include "engine/model_files.h"
#include "engine/model_progress.h"
#include "engine/prompt_tokens.h"
#include "engine/restart_engine.h"
#include "engine/thread_choice.h"
#include "engine/thread_probe.h"
#include "engine/warmup.h"

#include <fmt/format.h>

#include <system_error>

namespace engine {

namespace {

constexpr const char* kPrepareModelLog = "halvorn::engine";

// Compares the paths part by part without touching the disk, so two spellings of one file through
// a link count as different.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A process whose state cannot be read counts as dead, which makes prepare_model replace it.
bool is_alive(sidecar::Sidecar& process) {
    auto exited = process.has_exited();
    return exited.ok() && !*exited;
}

// Whether the living process already holds the model as the attempts would
// load it (also after an earlier fall-back to the CPU).
bool already_loaded(LoadedEngine& engine, const std::string& model_id,
                    const std::vector<LoadAttempt>& attempts) {
    if (!engine.process || engine.model_id != model_id || !engine.loaded_path)
        return false;
    // Path and processor must both match: the same file loaded on the CPU does not satisfy an
    // attempt on the GPU.
    auto holds = [&](const LoadAttempt& attempt) {
        return same_path(*engine.loaded_path, attempt.path) && engine.cpu_only == attempt.cpu;
    };
    if (holds(attempts.front()))
        return true;
    // With the attempts GPU file, then CPU file, an engine that fell back earlier holds the second
    // one. Accepting it here keeps every later preparation from repeating the GPU load that
    // failed.
    return !attempts.front().cpu && attempts.size() > 1 && holds(attempts[1]);
}

// Takes the process out and kills it; the model it held is gone with it.
asio::awaitable<void> drop_process(core::App& app, LoadedEngine& engine) {
    // The exchange leaves the slot empty; a plain move would leave an optional that still claims
    // to hold a process. The slot is therefore already clear while the kill is awaited.
    std::optional<sidecar::Sidecar> process = std::exchange(engine.process, std::nullopt);
    engine.model_id.reset();
    if (process) {
        // Named first: g++ 12 copies a lambda made inside a co_await
        // expression bytewise and destroys both copies.
        auto kill = [process = std::move(process)]() mutable { process->kill(); };
        // The kill goes to the blocking pool so that it does not hold up the thread that runs the
        // coroutines.
        co_await app.runtime().run_blocking(std::move(kill));
    }
}

// A new process in the slot, watched: should it end by itself, the model is
// loaded again in a new one.
asio::awaitable<core::Result<void>> start_process(const std::shared_ptr<EngineState>& state,
                                                  core::App& app, LoadedEngine& engine) {
    auto spawn = [] { return sidecar::spawn(); };
    auto spawned = co_await app.runtime().run_blocking(std::move(spawn));
    if (!spawned) {
        // The typed error is wrapped around the spawn error, so callers can find EngineNotStarted
        // and the log still shows the cause.
        co_return std::move(spawned).error().context(
            core::AppError::typed(EngineNotStarted{"the speech engine could not be started"}));
    }
    engine.process = std::move(spawned).value();
    // The watch is set on the process in its final place in the slot, after the move out of the
    // spawn result.
    restart_when_ended(state, app, *engine.process);
    co_return core::Ok{};
}

asio::awaitable<core::Result<void>> load(const std::string& base_url, const LoadAttempt& attempt,
                                         std::optional<std::uint32_t> gpu_index) {
    auto client = client::EngineClient::create(base_url);
    if (!client)
        co_return std::move(client).error();
    // A CPU attempt drops the GPU index, since the plan still carries the one of the named card
    // when the load falls back.
    co_return co_await client::load_model(*client, core::unicode::path_text(attempt.path),
                                          attempt.cpu, attempt.cpu ? std::nullopt : gpu_index);
}

void log_failed_attempt(LoadedEngine& engine, const LoadAttempt& attempt,
                        const core::AppError& error) {
    // Liveness is read now because the next attempt begins by dropping this process; it tells a
    // refused load from a crash during the load.
    bool alive = engine.process && is_alive(*engine.process);
    std::string message = fmt::format(
        "model load failed ({}, {}, kesto alive={}), trying the next way: {}",
        attempt.cpu ? "CPU" : "GPU", attempt.label.value_or("own file"), alive, error.chain());
    if (engine.process) {
        std::string tail = sidecar::stderr_tail(*engine.process->stderr_tail());
        if (!tail.empty())
            message += "\nkesto stderr:\n" + tail;
    }
    // The text goes in as an argument, not as the format string, because engine output may contain
    // braces.
    LOG_WARN(kPrepareModelLog, "{}", message);
}

// The thread count for a CPU load: the stored choice, else Kesto's default
// while the probe measures one (when the machine has threads to spare).
void decide_threads(const std::shared_ptr<EngineState>& state, core::App& app,
                    LoadedEngine& engine) {
    if (auto stored = threads::load_thread_choice()) {
        // Used as it stands, without starting a new measurement.
        engine.n_threads = *stored;
        LOG_INFO(kPrepareModelLog, "engine on the CPU: n_threads={} (measured on this machine)",
                 *stored);
        return;
    }
    std::uint32_t hardware = threads::hardware_threads();
    auto candidates = threads::probe_candidates(hardware);
    // No candidates means there is nothing to compare, so n_threads stays empty as record_load
    // left it.
    if (candidates.empty()) {
        LOG_INFO(kPrepareModelLog,
                 "engine on the CPU: {} logical cores, keeping whisper's 4 threads", hardware);
        return;
    }
    // The exchange sets the flag and reads its old value in one step, so two loads close together
    // start one probe. The probe is spawned, not awaited: the load finishes without its result,
    // and the probe keeps the state alive through its shared pointer.
    if (!state->thread_probe_running.exchange(true))
        app.runtime().spawn(threads::probe_threads(state, std::move(candidates)));
}

// The model's own file, downloaded first when it is missing.
asio::awaitable<core::Result<std::filesystem::path>> ensure_model_file(
    core::App& app, const std::string& model_id) {
    auto own_file = paths::model_path(model_id);
    if (!own_file)
        co_return std::move(own_file).error();
    // The error code overload keeps a failing status call from throwing. A path that cannot be
    // examined is treated like a missing file and leads to a download.
    std::error_code unreadable;
    auto own_status = std::filesystem::status(*own_file, unreadable);
    if (unreadable || !std::filesystem::exists(own_status)) {
        auto downloaded = co_await download_model(app, model_id, *own_file);
        if (!downloaded)
            co_return std::move(downloaded).error();
    }
    co_return std::move(own_file).value();
}

// The device choice against this machine's devices (listed once per run).
asio::awaitable<PlacementPlan> placement_for(core::App& app, const std::string& device) {
    // The listing may have to wait for its first result, so it is fetched on the blocking pool.
    auto list = []() -> std::optional<devices::DeviceList> {
        return devices::device_cache().get();
    };
    auto listed = co_await app.runtime().run_blocking(std::move(list));
    co_return plan_placement(devices::resolve_device(listed, device));
}

// What a load works from: the model and device asked for, the model's own
// file, the placement and the attempts.
struct LoadRequest {
    std::string model_id;
    std::string device;
    std::filesystem::path own_file;
    PlacementPlan plan;
    // Never empty, and it must outlive the load: load_first_that_works returns a pointer into it.
    std::vector<LoadAttempt> attempts;
};

asio::awaitable<core::Result<LoadRequest>> plan_load(core::App& app, std::string model_id,
                                                     std::string device,
                                                     std::filesystem::path own_file) {
    PlacementPlan plan = co_await placement_for(app, device);
    auto models_dir = paths::models_dir();
    if (!models_dir)
        co_return std::move(models_dir).error();
    std::vector<LoadAttempt> attempts = build_load_attempts(*models_dir, model_id, plan, own_file);
    // The strings and the path are moved only here, after build_load_attempts has read them.
    co_return LoadRequest{std::move(model_id), std::move(device), std::move(own_file), plan,
                          std::move(attempts)};
}

// Tries the attempts in order, each after the first in a fresh process; the
// attempt that loaded, or "CPU model load failed" over the last error.
asio::awaitable<core::Result<const LoadAttempt*>> load_first_that_works(
    const std::shared_ptr<EngineState>& state, core::App& app, LoadedEngine& engine,
    const std::vector<LoadAttempt>& attempts, const PlacementPlan& plan) {
    // A living process is reused for the first attempt, even when it holds another model.
    if (!engine.process) {
        auto started = co_await start_process(state, app, engine);
        if (!started)
            co_return std::move(started).error();
    }
    // Sent once a process exists, so a failed first start reports no progress; later attempts do
    // not send it again.
    emit_load_progress(app, 0);
    std::optional<core::AppError> last_error;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const LoadAttempt& attempt = attempts[i];
        // A failed load may have left the process crashed or half set up, so each further attempt
        // gets a new one. If that one cannot start, its start error is returned in place of the
        // load error before it.
        if (i > 0) {
            co_await drop_process(app, engine);
            auto started = co_await start_process(state, app, engine);
            if (!started)
                co_return std::move(started).error();
        }
        // Read again on each round, because the process may have just been replaced and the old
        // address would then be stale.
        std::string base_url = engine.process->base_url();
        auto result = co_await load(base_url, attempt, plan.gpu_index);
        if (result) {
            // The warm-up runs before the load is reported as done, so its time falls into the
            // preparation and not into the first transcription.
            if (!attempt.cpu && plan.warm_up)
                co_await warm_up_engine(base_url);
            co_return &attempt;
        }
        log_failed_attempt(engine, attempt, result.error());
        last_error = std::move(result).error();
    }
    // The attempt list has at least one entry, so reaching this line means an error was stored.
    // The text names the CPU because the last attempt is always on it.
    co_return std::move(*last_error).context("CPU model load failed");
}

// What was loaded, told to the log and the front end; then the prompt
// vocabulary and, on the CPU, the thread count.
void record_load(const std::shared_ptr<EngineState>& state, core::App& app, LoadedEngine& engine,
                 const LoadRequest& request, const LoadAttempt& loaded) {
    const std::string& model_id = request.model_id;
    const PlacementPlan& plan = request.plan;
    engine.cpu_only = loaded.cpu;
    engine.loaded_path = loaded.path;
    // Starts with the planned name and no fallback; the kind is filled in below, once the
    // processor really used is known.
    EngineDeviceEvent event{"", plan.device_name, false};
    if (loaded.cpu) {
        engine.device_kind = devices::DeviceKind::Cpu;
        // The CPU counts as a fallback only when it was not the choice. The name is cleared then,
        // since it belongs to the card that did not take the model.
        if (!plan.cpu) {
            event.fallback = true;
            event.name.reset();
        }
    } else {
        // Stays empty for automatic placement, where the engine picks the device itself.
        engine.device_kind = plan.kind;
    }
    event.kind = std::string(device_kind_text(engine.device_kind));
    if (loaded.label)
        LOG_INFO(kPrepareModelLog, "model {}: loaded its {} build for this device", model_id,
                 *loaded.label);
    // A named card with index 1 logs "1"; after a fallback, or without a named card, it logs "-".
    std::string index = plan.gpu_index && !event.fallback ? std::to_string(*plan.gpu_index) : "-";
    LOG_INFO(kPrepareModelLog, "engine-device kind={} index={} fallback={}", event.kind, index,
             event.fallback);
    app.emit("engine:device", event.to_json());
    // Set only after a successful load, because already_loaded relies on it to skip the next one.
    engine.model_id = model_id;
    engine.device = request.device;

    // Always from the model's own file: a build shares its vocabulary.
    auto vocabulary = prompt_tokens::load_vocabulary(request.own_file);
    if (vocabulary) {
        LOG_DEBUG(kPrepareModelLog, "prompt token window for {}: {} tokens", model_id,
                  vocabulary->window);
        engine.vocabulary =
            std::make_shared<const prompt_tokens::PromptVocabulary>(std::move(vocabulary).value());
    } else {
        LOG_DEBUG(kPrepareModelLog, "no prompt-token vocabulary for {}: {}", model_id,
                  vocabulary.error().chain());
        // Clears the vocabulary of the model loaded before, which would count tokens wrongly for
        // this one. Its absence does not fail the load.
        engine.vocabulary.reset();
    }
    // Cleared first so that a count from an earlier CPU load does not carry over to a GPU load.
    engine.n_threads.reset();
    if (engine.cpu_only)
        decide_threads(state, app, engine);
    emit_load_progress(app, 100);
    LOG_INFO(kPrepareModelLog, "model {} loaded (cpu_only={})", model_id, engine.cpu_only);
}

// Whether the engine ran and refused the file itself: an engine that could
// not start, or that went away during the load, says nothing of the file.
bool engine_refused_file(const core::AppError& failure) {
    const auto* refused = failure.find<client::LoadRefused>();
    return refused && refused->code == "model_load_failed";
}

// The error of a failed load: the file's damage when the engine refused the
// model's own file and it is not the expected size (the file is then
// removed), else the load's error.
core::AppError damaged_file_or(core::AppError failure, const std::filesystem::path& own_file,
                               std::optional<std::uint64_t> expected_bytes) {
    // Without an expected size there is no proof of damage, so the file is kept. The same holds
    // when the engine crashed or never started.
    if (!expected_bytes || !engine_refused_file(failure))
        return failure;
    std::error_code unreadable;
    std::uintmax_t size = std::filesystem::file_size(own_file, unreadable);
    // A file of the right size is kept even though the engine refused it: the size is the only
    // evidence used here. With 1000 bytes expected, a file of 600 goes on to be removed and one of
    // 1000 stays.
    if (unreadable || size == *expected_bytes)
        return failure;
    std::error_code kept;
    std::filesystem::remove(own_file, kept);
    // If the removal fails, the load's own error is returned, since the message below promises a
    // file that is gone and a new download.
    if (kept) {
        LOG_WARN(kPrepareModelLog,
                 "model file {} is {} bytes, not {}, and could not be removed: {}",
                 core::unicode::path_text(own_file), size, *expected_bytes, kept.message());
        return failure;
    }
    LOG_WARN(kPrepareModelLog,
             "model file {} is {} bytes, not {}: removed after the load failed: {}",
             core::unicode::path_text(own_file), size, *expected_bytes, failure.chain());
    return core::AppError::typed(ModelFileError{
        "model_damaged",
        fmt::format("The model file was damaged ({} of {} bytes) and was removed; it downloads "
                    "again on the next try.",
                    size, *expected_bytes)});
}

// Loads as planned into the engine whose lock the caller holds, and records
// what was loaded.
asio::awaitable<core::Result<void>> load_planned(const std::shared_ptr<EngineState>& state,
                                                 core::App& app, LoadedEngine& engine,
                                                 const LoadRequest& request,
                                                 std::optional<std::uint64_t> expected_bytes) {
    auto loaded =
        co_await load_first_that_works(state, app, engine, request.attempts, request.plan);
    // The failure can come from any attempt, but the size check looks only at the model's own
    // file.
    if (!loaded)
        co_return damaged_file_or(std::move(loaded).error(), request.own_file, expected_bytes);
    record_load(state, app, engine, request, **loaded);
    co_return core::Ok{};
}

}  // namespace

PlacementPlan plan_placement(const devices::DevicePlacement& placement) {
    PlacementPlan plan;
    switch (placement.kind) {
        case devices::DevicePlacement::Kind::Cpu:
            plan.kind = devices::DeviceKind::Cpu;
            plan.cpu = true;
            break;
        // The defaults already say it: no kind, no index and cpu false, so the first attempt is
        // made off the CPU and names no card.
        case devices::DevicePlacement::Kind::Auto:
            break;
        case devices::DevicePlacement::Kind::Device:
            plan.kind = placement.device->kind;
            plan.gpu_index = placement.device->index;
            plan.device_name = placement.device->description;
            // An integrated GPU is used as well, but without the warm-up.
            plan.warm_up = placement.device->kind == devices::DeviceKind::Gpu;
            break;
    }
    return plan;
}

std::vector<LoadAttempt> build_load_attempts(const std::filesystem::path& models_dir,
                                             const std::string& model_id, const PlacementPlan& plan,
                                             const std::filesystem::path& own_file) {
    // Pairs the file with the processor; the label is set only when the file belongs to a faster
    // build, and the check below depends on that.
    auto attempt_for = [&](std::optional<devices::DeviceKind> kind, bool cpu) {
        auto [path, build] = model_build_path(models_dir, model_id, kind, own_file);
        std::optional<std::string> label;
        if (build)
            label = std::string(build->id);
        return LoadAttempt{path, label, cpu};
    };
    // A GPU choice with builds for both kinds gives three attempts: GPU build, CPU build, own file
    // on the CPU. Without a CPU build it gives two. A CPU choice gives one, or two when a CPU
    // build exists.
    std::vector<LoadAttempt> attempts{attempt_for(plan.kind, plan.cpu)};
    if (!plan.cpu)
        attempts.push_back(attempt_for(devices::DeviceKind::Cpu, true));
    // Looks at the last attempt, which is the first one too when the CPU was chosen. A build's
    // file may be the thing that fails, so the model's own file remains as the last resort.
    if (attempts.back().label)
        attempts.push_back(LoadAttempt{own_file, std::nullopt, true});
    return attempts;
}

asio::awaitable<core::Result<void>> prepare_model(std::shared_ptr<EngineState> state,
                                                  core::App& app, std::string model_id,
                                                  std::string device,
                                                  std::optional<std::uint64_t> expected_bytes) {
    // Done before the lock is taken, so a long download does not block those who need the engine
    // meanwhile.
    auto own_file = co_await ensure_model_file(app, model_id);
    if (!own_file)
        co_return std::move(own_file).error();
    auto request = co_await plan_load(app, model_id, device, std::move(own_file).value());
    if (!request)
        co_return std::move(request).error();

    // Held until the coroutine ends, over the check, the load and the recording, so nobody sees a
    // half-changed engine.
    auto engine = co_await state->lock();
    if (engine->process && !is_alive(*engine->process)) {
        // A crashed engine holds no model any more, whatever was loaded.
        LOG_INFO(kPrepareModelLog, "kesto process has ended; starting a new one");
        co_await drop_process(app, *engine);
    }
    if (already_loaded(*engine, model_id, request->attempts)) {
        // Only the remembered choice changes, as a different choice can lead to the same file and
        // processor. No event is sent.
        engine->device = device;
        co_return core::Ok{};
    }
    auto loaded = load_planned(state, app, *engine, *request, expected_bytes);
    co_return co_await std::move(loaded);
}

asio::awaitable<core::Result<void>> load_model_again(std::shared_ptr<EngineState> state,
                                                     core::App& app, LoadedEngine& engine,
                                                     std::string model_id, std::string device) {
    // Comes before the checks, so when one of them fails the slot is left without a process and
    // not with the old one.
    co_await drop_process(app, engine);
    auto own_file = paths::model_path(model_id);
    if (!own_file)
        co_return std::move(own_file).error();
    std::error_code unreadable;
    if (!std::filesystem::exists(*own_file, unreadable)) {
        co_return core::AppError("the model file " + core::unicode::path_text(*own_file) +
                                 " is not there any more");
    }
    auto request = co_await plan_load(app, model_id, device, std::move(own_file).value());
    if (!request)
        co_return std::move(request).error();
    // Without an expected size, damaged_file_or returns the load's error as it is and never
    // removes the file.
    co_return co_await load_planned(state, app, engine, *request, std::nullopt);
}

}  // namespace engine
