/*
 * Decides how much buffered audio makes a chunk, whether the chunk is worth sending, and sends it
 * under a deadline. chunk_cut finds the length to take, gate_chunk passes, holds back or drops the
 * audio, and transcribe_chunk sends what passed. The gate's state keeps, per speaker, the audio
 * held back and a loudness reference, so a verdict depends on the chunks before it. The request
 * context carries what outlives one request: the timeouts in a row, the seconds given up and the
 * engine's voice-activity model, which a failed load takes away for the requests that follow.
 */
#include "meet/live_chunks.h"

#include "capture/media.h"
#include "capture/vad.h"
#include "core/log.h"
#include "core/paths.h"
#include "engine/deadline.h"
#include "engine/scratch_file.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine::live {

namespace {

constexpr const char* kTarget = "halvorn::engine::live";
constexpr std::uint32_t kMinSpeechMs = 500;
constexpr float kMinContrastDb = 18.0f;
constexpr float kQuietBelowDb = 15.0f;
constexpr float kReferenceDecayDb = 3.0f;
constexpr std::uint64_t kMinCutMs = 2000;
constexpr std::uint64_t kLongCutMs = 12000;
// In frames of 30 ms this is 12 s, the same length as kLongCutMs; the two must change together.
constexpr std::uint64_t kLongCutFrames = 400;

// Goes by the wording of the error, in any letter case, and needs both phrases; if the engine's
// message changes, the model is no longer disarmed. The unsigned char keeps tolower defined for
// bytes above 127.
bool vad_load_failure(const core::AppError& error) {
    std::string text = error.chain();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("vad model") != std::string::npos &&
           text.find("failed to load") != std::string::npos;
}

// True only when the engine took the chunk. Each way out logs its failure and calls note_answered,
// also when the audio never got as far as the engine.
asio::awaitable<bool> chunk_work(RequestContext& ctx, const LiveChunk& chunk, float secs, double at,
                                 std::chrono::steady_clock::time_point started) {
    const std::uint32_t rate = std::max<std::uint32_t>(chunk.rate, 1);
    StreamOptions options;
    options.channel_speaker = static_cast<std::int32_t>(chunk.speaker);
    options.offset_cs = chunk.start;
    options.check_hallucinations = chunk.weak;
    if (chunk.speaker == 1 && ctx.speakers) {
        // In hundredths of a second, like the chunk's start: 48000 samples at 16 kHz make 300.
        const auto length =
            static_cast<std::int64_t>(static_cast<double>(chunk.samples.size()) / rate * 100.0);
        if (auto who = ctx.speakers(chunk.start, chunk.start + length)) {
            options.channel_speaker = who->speaker;
            options.channel_speaker_name = who->name;
        }
    }

    ScratchFile float_wav(paths::temp_wav_path());
    if (auto written = write_float_wav(float_wav.path(), chunk.samples, rate); !written) {
        LOG_ERROR(kTarget,
                  "[live] a {:.1f}s chunk was not transcribed: could not write its wav: {}", secs,
                  written.error().chain());
        note_answered(ctx, started);
        co_return false;
    }
    ScratchFile normalized(paths::temp_wav_path());
    auto normalize = [&]() {
        return capture::media::normalize(ctx.ffmpeg, float_wav.path(), normalized.path());
    };
    auto done = co_await ctx.app.runtime().run_blocking(std::move(normalize));
    // Removed before the result is looked at, so the larger float file is gone on both paths
    // before the engine is asked.
    float_wav.remove();
    if (!done) {
        LOG_ERROR(kTarget, "[live] a {:.1f}s chunk was not transcribed: could not normalize it: {}",
                  secs, done.error().chain());
        note_answered(ctx, started);
        co_return false;
    }

    bool transcribed = false;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Noted before the send, because a load failure only means something if the model was part
        // of this request.
        const bool sent_vad = ctx.engine_vad.has_value();
        auto sent = send_live_request(ctx, normalized.path(), options,
                                      live_request(ctx.options, ctx.engine_vad));
        auto result = co_await std::move(sent);
        if (result) {
            transcribed = true;
            break;
        }
        if (sent_vad && vad_load_failure(result.error())) {
            LOG_WARN(kTarget,
                     "[live] kesto could not load the VAD model, disarming it for this meeting: {}",
                     result.error().chain());
            // The request is built anew on each attempt, so the second goes out without the model,
            // and so do later chunks with this context. On the first attempt the retry is
            // immediate; on the second, control falls through to the error log.
            ctx.engine_vad.reset();
            if (attempt == 1)
                continue;
        }
        if (attempt == 1) {
            LOG_WARN(kTarget, "[live] chunk transcription failed, trying it once more: {}",
                     result.error().chain());
            // This second counts against the deadline in transcribe_chunk, which covers both
            // attempts.
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        } else {
            LOG_ERROR(kTarget,
                      "[live] a {:.1f}s chunk of channel {} at {:.1f}s was not transcribed: {}",
                      secs, chunk.speaker, at, result.error().chain());
        }
    }
    normalized.remove();
    note_answered(ctx, started);
    co_return transcribed;
}

}  // namespace

