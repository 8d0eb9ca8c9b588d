/*
 * Takes one live request from samples to an answer. run_request marks it as in flight, runs
 * attempt_request under a deadline and adds up the audio given up on; attempt_request writes a
 * float WAV, lets the request's own build turn it into the file sent, and tries the engine up to
 * twice. A request that ends in time, even in failure, feeds the averages from which
 * request_timeout sets the next limit. The RequestContext carries those averages, the run of
 * time-outs and the dedicated engine from one request to the next.
 */
#include "meet/live/requests.h"

#include "audio/wav_writer.h"
#include "core/log.h"
#include "core/paths.h"
#include "engine/deadline.h"
#include "engine/live_engine.h"
#include "engine/scratch_file.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace meet::live {

namespace {

constexpr const char* kRequestsLog = "halvorn::engine::live";

// One attempt at the engine; its segments are shown as they come.
asio::awaitable<core::Result<void>> send_live_request(RequestContext& ctx, fs::path wav,
                                                      engine::StreamOptions options,
                                                      engine::TranscribeRequest request) {
    options.live = true;
    options.live_session = ctx.session_id;
    // Holds a reference to the session's lines, not to the context, so the status must outlive
    // every call of this callback.
    options.on_live_shown = [&lines = ctx.status.lines](const engine::TranscriptSegment& line) {
        lines.add(line);
    };
    co_return co_await engine::transcribe_live_chunk(
        std::move(options), std::move(request), ctx.dedicated, ctx.app, std::move(wav), &ctx.words);
}

// After an attempt that could not reach the session's dedicated engine: the
// engine started again; true once it is back.
asio::awaitable<bool> restart_dedicated(RequestContext& ctx, const core::AppError& error) {
    // Without a dedicated engine there is nothing to start again here, and any other error is left
    // to the caller's pause and second attempt.
    if (!ctx.dedicated || !engine::client::is_engine_unreachable(error))
        co_return false;
    auto restart = engine::live::restart_dedicated_engine(ctx.app, *ctx.dedicated);
    auto back = co_await std::move(restart);
    if (!back)
        co_return false;
    // Stored in the context, so both the second attempt and all later requests go to the new
    // engine.
    ctx.dedicated = std::move(*back);
    co_return true;
}

// Running average in which zero or less means no value yet, so the first value is taken whole.
// After that a new value weighs 30%: an average of 10 and a value of 20 give 13.
float averaged(float avg, float value) {
    return avg <= 0.0f ? value : 0.7f * avg + 0.3f * value;
}

// The request's bookkeeping when it ended in time: in-flight back to 0, the
// averages per request updated (and a full window's figures), the
// time-out count reset.
void note_answered(RequestContext& ctx, std::chrono::steady_clock::time_point started,
                   const LiveRequest& request) {
    // Also called when the wav or the build failed: what counts is that the request ended within
    // its limit, not that it gave text.
    auto& status = ctx.status;
    status.in_flight_secs.store(0.0f);
    const float elapsed =
        std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
    status.avg_request_secs.store(averaged(status.avg_request_secs.load(), elapsed));
    // A request without audio seconds is left out, as a zero would pull the average down.
    if (request.secs > 0.0)
        status.avg_request_audio_secs.store(
            averaged(status.avg_request_audio_secs.load(), static_cast<float>(request.secs)));
    if (request.full_window) {
        status.avg_full_window_secs.store(
            averaged(status.avg_full_window_secs.load(), static_cast<float>(request.secs)));
        status.avg_full_window_request_secs.store(
            averaged(status.avg_full_window_request_secs.load(), elapsed));
    }
    // Only time-outs in a row count towards a stall, so one request that ends in time starts the
    // count over.
    ctx.consecutive_timeouts = 0;
}

// ... and when it did not.
void note_timed_out(RequestContext& ctx) {
    // The averages stay as they were: a request that never ended has no duration to add, so
    // time-outs do not stretch the next limit.
    ctx.status.in_flight_secs.store(0.0f);
    ++ctx.consecutive_timeouts;
}

// Steps up to the answer; true when the request was transcribed.
asio::awaitable<bool> attempt_request(RequestContext& ctx, LiveRequest& request,
                                      std::chrono::steady_clock::time_point started) {
    engine::ScratchFile float_wav(paths::temp_wav_path());
    if (auto written = write_float_wav(float_wav.path(), request.samples, request.rate); !written) {
        LOG_ERROR(kRequestsLog, "[live] {} was not transcribed: could not write its wav: {}",
                  request.names.brief, written.error().chain());
        note_answered(ctx, started, request);
        co_return false;
    }
    engine::ScratchFile sent_file(paths::temp_wav_path());
    auto build = [&]() { return request.build(float_wav.path(), sent_file.path()); };
    auto built = co_await ctx.app.runtime().run_blocking(std::move(build));
    // Removed whether or not the build worked, as the attempts below only read the built file.
    float_wav.remove();
    if (!built) {
        LOG_ERROR(kRequestsLog, "[live] {} was not transcribed: {}: {}", request.names.brief,
                  request.names.build_failure, built.error().chain());
        note_answered(ctx, started, request);
        co_return false;
    }

    const auto built_at = std::chrono::steady_clock::now();
    // The options keep a pointer, not a copy, so request.pieces must stay in place and unchanged
    // until the last attempt is over.
    if (!request.pieces.empty())
        request.options.pieces = &request.pieces;
    bool transcribed = false;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Read again for each attempt, because on_failure may change the context in between: once
        // it clears the model there, the second attempt goes without it.
        std::optional<fs::path> vad = request.engine_vad ? ctx.engine_vad : std::nullopt;
        const bool sent_vad = vad.has_value();
        // The options are copied into the call, so the second attempt starts from the same ones as
        // the first.
        auto sent = send_live_request(ctx, sent_file.path(), request.options,
                                      live_request(ctx.options, vad));
        auto result = co_await std::move(sent);
        if (result) {
            transcribed = true;
            break;
        }
        // The attempt number is tested last on purpose: the rule then runs after the second
        // failure too and can still update the context, though its answer only matters after the
        // first.
        if (request.on_failure && request.on_failure(ctx, result.error(), sent_vad) && attempt == 1)
            continue;
        if (attempt == 1) {
            LOG_WARN(kRequestsLog, "[live] {} transcription failed, trying it once more: {}",
                     request.names.kind, result.error().chain());
            // A restarted engine is ready at once, so the loop goes on without the pause below.
            auto restart = restart_dedicated(ctx, result.error());
            if (co_await std::move(restart))
                continue;
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        } else {
            LOG_ERROR(kRequestsLog, "[live] {} was not transcribed: {}", request.names.full,
                      result.error().chain());
        }
    }
    sent_file.remove();
    LOG_DEBUG(kRequestsLog, "[live] {} built in {:.3f}s, answered in {:.3f}s", request.names.brief,
              std::chrono::duration<double>(built_at - started).count(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - built_at).count());
    // Reached after two failed attempts as well. The time noted runs from before the wav was
    // written, so it includes the build, a restart and the pause.
    note_answered(ctx, started, request);
    co_return transcribed;
}

}  // namespace

