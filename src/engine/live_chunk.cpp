/*
 * Sends one live audio request by one of two routes and reduces the answer to success or an error.
 * Both routes share one job and its busy deadline; they differ in the thread count and in whether
 * the job gate is held.
 */
#include "engine/live_chunk.h"

#include "engine/engine_state.h"
#include "engine/final_pass.h"

namespace engine {

asio::awaitable<core::Result<void>> transcribe_live_chunk(
    StreamOptions options, TranscribeRequest request, std::optional<DedicatedEngineRef> dedicated,
    core::App& app, std::filesystem::path wav, MeetingWordStats* meeting_words) {
    Transcription job;
    job.wav = std::move(wav);
    job.request = std::move(request);
    job.options = std::move(options);
    job.meeting_words = meeting_words;
    job.busy_deadline = kLiveBusyDeadline;
    // A placeholder, since a result needs a value; both routes overwrite it.
    core::Result<std::vector<StreamSegment>> result = core::AppError("no answer");
    if (dedicated) {
        job.request.n_threads = dedicated->n_threads;
        job.label = "live chunk";
        result = co_await retry_while_busy(std::move(dedicated->base_url), std::move(job), app);
    } else {
        auto state = app.state<EngineState>();
        if (!state)
            co_return core::AppError("engine state unavailable");
        // The gate is held through the busy retries too, so other jobs for the main engine wait
        // that long.
        EngineJobGuard gate = co_await state->job_gate.acquire_yielding(WaitReason::Meeting);
        result = co_await transcribe_with_busy_wait(*state, std::move(job), app);
        gate.release();
    }
    if (!result)
        co_return std::move(result).error();
    co_return core::Ok{};
}

}  // namespace engine
