/*
 * Turns a WAV file into cleaned transcript segments with the help of a kesto process. A pass fits
 * the prompt, trims silence and sends the request either straight to a dedicated address or,
 * holding the job gate, to the main engine. The request functions are layered:
 * transcribe_with_busy_wait finds the address and handles one restart, retry_while_busy repeats on
 * busy answers, and transcribe_once makes a single request. The engine lock is taken for short
 * reads of the state and not held during a request, whereas the gate is held for all of it.
 */
#include "engine/final_pass.h"

#include "core/log.h"
#include "engine/deadline.h"
#include "engine/duration_text.h"
#include "engine/kesto_event.h"
#include "engine/prompt_window.h"
#include "engine/restart_engine.h"
#include "engine/silence_trim.h"
#include "engine/wav_duration.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

constexpr const char* kFinalPassLog = "halvorn::engine";
// The pauses run 250 ms, 500 ms, 1 s, 2 s and then stay at 2 s.
constexpr auto kFirstBackOff = std::chrono::milliseconds(250);
constexpr auto kLongestBackOff = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Address and job are taken by value so that they live in the coroutine's own frame:
// transcribe_once hands this coroutine to with_deadline before it has been awaited.
asio::awaitable<core::Result<std::vector<StreamSegment>>> request_segments(std::string base_url,
                                                                           Transcription job,
                                                                           core::App& app) {
    auto client = client::EngineClient::create(std::move(base_url));
    if (!client)
        co_return std::move(client).error();
    co_return co_await client::transcribe(*client, std::move(job.wav), std::move(job.request),
                                          std::move(job.options), app);
}

std::vector<TranscriptSegment> plain_segments(std::vector<StreamSegment> segments) {
    std::vector<TranscriptSegment> out;
    out.reserve(segments.size());
    for (auto& s : segments)
        out.push_back(std::move(s.segment));
    return out;
}

// The clean-up steps of the pass's kind.
std::vector<TranscriptSegment> clean_final(std::vector<TranscriptSegment> segments,
                                           timing::PassKind kind) {
    // A dictation gets only the collapse of repeated segments. The other kinds first have loops
    // inside a line cut, so the collapse already compares shortened lines, and are tidied last.
    bool whole_channel = kind != timing::PassKind::Dictation;
    if (whole_channel) {
        if (std::size_t looped = cut_repetition_loops(segments); looped > 0)
            LOG_INFO(kFinalPassLog, "final pass: cut a repetition loop inside {} line(s)", looped);
    }
    // Counted now because the vector is moved into the next call.
    std::size_t before = segments.size();
    segments = collapse_repeated_segments(std::move(segments));
    if (segments.size() < before) {
        LOG_INFO(kFinalPassLog,
                 "final pass: collapsed a decoder repetition loop ({} repeated segment(s) removed)",
                 before - segments.size());
    }
    if (whole_channel) {
        auto [kept, report] = tidy_lines(std::move(segments));
        report.log("final pass");
        segments = std::move(kept);
    }
    return segments;
}

// Where a request to the main engine goes: its address and process.
struct MainEngineTarget {
    std::string base_url;
    pid_t pid = -1;
};

// Read under the engine lock, with the engine's pinned thread count filled
// into the request when it has none and the model runs on the CPU.
asio::awaitable<core::Result<MainEngineTarget>> main_engine_target(EngineState& state,
                                                                   Transcription& job) {
    // Address and pid are copied out, so the caller can send its request after the lock is gone.
    auto engine = co_await state.lock();
    if (!engine->process)
        co_return core::AppError("no model loaded — call engine_prepare_model first");
    // A thread count already in the request wins; when the model is not running on the CPU alone,
    // the request stays without one.
    if (!job.request.n_threads)
        job.request.n_threads = engine->cpu_only ? engine->n_threads : std::nullopt;
    co_return MainEngineTarget{engine->process->base_url(), engine->process->pid()};
}

}  // namespace

// A 60 second recording gets 5 minutes + 600 seconds = 15 minutes. Negative, infinite and NaN
// lengths count as unknown, which also keeps them out of the conversion to a whole number of clock
// ticks.
Clock::duration request_limit(std::optional<double> audio_seconds) {
    if (!audio_seconds || !std::isfinite(*audio_seconds) || *audio_seconds < 0)
        return std::chrono::hours(1);
    auto audio = std::chrono::duration<double>(*audio_seconds * 10);
    return std::chrono::minutes(5) + std::chrono::duration_cast<Clock::duration>(audio);
}

