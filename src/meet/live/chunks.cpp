/*
 * Turns a speaker's raw samples into requests for the engine. chunk_cut picks how many of the
 * samples read make up a chunk, gate_chunk judges that chunk and may hold it back, and
 * transcribe_chunk builds a request from what passed and runs it. ChunkGateState links successive
 * gate calls: per speaker it keeps the audio carried over and a loudness reference, so a speaker's
 * chunks have to be gated in time order. publish_carried copies the held seconds into the status,
 * where the finish estimate reads them.
 */
#include "meet/live/chunks.h"

#include "capture/media.h"
#include "capture/vad.h"
#include "core/ascii.h"
#include "core/log.h"
#include "meet/live/quiet_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace meet::live {

namespace {

constexpr const char* kChunksLog = "halvorn::engine::live";
constexpr std::uint32_t kMinSpeechMs = 500;
// The least distance between peak and noise floor for clear speech: a peak of -20 dBFS over a
// floor of -35 dBFS gives 15 dB, so that chunk is only borderline.
constexpr float kMinContrastDb = 18.0f;
constexpr std::uint64_t kMinCutMs = 2000;
constexpr std::uint64_t kLongCutMs = 12000;
// Counted in the 30 ms frames of chunk_cut: 400 of them are the 12 s of kLongCutMs, so the two
// have to change together.
constexpr std::uint64_t kLongCutFrames = 400;

// Recognises the failure by its text alone: both phrases must occur somewhere in the lowercased
// error chain, in either order. A change in the engine's wording would turn this into an ordinary
// failure.
bool vad_load_failure(const core::AppError& error) {
    std::string text = core::ascii::to_lower(error.chain());
    return text.find("vad model") != std::string::npos &&
           text.find("failed to load") != std::string::npos;
}

// The rule of a chunk's failed attempt: when kesto could not load the VAD
// model it carried, the model is disarmed for the meeting and the chunk goes
// again at once.
bool disarm_refused_vad(RequestContext& ctx, const core::AppError& error, bool sent_vad) {
    // A request that went without the model cannot have failed on it, so its failure is left to
    // the ordinary handling.
    if (!sent_vad || !vad_load_failure(error))
        return false;
    LOG_WARN(kChunksLog,
             "[live] kesto could not load the VAD model, disarming it for this meeting: {}",
             error.chain());
    // The context is shared by the session's requests, so the reset holds for the later chunks as
    // well as for this one.
    ctx.engine_vad.reset();
    return true;
}

// The chunk as a request: normalised by ffmpeg, its lines placed at its start,
// the engine's VAD model with it while that is armed.
LiveRequest chunk_request(const RequestContext& ctx, LiveChunk chunk) {
    const std::uint32_t rate = std::max<std::uint32_t>(chunk.rate, 1);
    const double total = static_cast<double>(chunk.samples.size()) / rate;
    const float secs = static_cast<float>(total);
    const double at = static_cast<double>(chunk.start) / 100.0;

    LiveRequest request;
    const std::string brief = fmt::format("a {:.1f}s chunk", secs);
    const std::string full =
        fmt::format("a {:.1f}s chunk of channel {} at {:.1f}s", secs, chunk.speaker, at);
    request.names = {brief, full, full, "chunk", "could not normalize it"};
    request.options.channel_speaker = static_cast<std::int32_t>(chunk.speaker);
    request.options.offset_cs = chunk.start;
    request.options.check_hallucinations = chunk.weak;
    // Only channel 1 is looked up by time. The span is in centiseconds of meeting time: 448000
    // samples at 16000 Hz are 28 s, so a chunk starting at 500 asks for 500 to 3300. Without an
    // answer the plain channel number set above stays.
    if (chunk.speaker == 1 && ctx.speakers) {
        const auto length =
            static_cast<std::int64_t>(static_cast<double>(chunk.samples.size()) / rate * 100.0);
        if (auto who = ctx.speakers(chunk.start, chunk.start + length)) {
            request.options.channel_speaker = who->speaker;
            request.options.channel_speaker_name = who->name;
        }
    }
    // The samples are moved out only here, since the durations above are worked out from their
    // count.
    request.samples = std::move(chunk.samples);
    request.rate = rate;
    request.secs = total;
    request.speaker = chunk.speaker;
    // The path is captured by value, so the callback does not depend on the context when it runs
    // later.
    request.build = [ffmpeg = ctx.ffmpeg](const fs::path& float_wav, const fs::path& sent) {
        return capture::media::normalize(ffmpeg, float_wav, sent);
    };
    request.engine_vad = true;
    request.on_failure = disarm_refused_vad;
    return request;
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

// Judges the speaker's chunk together with any audio carried over from the last call. Speech is
// returned, silence is dropped and counted, and a borderline chunk is held back once; if the
// joined audio is borderline again it is returned marked weak, so no audio is held for a third
// round.
std::optional<LiveChunk> gate_chunk(ChunkGateState& state, std::uint32_t speaker,
                                    std::uint32_t rate, std::span<const float> samples,
                                    std::int64_t start_cs) {
    state.rate = rate;
    LiveChunk chunk{{}, start_cs, speaker, rate, false};
    bool had_carry = false;
    // The carried audio goes in front and brings its own start time, so the joined chunk is placed
    // where its first sample was heard. Erasing the entry keeps the same audio from being joined
    // twice.
    if (auto it = state.carried.find(speaker); it != state.carried.end()) {
        chunk.samples = std::move(it->second.samples);
        chunk.start = it->second.start;
        state.carried.erase(it);
        had_carry = true;
    }
    chunk.samples.insert(chunk.samples.end(), samples.begin(), samples.end());

    const auto gate = capture::vad::speech_gate(chunk.samples, rate);
    std::optional<float> reference;
    if (auto it = state.reference.find(speaker); it != state.reference.end())
        reference = it->second;
    GateVerdict verdict = GateVerdict::Speech;
    if (!gate.has_speech) {
        verdict = GateVerdict::Silence;
    } else if (gate.speech_ms < kMinSpeechMs || gate.peak_db - gate.floor_db < kMinContrastDb ||
               (reference && std::isfinite(gate.peak_db) &&
                gate.peak_db < *reference - kQuietBelowDb)) {
        // A borderline chunk leaves the reference as it was: quiet audio must not lower the level
        // it is measured against.
        verdict = GateVerdict::Borderline;
    } else if (!reference) {
        // The first clear chunk sets the reference, but only with a finite peak, since an infinite
        // one would spoil the later comparisons.
        if (std::isfinite(gate.peak_db))
            reference = gate.peak_db;
    } else {
        // A louder peak raises the reference at once, while quieter speech lowers it by at most
        // one decay step per chunk, so it follows a speaker who gradually gets quieter.
        reference = std::max(gate.peak_db, *reference - kReferenceDecayDb);
    }
    LOG_DEBUG(kChunksLog,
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
            if (!had_carry) {
                state.carried[speaker] = {std::move(chunk.samples), chunk.start};
                return std::nullopt;
            }
            chunk.weak = true;
            return chunk;
        case GateVerdict::Silence:
            // Counts samples, not seconds, and includes carried audio that turned out silent
            // together with this chunk.
            state.silence_dropped += chunk.samples.size();
            return std::nullopt;
    }
    return std::nullopt;
}

float carried_secs(const ChunkGateState& state, std::uint32_t speaker) {
    auto carried = state.carried.find(speaker);
    if (carried == state.carried.end())
        return 0.0f;
    return static_cast<float>(static_cast<double>(carried->second.samples.size()) /
                              std::max<std::uint32_t>(state.rate, 1));
}

// Speakers with nothing carried are written as 0, which clears the figure left from an earlier
// chunk.
void publish_carried(const ChunkGateState& state, LiveSessionStatus& status) {
    for (std::uint32_t speaker = 0; speaker < status.carried_secs.size(); ++speaker)
        status.carried_secs[speaker].store(carried_secs(state, speaker));
}

std::optional<std::size_t> chunk_cut(std::span<const float> got, std::uint64_t available,
                                     std::uint64_t chunk, std::uint32_t rate) {
    const std::uint32_t r = std::max<std::uint32_t>(rate, 1);
    // One frame is 30 ms, 480 samples at 16000 Hz, and at least one sample at very low rates.
    const std::size_t frame = std::max<std::size_t>(static_cast<std::size_t>(r) * 30 / 1000, 1);
    const std::size_t n = got.size();
    std::optional<std::size_t> cut;
    // A full chunk with more audio waiting behind it must be cut now, at the pause if there is one
    // and whole otherwise. Waiting would only let the backlog grow.
    if (available > chunk && n == chunk) {
        cut = capture::vad::trailing_silence(got, frame).value_or(n);
    } else {
        const std::uint64_t ms = static_cast<std::uint64_t>(n) * 1000 / r;
        if (ms < kMinCutMs)
            return std::nullopt;
        cut = capture::vad::trailing_silence(got, frame);
        // Between 2 s and 12 s without a pause there is no cut, so the caller can try again with
        // more audio. From 12 s on, the first 400 frames are taken even in the middle of speech.
        if (!cut && ms >= kLongCutMs)
            cut = std::min(frame * kLongCutFrames, n);
    }
    if (cut)
        cut = std::min(*cut, n);
    return cut;
}

// The context is held by reference across the wait, so it has to outlive this coroutine; the chunk
// is owned by it.
asio::awaitable<bool> transcribe_chunk(RequestContext& ctx, LiveChunk chunk) {
    auto request = chunk_request(ctx, std::move(chunk));
    co_return co_await run_request(ctx, std::move(request));
}

}  // namespace meet::live