std::string_view verdict_name(GateVerdict verdict) {
    switch (verdict) {
        case GateVerdict::Speech:
            return "Speech";
        case GateVerdict::Silence:
            return "Silence";
        case GateVerdict::Borderline:
            return "Borderline";
    }
    return "Silence";
}

// Returns the chunk to send, or none when it was held back or dropped. Audio held back earlier for
// this speaker goes in front of the new samples and brings its own start, so the gate judges both
// together.
std::optional<LiveChunk> gate_chunk(ChunkGateState& state, std::uint32_t speaker,
                                    std::uint32_t rate, std::span<const float> samples,
                                    std::int64_t start_cs) {
    state.rate = rate;
    LiveChunk chunk{{}, start_cs, speaker, rate, false};
    bool had_carry = false;
    if (auto it = state.carried.find(speaker); it != state.carried.end()) {
        chunk.samples = std::move(it->second.samples);
        chunk.start = it->second.start;
        // Erased at once: audio is held back for one round at most, and the merged chunk is then
        // sent or dropped.
        state.carried.erase(it);
        had_carry = true;
    }
    chunk.samples.insert(chunk.samples.end(), samples.begin(), samples.end());

    const auto gate = capture::vad::speech_gate(chunk.samples, rate);
    std::optional<float> reference;
    if (auto it = state.reference.find(speaker); it != state.reference.end())
        reference = it->second;
    GateVerdict verdict = GateVerdict::Speech;
    // Speech is borderline when it is under 500 ms, stands less than 18 dB above the floor, or
    // peaks more than 15 dB below the speaker's reference. With a reference of -10 dBFS, a peak of
    // -26 is borderline and one of -24 is not.
    if (!gate.has_speech) {
        verdict = GateVerdict::Silence;
    } else if (gate.speech_ms < kMinSpeechMs || gate.peak_db - gate.floor_db < kMinContrastDb ||
               (reference && std::isfinite(gate.peak_db) &&
                gate.peak_db < *reference - kQuietBelowDb)) {
        verdict = GateVerdict::Borderline;
    } else if (!reference) {
        // A peak that is not finite would spoil each later comparison, so the reference waits for
        // a real one.
        if (std::isfinite(gate.peak_db))
            reference = gate.peak_db;
    } else {
        // Rises at once and falls by 3 dB at most for each chunk judged as speech: from -10, a
        // peak of -5 gives -5 and a peak of -20 gives -13. Borderline and silent chunks leave it
        // alone, so quiet noise cannot drag it down.
        reference = std::max(gate.peak_db, *reference - kReferenceDecayDb);
    }
    LOG_DEBUG(kTarget,
              "[live] speaker={} gate: verdict={} has_speech={} peak={:.1f} dBFS floor={:.1f} dBFS "
              "speech={} ms ref={:.1f} dBFS",
              speaker, verdict_name(verdict), gate.has_speech, gate.peak_db, gate.floor_db,
              gate.speech_ms, reference ? *reference : -std::numeric_limits<float>::infinity());
    if (reference)
        state.reference[speaker] = *reference;

    switch (verdict) {
        case GateVerdict::Speech:
            return chunk;
        case GateVerdict::Borderline:
            // The first doubtful chunk waits for more context. If it is still doubtful together
            // with the next one, it is sent marked weak, which turns on the hallucination check in
            // chunk_work.
            if (!had_carry) {
                state.carried[speaker] = {std::move(chunk.samples), chunk.start};
                return std::nullopt;
            }
            chunk.weak = true;
            return chunk;
        case GateVerdict::Silence:
            // Counts samples, and includes audio held back from the round before.
            state.silence_dropped += chunk.samples.size();
            return std::nullopt;
    }
    return std::nullopt;
}