// With a floor of 600s, an average of 50s gives 400s and so the floor, while an average of 100s
// gives 800s.
std::chrono::steady_clock::duration request_timeout(const LiveSessionStatus& status,
                                                    std::chrono::steady_clock::duration floor) {
    const float avg = status.avg_request_secs.load();
    // Written as a negation so that a NaN takes the floor too, as does the zero that stands for no
    // request yet.
    if (!(avg > 0.0f))
        return floor;
    const auto scaled = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(8.0 * static_cast<double>(avg)));
    return std::max(scaled, floor);
}

engine::TranscribeRequest live_request(const LiveMeetingOptions& options,
                                       std::optional<fs::path> vad_model) {
    engine::TranscribeRequest request;
    request.language = options.language;
    request.prompt = options.prompt;
    request.temperature = options.temperature;
    request.vad_model = std::move(vad_model);
    request.max_text_ctx = 0;
    return request;
}

core::Result<void> write_float_wav(const fs::path& path, std::span<const float> samples,
                                   std::uint32_t rate) {
    audio::WavSpec spec{1, rate, 32, true};
    auto writer = ORVEL_TRY(audio::WavWriter::create(path, spec));
    writer.write(samples);
    return writer.finalize();
}

asio::awaitable<bool> run_request(RequestContext& ctx, LiveRequest request) {
    ctx.status.in_flight_speaker.store(request.speaker);
    ctx.status.in_flight_secs.store(static_cast<float>(request.secs));
    const auto started = std::chrono::steady_clock::now();
    // Worked out once, before the work begins, so this request's own duration only affects later
    // limits.
    const auto limit = request_timeout(ctx.status, ctx.min_timeout);
    auto work = attempt_request(ctx, request, started);
    // The limit covers the whole of attempt_request: writing, building, both attempts and whatever
    // lies between them. An empty outcome means the time ran out; a false inside it means the
    // request failed in time.
    auto outcome = co_await engine::with_deadline(std::move(work), limit);
    if (!outcome) {
        note_timed_out(ctx);
        LOG_ERROR(kRequestsLog, "[live] {} was not transcribed: no answer in {}s",
                  request.names.timed_out,
                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    // The empty outcome must be tested first, since only a present one may be dereferenced. Either
    // way the seconds are counted once.
    if (!outcome || !*outcome)
        ctx.given_up_secs += request.secs;
    // A first time-out still gives true and the second in a row false. A request that failed in
    // time gives true, because its count is back at zero.
    co_return ctx.consecutive_timeouts < kStallTimeouts;
}

}  // namespace meet::live
