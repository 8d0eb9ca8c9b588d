/*
 * Chooses which channel's waiting speech goes out next, packs a window of pieces into one 16 kHz
 * mono WAV with silences between them, and has it transcribed under a deadline. pick_due_channel
 * gives a channel and a piece count; send_window passes a window on whole or in groups to
 * transcribe_window, which runs window_work against the clock. A map built beside the audio ties
 * packed positions back to meeting time. RequestContext carries the timeout count and the seconds
 * given up from one window to the next.
 */
#include "meet/live_windows.h"

#include "capture/media.h"
#include "core/log.h"
#include "core/paths.h"
#include "engine/deadline.h"
#include "engine/scratch_file.h"

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>

namespace engine::live {

namespace {

constexpr const char* kTarget = "halvorn::engine::live";
// Pieces and silences both end in this format, because concat needs inputs that agree in sample
// format, rate and layout.
constexpr const char* kPieceFormat =
    "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
constexpr double kShortPieceSecs = 1.5;

std::int64_t truncated_cs(double seconds) {
    return static_cast<std::int64_t>(seconds * 100.0);
}

// Follows the layout of window_graph, so that a time in the packed audio can be led back to the
// meeting. With a gap of 0.5 s, pieces of 2 s and 3 s lie at 0 to 2 and 2.5 to 5.5. The gap here
// is kWindowGapSecs while the graph writes 0.5 literally, so the two must change together.
std::vector<PackedPiece> window_map(const RequestContext& ctx, const LiveWindow& window) {
    const double r = std::max<std::uint32_t>(window.rate, 1);
    std::vector<PackedPiece> map;
    double at = 0.0;
    for (const auto& piece : window.pieces) {
        PackedPiece entry;
        entry.speaker = static_cast<std::int32_t>(window.speaker);
        const double start = static_cast<double>(piece.start) / r;
        const double length = static_cast<double>(piece.samples.size()) / r;
        if (window.speaker == 1 && ctx.speakers) {
            // Start and length are cut to centiseconds separately: 12.349 s plus 1.509 s asks for
            // 1234 to 1384, not 1385. Without a match the entry keeps the channel number.
            const std::int64_t from = truncated_cs(start);
            if (auto who = ctx.speakers(from, from + truncated_cs(length))) {
                entry.speaker = who->speaker;
                entry.speaker_name = who->name;
            }
        }
        entry.packed_start = at;
        entry.packed_end = at + length;
        entry.timeline_start = start;
        entry.check_hallucinations = piece.quiet;
        at = entry.packed_end + kWindowGapSecs;
        map.push_back(std::move(entry));
    }
    return map;
}

// Steps up to the answer; true when the window was transcribed.
asio::awaitable<bool> window_work(RequestContext& ctx, const LiveWindow& window, float secs,
                                  std::chrono::steady_clock::time_point started) {
    std::vector<PackedPiece> map = window_map(ctx, window);
    std::vector<float> samples;
    std::vector<std::size_t> lengths;
    for (const auto& piece : window.pieces) {
        samples.insert(samples.end(), piece.samples.begin(), piece.samples.end());
        lengths.push_back(piece.samples.size());
    }
    ScratchFile float_wav(paths::temp_wav_path());
    if (auto written =
            write_float_wav(float_wav.path(), samples, std::max<std::uint32_t>(window.rate, 1));
        !written) {
        LOG_ERROR(kTarget,
                  "[live] a window of {:.1f}s was not transcribed: could not write its wav: {}",
                  secs, written.error().chain());
        // A local failure is noted as answered too; note_timed_out is left to a missed deadline.
        note_answered(ctx, started);
        co_return false;
    }
    ScratchFile window_wav(paths::temp_wav_path());
    // Borrows lengths and both paths by reference, so they must stay alive until run_blocking is
    // done. An empty window fails here, before ffmpeg gets a graph with nothing to join.
    auto build = [&]() -> core::Result<void> {
        if (lengths.empty())
            return core::AppError("a window needs at least one piece");
        auto args =
            ORVEL_TRY(window_args(float_wav.path(), window_graph(lengths), window_wav.path()));
        return capture::media::run_ffmpeg(ctx.ffmpeg, args, window_wav.path())
            .context("ffmpeg window failed");
    };
    auto built = co_await ctx.app.runtime().run_blocking(std::move(build));
    float_wav.remove();
    if (!built) {
        LOG_ERROR(kTarget, "[live] a window of {:.1f}s was not transcribed: could not build it: {}",
                  secs, built.error().chain());
        note_answered(ctx, started);
        co_return false;
    }

    StreamOptions options;
    options.channel_speaker = static_cast<std::int32_t>(window.speaker);
    options.pieces = &map;
    bool transcribed = false;
    // Both attempts and the pause share the one deadline set in transcribe_window, so a slow first
    // try leaves the second less time.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto sent = send_live_request(ctx, window_wav.path(), options,
                                      live_request(ctx.options, std::nullopt));
        auto result = co_await std::move(sent);
        if (result) {
            transcribed = true;
            break;
        }
        if (attempt == 1) {
            LOG_WARN(kTarget, "[live] window transcription failed, trying it once more: {}",
                     result.error().chain());
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
            co_await pause.async_wait(asio::use_awaitable);
        } else {
            LOG_ERROR(kTarget,
                      "[live] a window of {:.1f}s of speech of channel {} was not transcribed: {}",
                      secs, window.speaker, result.error().chain());
        }
    }
    window_wav.remove();
    note_answered(ctx, started);
    co_return transcribed;
}

}  // namespace

