/*
 * Turns one tap's audio into pieces of speech ready to send. `drain` pulls blocks, resamples them
 * for the detector and keeps the originals in `raw`; the detector's runs become pieces in
 * `finished`, whose audio is then cut from `raw` into `ready`. Three clocks have to agree: `base`
 * is the tap index of `raw[0]`, `cut` is the index up to which audio has been used or skipped, and
 * `time_base` turns the builder's seconds, counted from the last restart, into tap seconds. After
 * a stop mark is reached, the channel is flushed once and `done` ends all further reading.
 */
#include "meet/live/channel.h"

#include "capture/vad.h"
#include "core/log.h"
#include "meet/live/quiet_gate.h"

#include <algorithm>
#include <cmath>

namespace meet::live {

namespace {

constexpr const char* kChannelLog = "halvorn::engine::live";
// Two thresholds give hysteresis: a probability of 0.4 neither starts a run nor counts as silence,
// and it leaves a silence already being timed untouched.
constexpr float kSpeechOn = 0.5f;
constexpr float kSpeechOff = 0.35f;
constexpr double kSilenceEndsRun = 0.5;
constexpr double kSplitRunAfter = 20.0;
constexpr std::size_t kProbabilityHistory = 63;
constexpr float kFaintPeakDb = -65.0f;
constexpr double kHistorySecs = 60.0;

double frame_secs(std::uint64_t frame) {
    return static_cast<double>(frame) * capture::pieces::kFrameSeconds;
}

// Zero and negative times map to index 0, since converting a negative double to an unsigned
// integer is undefined.
std::uint64_t round_samples(double seconds, double rate) {
    double v = std::round(seconds * rate);
    return v <= 0.0 ? 0 : static_cast<std::uint64_t>(v);
}

}  // namespace

// Members are initialised in declaration order, and `resampler` is declared before `tap`, so
// `source` is still set when its rate is read; swapping the two declarations would read a
// moved-from pointer.
LiveChannel::LiveChannel(std::shared_ptr<capture::live::LiveTap> source,
                         std::unique_ptr<capture::silero::VoiceActivityDetector> detector)
    : resampler(source->rate()), tap(std::move(source)), vad(std::move(detector)) {
    rate = tap->rate();
    speaker = tap->is_system() ? 1 : 0;
    base = cut = tap->consumed.load();
    time_base = began_s = static_cast<double>(base) / div_rate();
}

// Shifts the builder's times to tap time: with a `time_base` of 120 s, a piece starting at 3 s is
// stored as starting at 123 s.
void LiveChannel::close_pieces(std::vector<capture::pieces::SpeechPiece> pieces) {
    for (auto& piece : pieces) {
        piece.start_s += time_base;
        piece.end_s += time_base;
        piece.detected_s += time_base;
        finished.push_back(piece);
    }
}

// Samples that don't fill a whole frame stay in `frame_buffer` and are completed by the next call.
void LiveChannel::detect_speech(std::span<const float> samples_16k) {
    frame_buffer.insert(frame_buffer.end(), samples_16k.begin(), samples_16k.end());
    const std::size_t frame_len = capture::silero::kFrameSamples;
    std::size_t pos = 0;
    while (frame_buffer.size() - pos >= frame_len) {
        const float p = vad->process(std::span<const float>(frame_buffer.data() + pos, frame_len));
        pos += frame_len;
        const std::uint64_t l = builder.frame;
        builder.frame = l + 1;
        probabilities.push_back(p);
        while (probabilities.size() > kProbabilityHistory)
            probabilities.pop_front();

        std::vector<capture::pieces::SpeechPiece> closed;
        if (builder.run_open) {
            bool ended = false;
            if (p >= kSpeechOn) {
                silence_since.reset();
            } else if (p < kSpeechOff) {
                if (!silence_since)
                    silence_since = l;
                if (frame_secs(l - *silence_since) >= kSilenceEndsRun) {
                    // The run ends where the silence began, not at the current frame, and a run
                    // shorter than the minimum is dropped without reaching the builder.
                    if (frame_secs(*silence_since - builder.run_start) >=
                        capture::pieces::kMinRunSeconds)
                        capture::pieces::add_run(builder, builder.run_start, *silence_since, l,
                                                 false, 0.0, closed);
                    builder.run_open = false;
                    silence_since.reset();
                    ended = true;
                }
            }
            if (!ended && frame_secs(l - builder.run_start) >= kSplitRunAfter) {
                // Split at the least speech-like of the recent frames.
                std::uint64_t first = std::max(builder.run_start + 1, l >= 62 ? l - 62 : 0);
                std::uint64_t split = first;
                float lowest = 2.0f;
                for (std::uint64_t f = first; f <= l; ++f) {
                    std::size_t back = static_cast<std::size_t>(l - f);
                    // `back` counts from the newest probability, 0 being the current frame. At l =
                    // 700 the search covers frames 638 to 700, the 63 values the history holds; on
                    // a tie the earliest frame wins.
                    if (back >= probabilities.size())
                        continue;
                    float q = probabilities[probabilities.size() - 1 - back];
                    if (q < lowest) {
                        lowest = q;
                        split = f;
                    }
                }
                capture::pieces::add_run(builder, builder.run_start, split, l, false, 0.0, closed);
                // The run stays open and continues from the split frame. The search starts after
                // the old `run_start`, so the start moves forward each time.
                builder.run_start = split;
                silence_since.reset();
            }
        } else if (p >= kSpeechOn) {
            builder.run_open = true;
            builder.run_start = l;
            silence_since.reset();
        }
        // No later run can start before this frame, less a margin of 0.25 s. A piece ending at
        // 10.0 s with no run open is thus closed once the frame clock passes 10.25 s; until then
        // it stays open in the builder.
        const double u = frame_secs(builder.run_open ? builder.run_start : builder.frame) - 0.25;
        if (builder.piece_open && builder.piece.end_s < u) {
            builder.last_end_s = builder.piece.end_s;
            builder.piece_open = false;
            closed.push_back(builder.piece);
        }
        close_pieces(std::move(closed));
    }
    frame_buffer.erase(frame_buffer.begin(),
                       frame_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

void LiveChannel::cut_ready_pieces() {
    const double r = div_rate();
    while (!finished.empty()) {
        const auto piece = finished.front();
        std::uint64_t e = round_samples(piece.end_s, r);
        // The piece's end can lie ahead of the audio received. It then waits at the front for
        // more, unless the channel is done, when the end is clamped to what exists.
        if (e > clock()) {
            e = clock();
            if (!done)
                return;
        }
        finished.pop_front();
        // Starting no earlier than `cut` keeps audio from being sent twice when pieces overlap,
        // and `base` keeps the index inside `raw`.
        std::uint64_t s = std::max({round_samples(piece.start_s, r), cut, base});
        if (e <= s)
            continue;
        // With `cut` at 48000 and a piece from 96000 to 144000, 48000 samples count as skipped and
        // `cut` moves to 144000.
        skipped += s - cut;
        cut = e;
        std::vector<float> samples(raw.begin() + static_cast<std::ptrdiff_t>(s - base),
                                   raw.begin() + static_cast<std::ptrdiff_t>(e - base));
        const float peak = capture::vad::speech_gate(samples, rate).peak_db;
        // Written as a negation so that a NaN peak is dropped too. `cut` has already moved past
        // the piece, so its samples count as skipped.
        if (!(peak > kFaintPeakDb)) {
            skipped += e - s;
            continue;
        }
        // The first piece sets the reference and is not quiet. After that a louder piece raises
        // the reference at once, a softer one lowers it by at most the decay step, and a quiet one
        // leaves it alone, so distant voices don't drag the level down.
        const bool quiet = reference_db && peak < *reference_db - kQuietBelowDb;
        if (!quiet)
            reference_db = reference_db ? std::max(peak, *reference_db - kReferenceDecayDb) : peak;
        SpeechSpan span{static_cast<double>(s) / r, static_cast<double>(e) / r};
        speech_total += span.end - span.start;
        history.push_back(span);
        while (history.size() > 1 && history.front().end < span.end - kHistorySecs)
            history.pop_front();
        ready.push_back(ReadyPiece{std::move(samples), s, piece.detected_s, quiet});
    }
}

// A sample is in one stage at a time, so the sums can be added. The open piece has no end yet and
// is counted up to the channel clock.
float LiveChannel::buffered_speech_secs() const {
    const double r = div_rate();
    double total = 0.0;
    for (const auto& piece : ready)
        total += static_cast<double>(piece.samples.size()) / r;
    for (const auto& piece : finished)
        total += piece.end_s - piece.start_s;
    if (auto open = capture::pieces::has_pending(builder))
        total += std::max(0.0, clock_secs() - (*open + time_base));
    return static_cast<float>(total);
}

// The queues are in time order, so the front of each is its oldest entry; with nothing held the
// lag is 0.
float LiveChannel::lag() const {
    std::optional<double> oldest;
    auto consider = [&oldest](double t) { oldest = oldest ? std::min(*oldest, t) : t; };
    if (!ready.empty())
        consider(static_cast<double>(ready.front().start) / div_rate());
    if (!finished.empty())
        consider(finished.front().start_s);
    if (auto open = capture::pieces::has_pending(builder))
        consider(time_base + *open);
    if (!oldest)
        return 0.0f;
    return static_cast<float>(std::max(0.0, clock_secs() - *oldest));
}

LiveWindow LiveChannel::take_pieces(std::size_t n) {
    LiveWindow window;
    window.speaker = speaker;
    window.rate = rate;
    n = std::min(n, ready.size());
    // Set before the pieces are moved out, because the loop shrinks `ready`.
    window.full = n < ready.size();
    for (std::size_t i = 0; i < n; ++i) {
        window.pieces.push_back(std::move(ready.front()));
        ready.pop_front();
    }
    return window;
}

double LiveChannel::queued_secs() const {
    double q = 0.0;
    for (const auto& piece : ready)
        q += static_cast<double>(piece.samples.size()) / div_rate();
    // Gaps lie between pieces only: three pieces of 5 s count as 16 s.
    if (!ready.empty())
        q += kWindowGapSecs * static_cast<double>(ready.size() - 1);
    return q;
}

double LiveChannel::detector_secs() const {
    return frame_secs(builder.frame) + time_base;
}

// `began_s` and `speech_total` survive a restart, so the fraction covers the channel's whole life:
// 15 s of speech in 60 s gives 0.25.
float LiveChannel::speech_fraction() const {
    const double elapsed = detector_secs() - began_s;
    if (elapsed < 1.0)
        return 1.0f;
    return static_cast<float>(std::clamp(speech_total / elapsed, 0.0, 1.0));
}

void LiveChannel::flush_builder() {
    const double now = clock_secs();
    auto pieces = capture::pieces::flush(builder, now - time_base);
    for (auto& piece : pieces) {
        piece.start_s += time_base;
        // Padding may reach beyond the audio received, so the end is clamped first and the
        // detection time is then kept at or after that end.
        piece.end_s = std::min(piece.end_s + time_base, now);
        piece.detected_s = std::max(piece.detected_s + time_base, piece.end_s);
        finished.push_back(piece);
    }
}

// Starts again after a jump in the tap's position. What is pending must be flushed and cut first,
// while `raw` and `time_base` still describe the old stretch. Everything that carries signal or
// frame counts is then reset together; `ready`, the history and the reference level stay.
void LiveChannel::restart_at(std::uint64_t position) {
    flush_builder();
    cut_ready_pieces();
    skipped += clock() > cut ? clock() - cut : 0;
    finished.clear();
    raw.clear();
    base = cut = position;
    time_base = static_cast<double>(position) / div_rate();
    resampler = audio::Resampler(rate);
    resampled_in = resampled_out = 0;
    frame_buffer.clear();
    builder = {};
    silence_since.reset();
    probabilities.clear();
    vad->reset();
}

void LiveChannel::finish_channel() {
    // The resampler's tail: outputs that still lie within the real input.
    if (resampler.half() > 0) {
        // The zeros push out the samples the filter still holds. At 48000 Hz with 48000 samples
        // in, output 16000 maps to input 48000 and is dropped, while output 15999 is kept.
        std::vector<float> zeros(2 * static_cast<std::size_t>(resampler.half()), 0.0f);
        auto tail = resampler.push(zeros);
        std::vector<float> kept;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            double at = static_cast<double>(resampled_out + i) * div_rate() / 16000.0;
            if (at < static_cast<double>(resampled_in))
                kept.push_back(tail[i]);
        }
        resampled_out += tail.size();
        detect_speech(kept);
    }
    flush_builder();
    // Set before the cut so that pieces reaching past the last sample are clamped instead of
    // waiting for audio that won't come.
    done = true;
    cut_ready_pieces();
    const std::uint64_t end = clock();
    skipped += end > cut ? end - cut : 0;
    cut = std::max(cut, end);
    raw.clear();
    // `end` was taken before `raw` was cleared, so `clock()` gives the same value as before.
    base = end;
}

// Drops audio that no open run, open piece or finished piece can still need. The builder's times
// get `time_base` added before the comparison with `finished`, which is already in tap time.
void LiveChannel::trim_raw() {
    double t = frame_secs(builder.run_open ? builder.run_start : builder.frame) - 0.25;
    if (builder.piece_open)
        t = std::min(t, builder.piece.start_s);
    t = std::max({t, builder.last_end_s, 0.0}) + time_base;
    if (!finished.empty())
        t = std::min(t, finished.front().start_s);
    const double scaled = std::floor(t * div_rate());
    // One extra sample is kept, and the floor of 1 stops `keep - 1` from wrapping: 10 s at 48000
    // Hz keeps everything from index 479999.
    std::uint64_t keep = scaled >= 1.0 ? static_cast<std::uint64_t>(scaled) : 1;
    keep = std::min(keep - 1, clock());
    if (keep <= base)
        return;
    const std::uint64_t drop = std::min<std::uint64_t>(keep - base, raw.size());
    raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(drop));
    // Moves together with the erase, so `clock()` does not change.
    base += drop;
}

void LiveChannel::drain(std::optional<std::uint64_t> stop_mark) {
    if (done)
        return;
    const auto limit = static_cast<std::uint64_t>(std::floor(static_cast<double>(rate) * 2.0));
    while (!done) {
        if (queued_secs() > kWindowLimitSecs)
            return;  // the session must take pieces first
        std::vector<float> block;
        std::uint64_t at = 0;
        {
            // The lock covers only reading and consuming; resampling and detection run after it is
            // released.
            auto backlog = tap->backlog().lock();
            tap->pump(*backlog);
            at = tap->consumed.load();
            std::uint64_t k = std::min(limit, backlog->journal_unread() + backlog->memory.size());
            if (stop_mark)
                k = std::min(k, *stop_mark > at ? *stop_mark - at : 0);
            if (k == 0)
                break;
            auto read = backlog->read(k);
            if (!read) {
                LOG_ERROR(kChannelLog, "[live] {} tap: the journal could not be read back ({})",
                          tap->is_system() ? "system" : "mic", read.error().chain());
                // Without a stop mark a later pass can try again; with one, the flag lets the
                // channel finish short of its mark.
                if (stop_mark)
                    tap->unreadable.store(true);
                break;
            }
            if (read->empty())
                break;
            block = std::move(read).value();
            backlog->consume(block.size());
            tap->consumed.fetch_add(block.size());
        }
        // A mismatch means the tap's position moved without this channel reading the audio, so the
        // old timeline no longer fits.
        if (at != clock())
            restart_at(at);
        auto resampled = resampler.push(block);
        resampled_in += block.size();
        resampled_out += resampled.size();
        // Must come before detection and cutting, which measure against a clock that includes this
        // block.
        raw.insert(raw.end(), block.begin(), block.end());
        detect_speech(resampled);
        cut_ready_pieces();
        trim_raw();
    }
    if (stop_mark && !done &&
        (clock() >= *stop_mark || tap->consumed.load() >= *stop_mark || tap->unreadable.load()))
        finish_channel();
}

void drain_taps(std::vector<LiveChannel>& channels,
                const std::optional<std::vector<std::uint64_t>>& stop_marks) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
        std::optional<std::uint64_t> mark;
        if (stop_marks && i < stop_marks->size())
            mark = (*stop_marks)[i];
        else if (stop_marks)
            mark = 0;
        channels[i].drain(mark);
    }
}

}  // namespace meet::live
