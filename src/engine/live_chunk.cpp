#include "engine/live_chunk.h"

#include "engine/engine_state.h"
#include "engine/final_pass.h"

namespace engine {

asio::awaitable<core::Result<void>> transcribe_live_chunk(
    StreamOptions options, TranscribeRequest request, std::optional<DedicatedEngineRef> dedicated,
    core::App& app, std::filesystem::path wav, MeetingWordStats* meeting_words) {
    core::Result<std::vector<StreamSegment>> result = core::AppError("no answer");
    if (dedicated) {
        request.n_threads = dedicated->n_threads;
        result = co_await retry_while_busy(
            std::move(dedicated->base_url), std::move(wav), std::move(request), std::move(options),
            app, kLiveBusyDeadline, std::nullopt, meeting_words, "live chunk");
    } else {
        auto state = app.state<EngineState>();
        if (!state)
            co_return core::AppError("engine state unavailable");
        EngineJobGuard gate = co_await state->job_gate.acquire_yielding(WaitReason::Meeting);
        result = co_await transcribe_with_busy_wait(*state, std::move(request), std::move(wav),
                                                    std::move(options), app, kLiveBusyDeadline,
                                                    std::nullopt, meeting_words);
        gate.release();
    }
    if (!result)
        co_return std::move(result).error();
    co_return core::Ok{};
}

}  // namespace engine