// Adds up all speakers at the rate of the latest gate_chunk call: 8000 and 4000 samples at 16 kHz
// are 0.75 s.
float carried_secs(const ChunkGateState& state) {
    std::uint64_t samples = 0;
    for (const auto& [speaker, carried] : state.carried)
        samples += carried.samples.size();
    return static_cast<float>(static_cast<double>(samples) /
                              std::max<std::uint32_t>(state.rate, 1));
}

// None means wait for more audio. Otherwise the result is how many samples to take from the front.
std::optional<std::size_t> chunk_cut(std::span<const float> got, std::uint64_t available,
                                     std::uint64_t chunk, std::uint32_t rate) {
    const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
    // 480 samples at 16 kHz; the floor of 1 keeps the frame from being empty at very low rates.
    const std::size_t frame = std::max<std::size_t>(static_cast<std::size_t>(r) * 30 / 1000, 1);
    const std::size_t n = got.size();
    std::optional<std::size_t> cut;
    // A full chunk with more audio behind it is cut now, at its trailing silence or else at its
    // whole length.
    if (available > chunk && n == chunk) {
        cut = capture::vad::trailing_silence(got, frame).value_or(n);
    } else {
        // A partial chunk waits below 2 s, so 31999 samples at 16 kHz (1999 ms) give none. From 2
        // s it is cut only at a silence, and from 12 s without one it is cut at 12 s, even inside
        // a word.
        const std::uint64_t ms = static_cast<std::uint64_t>(n) * 1000 / r;
        if (ms < kMinCutMs)
            return std::nullopt;
        cut = capture::vad::trailing_silence(got, frame);
        if (!cut && ms >= kLongCutMs)
            cut = std::min(frame * kLongCutFrames, n);
    }
    if (cut)
        cut = std::min(*cut, n);
    return cut;
}

// The result tells whether the engine still answers, not whether this chunk was transcribed: a
// failed chunk gives true as long as the timeouts in a row stay below the limit.
asio::awaitable<bool> transcribe_chunk(RequestContext& ctx, LiveChunk chunk) {
    const double r = std::max<std::uint32_t>(chunk.rate, 1);
    const double total = static_cast<double>(chunk.samples.size()) / r;
    const float secs = static_cast<float>(total);
    const double at = static_cast<double>(chunk.start) / 100.0;
    ctx.status.in_flight_secs.store(secs);
    // Taken before any work, so the time passed on to note_answered includes writing, normalizing
    // and a retry.
    const auto started = std::chrono::steady_clock::now();
    const auto limit = request_timeout(ctx.status, ctx.min_timeout);
    auto work = chunk_work(ctx, chunk, secs, at, started);
    auto outcome = co_await with_deadline(std::move(work), limit);
    if (!outcome) {
        note_timed_out(ctx);
        LOG_ERROR(
            kTarget,
            "[live] a {:.1f}s chunk of channel {} at {:.1f}s was not transcribed: no answer in {}s",
            secs, chunk.speaker, at,
            std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    // Both a timeout and a failure reported by chunk_work count as audio given up.
    if (!outcome || !*outcome)
        ctx.given_up_secs += total;
    co_return ctx.consecutive_timeouts < kStallTimeouts;
}

}  // namespace engine::live
