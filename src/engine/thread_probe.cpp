/*
 * Measures how fast the running engine transcribes with each candidate thread count and applies
 * the winner. probe_threads waits out the delay, writes the audio and hands it to run_candidates,
 * which times one timed_run per count while holding the job gate. A stop at any run discards the
 * times already taken, so choose_threads only sees a full set. The choice is stored first and then
 * set in the engine state, under the engine lock.
 */
#include "engine/thread_probe.h"

#include "core/log.h"
#include "core/paths.h"
#include "engine/client.h"
#include "engine/deadline.h"
#include "engine/duration_text.h"
#include "engine/kesto_event.h"
#include "engine/scratch_file.h"
#include "engine/thread_choice.h"
#include "engine/warmup.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <string>

namespace engine::threads {

namespace {

constexpr const char* kThreadProbeLog = "halvorn::engine";

// Clears the running flag however the probe ends.
class RunningFlag {
  public:
    // Holds a share of the state, so the destructor can still reach the flag when the coroutine is
    // left by an exception or destroyed while suspended. It only clears the flag; setting it is
    // left to whoever starts the probe.
    explicit RunningFlag(std::shared_ptr<EngineState> state) : state_(std::move(state)) {}
    ~RunningFlag() { state_->thread_probe_running.store(false); }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

  private:
    std::shared_ptr<EngineState> state_;
};

// One timed run: a transcription whose only option is the thread count. An
// error event in the answer fails the run like an error answer would: the
// time of a failed transcription says nothing about the thread count.
asio::awaitable<core::Result<void>> timed_run(std::string base_url, std::filesystem::path wav,
                                              std::uint32_t threads) {
    // The arguments are taken by value because an asio awaitable runs only once awaited, and by
    // then references to temporaries could dangle.
    auto client = client::EngineClient::create(std::move(base_url));
    if (!client)
        co_return std::move(client).error();
    TranscribeRequest request;
    request.n_threads = threads;
    std::optional<client::KestoApiError> engine_error;
    // The callback writes to a local of this coroutine, which stays alive while the transcription
    // is awaited. Lines that do not parse are skipped, and a later error event replaces an earlier
    // one.
    std::function<void(const std::string&)> on_line = [&engine_error](const std::string& line) {
        auto event = client::parse_event_or_warn(line);
        if (!event)
            return;
        if (auto* error = std::get_if<client::ErrorEvent>(&*event))
            engine_error = client::KestoApiError::from(error->code, error->message);
    };
    auto sent = co_await client::send_transcription(*client, wav, request, on_line);
    if (!sent)
        co_return std::move(sent).error();
    if (engine_error)
        co_return core::AppError::typed(std::move(*engine_error));
    co_return core::Ok{};
}

// The runs in order; none when the probe stopped before its last run.
asio::awaitable<std::optional<std::vector<Timing>>> run_candidates(
    EngineState& state, const std::filesystem::path& wav,
    const std::vector<std::uint32_t>& candidates, std::chrono::steady_clock::duration run_limit) {
    std::vector<Timing> timings;
    for (std::uint32_t threads : candidates) {
        // Asked again before each run, since a meeting may begin between two of them. The hook may
        // be unset, which counts as no meeting.
        if (state.meeting_recording && state.meeting_recording())
            co_return std::nullopt;
        // Taken anew for each run and released at the end of the iteration, so other jobs can get
        // in between runs.
        EngineJobGuard gate = co_await state.job_gate.acquire_yielding(WaitReason::Setup);
        std::string base_url;
        {
            // Checked after the gate is held, because the engine may have changed during the wait.
            // Only a copy of the URL leaves this block, so the engine lock is not held through the
            // transcription.
            auto engine = co_await state.lock();
            if (!engine->cpu_only || !engine->process)
                co_return std::nullopt;
            base_url = engine->process->base_url();
        }
        // The clock starts once the gate and the lock have been obtained, so time spent waiting
        // for them does not count against a thread count.
        auto started = std::chrono::steady_clock::now();
        // A run holds the job gate: an engine that never answers must not
        // keep it from the final passes for good.
        auto request = timed_run(base_url, wav, threads);
        auto answered = co_await with_deadline(std::move(request), run_limit);
        // Two layers of result: an empty optional means the limit passed, while an error inside it
        // means the run itself failed.
        if (!answered) {
            LOG_INFO(kThreadProbeLog, "thread probe stopped: kesto did not answer within {}",
                     duration_text(run_limit));
            co_return std::nullopt;
        }
        core::Result<void> run = std::move(*answered);
        if (!run) {
            LOG_INFO(kThreadProbeLog, "thread probe stopped: {}", run.error().chain());
            co_return std::nullopt;
        }
        std::chrono::duration<float> elapsed = std::chrono::steady_clock::now() - started;
        timings.emplace_back(threads, elapsed.count());
    }
    co_return timings;
}

}  // namespace

asio::awaitable<void> probe_threads(std::shared_ptr<EngineState> state,
                                    std::vector<std::uint32_t> candidates,
                                    std::chrono::steady_clock::duration delay,
                                    std::chrono::steady_clock::duration run_limit) {
    // Comes before the first suspension, so the flag is cleared on every way out from here on.
    RunningFlag running(state);
    asio::steady_timer pause(co_await asio::this_coro::executor, delay);
    co_await pause.async_wait(asio::use_awaitable);

    std::optional<std::vector<Timing>> timings;
    {
        // The WAV object must outlive all the runs, since each one sends the same file. If writing
        // it fails, timings stays empty and the probe ends as unfinished.
        ScratchFile wav(paths::temp_wav_path());
        if (write_warmup_wav(wav.path()))
            timings = co_await run_candidates(*state, wav.path(), candidates, run_limit);
    }
    std::optional<std::uint32_t> choice;
    // Complete timings may still give no choice: an empty candidate list yields an empty vector,
    // for which choose_threads returns none.
    if (timings)
        choice = choose_threads(*timings);
    if (!choice) {
        LOG_INFO(kThreadProbeLog, "thread probe not finished; it runs again next launch");
        co_return;
    }
    LOG_INFO(kThreadProbeLog, "engine on the CPU: measured n_threads={} ({})", *choice,
             timings_text(*timings));
    // Stored before waiting for the lock and whatever the engine runs on by then, as the
    // measurement belongs to the machine.
    keep_thread_choice(ThreadChoice{machine_fingerprint(hardware_threads()), *choice, *timings});
    auto engine = co_await state->lock();
    // The engine may have left the CPU since the last run, and then the count must not be applied
    // to it.
    if (engine->cpu_only)
        engine->n_threads = *choice;
}

}  // namespace engine::threads
