/*
 * Starts engine processes for a single model and replaces one that can no longer be reached.
 * spawn_dedicated_engine tries the planned device and then the CPU, each through start_and_load,
 * which kills a process that fails to load. dedicated_ref describes the result for a session, and
 * restart_dedicated_engine later uses that reference to swap a new process into the same slot.
 * Slot locks are held only briefly and never across an await, so the slot is checked again after
 * the slow start.
 */
#include "engine/live_engine.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "core/unicode.h"
#include "engine/client.h"
#include "engine/device_listing.h"
#include "engine/faster_builds.h"
#include "engine/prepare_model.h"
#include "engine/thread_choice.h"

#include <system_error>

namespace engine::live {

namespace {

constexpr const char* kLiveEngineLog = "halvorn::engine::live";

// Takes over the process and kills it through run_blocking, so the coroutine's own thread is not
// held up.
asio::awaitable<void> kill_process(core::App& app, sidecar::Sidecar process) {
    // Named first: g++ 12 copies a lambda made inside a co_await expression
    // bytewise and destroys both copies.
    auto kill = [process = std::move(process)]() mutable { process.kill(); };
    co_await app.runtime().run_blocking(std::move(kill));
}

// A new process with the file loaded; the load's error with the process
// killed, or none when no process could be started.
struct Attempt {
    std::optional<DedicatedEngine> engine;
    std::optional<core::AppError> load_error;
};

// The answer has three forms: an engine when the load worked, only a load error when it failed and
// the process was killed, and neither when no process started. The caller chooses its fallback by
// this difference.
asio::awaitable<Attempt> start_and_load(core::App& app, const std::filesystem::path& file, bool cpu,
                                        std::optional<std::uint32_t> gpu_index) {
    auto spawn = [] { return sidecar::spawn(); };
    auto spawned = co_await app.runtime().run_blocking(std::move(spawn));
    if (!spawned)
        co_return Attempt{};
    sidecar::Sidecar process = std::move(spawned).value();
    std::string base_url = process.base_url();
    core::Result<void> loaded = core::Ok{};
    if (auto client = client::EngineClient::create(base_url); client) {
        loaded =
            co_await client::load_model(*client, core::unicode::path_text(file), cpu, gpu_index);
    } else {
        // A client that cannot be created counts as a failed load, so the process is still killed
        // below and a GPU attempt still falls back to the CPU.
        loaded = std::move(client).error();
    }
    if (loaded)
        co_return Attempt{DedicatedEngine{std::move(process), std::move(base_url), cpu}, {}};
    co_await kill_process(app, std::move(process));
    co_return Attempt{std::nullopt, std::move(loaded).error()};
}

// Whether a locked slot holds the process at `base_url`.
bool holds(const sidecar::SidecarSlot::Guard& held, const std::string& base_url) {
    // The order matters: a poisoned or empty slot is ruled out before the process inside is asked
    // for its address.
    return !held.poisoned() && *held && (*held)->base_url() == base_url;
}

}  // namespace

// The stored text is returned unchecked; matching it to a device is left to resolve_device.
std::string compute_device_setting() {
    auto store = core::settings_store();
    if (!store)
        return "auto";
    auto engine = (*store)->get("engine");
    if (!engine || !engine->is_object())
        return "auto";
    auto device = engine->find("computeDevice");
    if (device == engine->end() || !device->is_string())
        return "auto";
    return device->get<std::string>();
}

asio::awaitable<std::optional<DedicatedEngine>> spawn_dedicated_engine(core::App& app,
                                                                       std::string model_id) {
    auto own_file = paths::model_path(model_id);
    if (!own_file)
        co_return std::nullopt;
    // With an error code, exists does not throw on a file system error; a path that cannot be
    // examined counts as a missing model.
    std::error_code unreadable;
    if (!std::filesystem::exists(*own_file, unreadable) || unreadable)
        co_return std::nullopt;
    auto models_dir = paths::models_dir();
    if (!models_dir)
        co_return std::nullopt;

    std::string choice = compute_device_setting();
    auto list = []() -> std::optional<devices::DeviceList> {
        return devices::device_cache().get();
    };
    auto listed = co_await app.runtime().run_blocking(std::move(list));
    PlacementPlan plan = plan_placement(devices::resolve_device(listed, choice));

    // A plan for the CPU skips this block, so the same CPU load is not tried twice.
    if (!plan.cpu) {
        auto file = model_build_path(*models_dir, model_id, plan.kind, *own_file).first;
        Attempt gpu = co_await start_and_load(app, file, false, plan.gpu_index);
        if (gpu.engine)
            co_return std::move(gpu.engine);
        // No load error means the process itself did not start. Another device would not change
        // that, so the CPU is not tried.
        if (!gpu.load_error)
            co_return std::nullopt;
        LOG_WARN(kLiveEngineLog, "[live] dedicated model GPU load failed, retrying on CPU: {}",
                 gpu.load_error->chain());
    }
    // The path is worked out again because it depends on the device kind: the CPU may use another
    // build of the model than the GPU did.
    auto file = model_build_path(*models_dir, model_id, devices::DeviceKind::Cpu, *own_file).first;
    Attempt cpu = co_await start_and_load(app, file, true, std::nullopt);
    if (cpu.engine)
        co_return std::move(cpu.engine);
    if (cpu.load_error) {
        LOG_WARN(kLiveEngineLog, "[live] dedicated model CPU load failed, using main engine: {}",
                 cpu.load_error->chain());
    }
    co_return std::nullopt;
}

DedicatedEngineRef dedicated_ref(const DedicatedEngine& engine, std::string model_id,
                                 std::shared_ptr<sidecar::SidecarSlot> slot) {
    std::optional<std::uint32_t> threads;
    // Threads matter only for a model on the CPU. On a GPU the count stays none, and
    // transcribe_live_chunk then clears whatever count its request carried.
    if (engine.cpu)
        threads = threads::load_thread_choice();
    return DedicatedEngineRef{engine.base_url, threads, std::move(model_id), std::move(slot)};
}

asio::awaitable<std::optional<DedicatedEngineRef>> restart_dedicated_engine(
    core::App& app, DedicatedEngineRef ended) {
    // The lock is a temporary that ends with this condition, so others can use or empty the slot
    // while the new process starts.
    if (!ended.slot || !holds(ended.slot->lock(), ended.base_url))
        co_return std::nullopt;
    // With a limit of 3, counts 0, 1 and 2 allow restarts 1, 2 and 3; a count of 3 is refused.
    const std::uint32_t spent = ended.restarts->load();
    if (spent >= kDedicatedRestartLimit) {
        LOG_ERROR(kLiveEngineLog,
                  "[live] dedicated engine at {} could not be reached; it was started again {} "
                  "times this session and is not started again",
                  ended.base_url, spent);
        co_return std::nullopt;
    }
    // Counted before the start, so a failed start uses up a restart as well.
    ended.restarts->fetch_add(1);
    LOG_WARN(kLiveEngineLog,
             "[live] dedicated engine at {} could not be reached; starting '{}' again (restart {} "
             "of {} this session)",
             ended.base_url, ended.model_id, spent + 1, kDedicatedRestartLimit);
    auto spawn = spawn_dedicated_engine(app, ended.model_id);
    std::optional<DedicatedEngine> engine = co_await std::move(spawn);
    if (!engine) {
        LOG_ERROR(kLiveEngineLog, "[live] dedicated engine for '{}' could not be started again",
                  ended.model_id);
        co_return std::nullopt;
    }
    DedicatedEngineRef restarted = dedicated_ref(*engine, ended.model_id, ended.slot);
    // dedicated_ref gives its reference a fresh count of zero. Sharing the old counter instead
    // keeps the limit for the whole session; without this line each restart would reset it.
    restarted.restarts = ended.restarts;
    // The process that goes: the old one, or the new one when the session
    // ended meanwhile.
    std::optional<sidecar::Sidecar> leaving;
    {
        // The inner block frees the lock before the kill below is awaited.
        auto held = ended.slot->lock();
        if (holds(held, ended.base_url)) {
            // The new process enters the slot and the old one comes out in one step under the
            // lock, so nobody finds the slot empty in between.
            leaving = std::exchange(*held, std::move(engine->process));
        } else {
            leaving = std::move(engine->process);
        }
    }
    // The old address on the leaving process is the sign that the swap took place. It must be read
    // before the next line moves the process away.
    const bool replaced = leaving && leaving->base_url() == ended.base_url;
    co_await kill_process(app, std::move(*leaving));
    // The new process has just been killed here, so its reference must not be handed out.
    if (!replaced) {
        LOG_INFO(kLiveEngineLog, "[live] the session ended while its engine started again");
        co_return std::nullopt;
    }
    LOG_INFO(kLiveEngineLog, "[live] dedicated engine for '{}' is back at {}", ended.model_id,
             restarted.base_url);
    co_return restarted;
}

}  // namespace engine::live