// Removes nothing from the channels; the result tells how many pieces from the front fit in one
// window. A channel is due when that speech reaches the fill target, the meeting is stopping, more
// waits than one window holds, or the front piece is old enough. Among due channels the earliest
// front speech end wins, and a tie keeps the lower index. now must be on the same clock as
// speech_end_s.
std::optional<DueChannel> pick_due_channel(const std::vector<LiveChannel>& channels,
                                           float fill_target, double now, bool stopping) {
    std::optional<DueChannel> best;
    double best_known = 0.0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const auto& channel = channels[c];
        if (channel.ready.empty())
            continue;
        const double r = channel.div_rate();
        double total = 0.0;
        double speech = 0.0;
        std::size_t counted = 0;
        for (const auto& piece : channel.ready) {
            const double length = static_cast<double>(piece.samples.size()) / r;
            // The silence before a later piece counts toward the window limit but not the fill
            // target. The first piece is taken whatever its length, so an overlong one cannot
            // block its channel.
            const double add = (counted == 0 ? 0.0 : kWindowGapSecs) + length;
            if (counted > 0 && total + add > kWindowLimitSecs)
                break;
            total += add;
            speech += length;
            ++counted;
        }
        const double known = channel.ready.front().speech_end_s;
        bool due = speech >= fill_target || stopping || counted < channel.ready.size() ||
                   now - known >= static_cast<double>(kWindowAgeFactor * fill_target);
        if (due && (!best || known < best_known)) {
            best = DueChannel{c, counted};
            best_known = known;
        }
    }
    return best;
}

// Lengths are in samples at the input's own rate, as trimming comes before resampling. For 16000
// and 8000 it cuts 0 to 16000 and 16000 to 24000, ends excluded, and joins [p0][s0][p1] with n=3.
std::string window_graph(const std::vector<std::size_t>& piece_samples) {
    std::vector<std::string> chains;
    std::string labels;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < piece_samples.size(); ++i) {
        const std::size_t end = offset + piece_samples[i];
        // atrim keeps the old timestamps, so asetpts restarts the piece at zero. loudnorm levels
        // each piece by itself and can raise the sample rate, which aresample brings back.
        chains.push_back(fmt::format(
            "[0:a]atrim=start_sample={}:end_sample={},asetpts=PTS-STARTPTS,loudnorm=I=-16:TP=-1.5:"
            "LRA=11,aresample=16000,{}[p{}]",
            offset, end, kPieceFormat, i));
        labels += fmt::format("[p{}]", i);
        offset = end;
        if (i + 1 < piece_samples.size()) {
            chains.push_back(
                fmt::format("aevalsrc=0:d={}:s=16000,{}[s{}]", "0.5", kPieceFormat, i));
            labels += fmt::format("[s{}]", i);
        }
    }
    const std::size_t n = piece_samples.empty() ? 0 : 2 * piece_samples.size() - 1;
    return fmt::format("{};{}concat=n={}:v=0:a=1[out]", fmt::join(chains, ";"), labels, n);
}