bool is_busy_error(const core::AppError& error) {
    const auto* engine_error = error.find<client::KestoApiError>();
    return engine_error && engine_error->code == "busy";
}

asio::awaitable<core::Result<std::vector<StreamSegment>>> transcribe_once(std::string base_url,
                                                                          Transcription job,
                                                                          core::App& app) {
    // These are read out first because `job` is moved into the request below.
    bool live = job.options.live;
    auto on_live_shown = job.options.on_live_shown;
    MeetingWordStats* meeting_words = job.meeting_words;
    std::optional<Clock::duration> limit = job.limit;
    core::Result<std::vector<StreamSegment>> result = core::AppError("no answer");
    if (limit) {
        auto request = request_segments(std::move(base_url), std::move(job), app);
        auto answered = co_await with_deadline(std::move(request), *limit);
        // An empty `answered` means the time ran out; an error from the engine itself arrives
        // inside it, as a failed result.
        if (!answered) {
            co_return core::AppError("kesto did not finish the transcription within " +
                                     duration_text(*limit));
        }
        result = std::move(*answered);
    } else {
        result = co_await request_segments(std::move(base_url), std::move(job), app);
    }
    if (!result || !live)
        co_return result;
    clean_live_chunk(*result, meeting_words);
    if (on_live_shown) {
        // Whoever hears the lines may flush them to the disk: that is done
        // on the blocking pool, every line of the burst in order, before the
        // page is told of any.
        const auto& shown = *result;
        // The references to locals hold because this coroutine is suspended until the task has
        // run.
        auto hear = [&on_live_shown, &shown] {
            for (const auto& s : shown)
                on_live_shown(s.segment);
        };
        co_await app.runtime().run_blocking(std::move(hear));
    }
    for (const auto& s : *result)
        emit_segment(app, s.segment);
    co_return result;
}

asio::awaitable<core::Result<std::vector<StreamSegment>>> retry_while_busy(std::string base_url,
                                                                           Transcription job,
                                                                           core::App& app) {
    auto started = Clock::now();
    Clock::duration back_off = kFirstBackOff;
    for (int attempt = 1;; ++attempt) {
        // transcribe_once uses up its job, so each try gets a copy and the original keeps the
        // label and deadline.
        Transcription this_try = job;
        auto result = co_await transcribe_once(base_url, std::move(this_try), app);
        bool busy = !result && is_busy_error(result.error());
        // The deadline is tested before a pause and does not shorten it: a busy answer at 119 s of
        // 120 still waits 2 s and gets one more try at about 121 s.
        if (busy && Clock::now() - started < job.busy_deadline) {
            if (attempt == 1)
                LOG_INFO(kFinalPassLog,
                         "{}: kesto is busy with another transcription, waiting for it", job.label);
            asio::steady_timer pause(co_await asio::this_coro::executor, back_off);
            co_await pause.async_wait(asio::use_awaitable);
            back_off = std::min<Clock::duration>(back_off * 2, kLongestBackOff);
            continue;
        }
        if (busy) {
            LOG_WARN(kFinalPassLog, "{}: kesto was still busy after {}s ({} tries); giving up",
                     job.label, static_cast<long long>(seconds_since(started)), attempt);
        } else if (attempt > 1) {
            LOG_INFO(kFinalPassLog, "{}: went through after waiting {:.1f}s for a busy kesto",
                     job.label, seconds_since(started));
        }
        co_return result;
    }
}