core::Result<std::vector<std::string>> window_args(const fs::path& input, const std::string& graph,
                                                   const fs::path& output) {
    auto in = ORVEL_TRY(capture::media::path_str(fs::absolute(input)));
    auto out = ORVEL_TRY(capture::media::path_str(fs::absolute(output)));
    // The file: prefix keeps a path with a colon from being read as a protocol.
    return std::vector<std::string>{"-i",
                                    "file:" + in,
                                    "-filter_complex",
                                    graph,
                                    "-map",
                                    "[out]",
                                    "-ac",
                                    "1",
                                    "-ar",
                                    "16000",
                                    "-c:a",
                                    "pcm_s16le",
                                    "file:" + out,
                                    "-hide_banner",
                                    "-y",
                                    "-loglevel",
                                    "error"};
}

// The result says whether to go on, not whether this window was transcribed: a failed request
// alone does not make it false, but reaching kStallTimeouts timeouts in a row does. Seconds given
// up count speech without the packed silences.
asio::awaitable<bool> transcribe_window(RequestContext& ctx, LiveWindow window) {
    const double r = std::max<std::uint32_t>(window.rate, 1);
    double total = 0.0;
    for (const auto& piece : window.pieces)
        total += static_cast<double>(piece.samples.size()) / r;
    const float secs = static_cast<float>(total);
    const double from =
        window.pieces.empty() ? 0.0 : static_cast<double>(window.pieces.front().start) / r;
    ctx.status.in_flight_secs.store(secs);
    const auto started = std::chrono::steady_clock::now();
    const auto limit = request_timeout(ctx.status, ctx.min_timeout);
    auto work = window_work(ctx, window, secs, started);
    auto outcome = co_await with_deadline(std::move(work), limit);
    if (!outcome) {
        note_timed_out(ctx);
        LOG_ERROR(kTarget,
                  "[live] a window of {:.1f}s of speech of channel {} from {:.1f}s was not "
                  "transcribed: no answer in {}s",
                  secs, window.speaker, from,
                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    if (!outcome || !*outcome)
        ctx.given_up_secs += total;
    co_return ctx.consecutive_timeouts < kStallTimeouts;
}

std::vector<std::size_t> window_groups(const LiveWindow& window) {
    const double r = std::max<std::uint32_t>(window.rate, 1);
    std::vector<std::size_t> groups;
    bool previous_short = true;
    for (const auto& piece : window.pieces) {
        const bool is_short = static_cast<double>(piece.samples.size()) / r < kShortPieceSecs;
        if (is_short || groups.empty() || previous_short)
            groups.push_back(1);
        else
            ++groups.back();
        previous_short = is_short;
    }
    return groups;
}

// Splitting waits until an average request time is known and applies to fill targets of 3 s or
// less; the groups then go out one after another.
asio::awaitable<bool> send_window(RequestContext& ctx, LiveWindow window, float fill_target) {
    if (fill_target > 3.0f || !(ctx.status.avg_request_secs.load() > 0.0f)) {
        auto whole = transcribe_window(ctx, std::move(window));
        co_return co_await std::move(whole);
    }
    std::size_t next = 0;
    for (std::size_t count : window_groups(window)) {
        LiveWindow group{{}, window.speaker, window.rate};
        for (std::size_t i = 0; i < count; ++i)
            group.pieces.push_back(std::move(window.pieces[next++]));
        auto sent = transcribe_window(ctx, std::move(group));
        if (!co_await std::move(sent)) {
            // The groups left behind are lost with the engine.
            for (; next < window.pieces.size(); ++next)
                ctx.given_up_secs += static_cast<double>(window.pieces[next].samples.size()) /
                                     std::max<std::uint32_t>(window.rate, 1);
            co_return false;
        }
    }
    co_return true;
}

}  // namespace engine::live