asio::awaitable<core::Result<std::vector<StreamSegment>>> transcribe_with_busy_wait(
    EngineState& state, Transcription job, core::App& app) {
    // Kept for a second request, should the engine have to be started again.
    Transcription again = job;
    auto target = co_await main_engine_target(state, job);
    if (!target)
        co_return std::move(target).error();
    auto result = co_await retry_while_busy(std::move(target->base_url), std::move(job), app);
    // Errors other than an unreachable engine, a final "busy" included, go back to the caller
    // without a restart.
    if (result || !client::is_engine_unreachable(result.error()))
        co_return result;

    LOG_WARN(kFinalPassLog, "{}: kesto could not be reached: {}", again.label,
             result.error().chain());
    // The address was moved out of `target` above, but the pid is still intact and names the
    // process this request was meant for.
    auto restart = restart_engine(state.shared_from_this(), app, target->pid, EndSeen::Request);
    if (!co_await std::move(restart))
        co_return result;
    // `again` was copied before the first lookup filled in a thread count, so this one supplies
    // the restarted engine's count along with its address.
    auto restarted = co_await main_engine_target(state, again);
    // The caller is told of the first request's error, not of this lookup's.
    if (!restarted)
        co_return result;
    LOG_INFO(kFinalPassLog, "{}: sent again to the restarted kesto", again.label);
    co_return co_await retry_while_busy(std::move(restarted->base_url), std::move(again), app);
}

asio::awaitable<core::Result<std::vector<TranscriptSegment>>> final_pass(FinalPassRequest pass,
                                                                         core::App& app,
                                                                         EngineState& state) {
    const timing::PassKind kind = pass.kind;
    std::optional<double> audio = wav_duration_secs(pass.wav);
    timing::PassTiming timing(kind, audio);

    std::shared_ptr<const prompt_tokens::PromptVocabulary> vocabulary;
    {
        // The shared pointer keeps the vocabulary alive after the lock is released, even if the
        // engine state changes meanwhile. The block must end here, since main_engine_target locks
        // the same state later on.
        auto engine = co_await state.lock();
        vocabulary = engine->vocabulary;
    }
    FittedPrompt fitted = fit_prompt_to_window(vocabulary, pass.request.prompt);
    timing.prompt_chars = fitted.chars;
    timing.prompt_tokens = fitted.tokens;

    Transcription job;
    job.request = std::move(pass.request);
    job.request.prompt = std::move(fitted.prompt);
    job.options = std::move(pass.options);
    // The limit follows the untrimmed recording: 10 minutes of audio allow 5 + 100 = 105 minutes,
    // however much silence is cut.
    job.limit = request_limit(audio);

    auto prep_started = Clock::now();
    auto trim_task = [path = pass.wav] { return trim_silence(path); };
    TrimOutcome trim = co_await app.runtime().run_blocking(std::move(trim_task));
    timing.prep = Clock::now() - prep_started;
    // Without a map nothing was trimmed and the original recording is sent. `trim` has to outlive
    // the request, which reads the trimmed file.
    job.wav = trim.map ? trim.trimmed.path() : pass.wav;
    if (trim.map) {
        // Times come back on the recording's timeline, in the progress
        // reports and the segments shown as they arrive as much as in the
        // result.
        job.options.recording_time = [map = trim.map](std::int64_t cs) {
            return map_trimmed_position(*map, cs);
        };
    }

    // The engine time measured from here includes waiting for the gate, the busy pauses and a
    // restart.
    auto engine_started = Clock::now();
    core::Result<std::vector<StreamSegment>> result = core::AppError("no answer");
    // A dedicated engine needs no turn at the gate, and an unreachable one is not restarted: its
    // error is returned.
    if (pass.dedicated_base_url) {
        result =
            co_await retry_while_busy(std::move(*pass.dedicated_base_url), std::move(job), app);
    } else {
        // Declared outside the branches so that the turn lasts through the request, its retries
        // and a possible restart; it is given back before the clean-up.
        EngineJobGuard gate;
        if (kind == timing::PassKind::Dictation) {
            gate = co_await state.job_gate.acquire_for_dictation(app);
        } else {
            gate = co_await state.job_gate.acquire_final();
        }
        result = co_await transcribe_with_busy_wait(state, std::move(job), app);
    }
    timing.engine = Clock::now() - engine_started;
    // Done before the result is looked at, so the trimmed copy is removed after a failed request
    // too.
    trim.trimmed.remove();
    if (!result)
        co_return std::move(result).error();

    std::vector<TranscriptSegment> segments = plain_segments(std::move(result).value());
    segments = clean_final(std::move(segments), kind);
    // Counts the lines left after the clean-up, not those the engine sent.
    timing.segments = segments.size();
    co_return segments;
}

}  // namespace engine
