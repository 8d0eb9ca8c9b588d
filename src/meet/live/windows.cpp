/*
 * Chooses which channel's speech should go to the engine next and turns it into requests.
 * pick_due_channel only names a channel and a piece count; the caller takes those pieces out and
 * hands them to send_window, which sends them whole or in the groups of window_groups. Each
 * request holds the samples end to end, a map from the packed file to the meeting's time line, and
 * a build step that has ffmpeg cut, level and join them. The sample order, the lengths in the
 * graph and the map must agree, or lines land at the wrong time.
 */
#include "meet/live/windows.h"

#include "capture/media.h"

#include <fmt/format.h>

#include <cmath>

namespace meet::live {

namespace {

constexpr const char* kPieceFormat =
    "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";
constexpr double kShortPieceSecs = 1.5;

// Cuts towards zero. As window_map cuts start and length apart, a piece at 1.239 s of 0.509 s is
// looked up from 123 to 173, though its end at 1.748 s would cut to 174.
std::int64_t truncated_cs(double seconds) {
    return static_cast<std::int64_t>(seconds * 100.0);
}

std::vector<engine::PackedPiece> window_map(const RequestContext& ctx, const LiveWindow& window) {
    const double r = std::max<std::uint32_t>(window.rate, 1);
    std::vector<engine::PackedPiece> map;
    double at = 0.0;
    for (const auto& piece : window.pieces) {
        engine::PackedPiece entry;
        entry.speaker = static_cast<std::int32_t>(window.speaker);
        const double start = static_cast<double>(piece.start) / r;
        const double length = static_cast<double>(piece.samples.size()) / r;
        // Only channel 1 is asked about; when the lookup has no answer the entry keeps the channel
        // number as its speaker.
        if (window.speaker == 1 && ctx.speakers) {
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
        // This gap must equal the silence that window_graph puts between pieces, or each later
        // piece drifts further from its place.
        at = entry.packed_end + kWindowGapSecs;
        map.push_back(std::move(entry));
    }
    return map;
}

// The window as a request: its pieces joined by ffmpeg into one file, and
// their places in that file for putting its lines back on the time line.
LiveRequest window_request(const RequestContext& ctx, LiveWindow window) {
    const double r = std::max<std::uint32_t>(window.rate, 1);
    // Speech only; the gaps between the pieces are not part of the request's seconds.
    double total = 0.0;
    for (const auto& piece : window.pieces)
        total += static_cast<double>(piece.samples.size()) / r;
    const float secs = static_cast<float>(total);
    const double from =
        window.pieces.empty() ? 0.0 : static_cast<double>(window.pieces.front().start) / r;

    LiveRequest request;
    const std::string brief = fmt::format("a window of {:.1f}s", secs);
    const std::string full = fmt::format("{} of speech of channel {}", brief, window.speaker);
    request.names = {brief, full, fmt::format("{} from {:.1f}s", full, from), "window",
                     "could not build it"};
    request.pieces = window_map(ctx, window);
    std::vector<std::size_t> lengths;
    // The samples are joined without gaps, so the lengths are the only record of where one piece
    // ends; the graph cuts by them and adds the silence itself.
    for (const auto& piece : window.pieces) {
        request.samples.insert(request.samples.end(), piece.samples.begin(), piece.samples.end());
        lengths.push_back(piece.samples.size());
    }
    request.rate = std::max<std::uint32_t>(window.rate, 1);
    request.secs = total;
    request.speaker = window.speaker;
    request.full_window = window.full;
    request.options.channel_speaker = static_cast<std::int32_t>(window.speaker);
    // The path is copied and the lengths are moved into the callback, so it does not depend on the
    // context or the window when it runs.
    request.build = [ffmpeg = ctx.ffmpeg, lengths = std::move(lengths)](
                        const fs::path& float_wav, const fs::path& sent) -> core::Result<void> {
        // Stops before a graph is made that would join zero inputs.
        if (lengths.empty())
            return core::AppError("a window needs at least one piece");
        auto args = ORVEL_TRY(window_args(float_wav, window_graph(lengths), sent));
        return capture::media::run_ffmpeg(ffmpeg, args, sent).context("ffmpeg window failed");
    };
    return request;
}

// Sends one window; false once the engine has stopped answering.
asio::awaitable<bool> transcribe_window(RequestContext& ctx, LiveWindow window) {
    auto request = window_request(ctx, std::move(window));
    co_return co_await run_request(ctx, std::move(request));
}

}  // namespace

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
        // With a target of 5 s, pieces of 3 s and 2.5 s hold 5.5 s of speech, and this becomes the
        // speech end of the second.
        std::optional<double> filled_at;  // when the pieces first held the fill target
        for (const auto& piece : channel.ready) {
            const double length = static_cast<double>(piece.samples.size()) / r;
            const double add = (counted == 0 ? 0.0 : kWindowGapSecs) + length;
            // Gaps count towards the limit but not towards the fill target. The first piece is
            // taken whatever its length, so an overlong one cannot block its channel and the count
            // is at least one.
            if (counted > 0 && total + add > kWindowLimitSecs)
                break;
            total += add;
            speech += length;
            ++counted;
            if (!filled_at && speech >= fill_target)
                filled_at = piece.speech_end_s;
        }
        const double known = channel.ready.front().speech_end_s;
        const double old_at = known + static_cast<double>(kWindowAgeFactor * fill_target);
        // A piece left out by the limit also makes the window due, since waiting could not add
        // anything to it.
        bool due = speech >= fill_target || stopping || counted < channel.ready.size() ||
                   now - known >= static_cast<double>(kWindowAgeFactor * fill_target);
        // The channel whose first piece ended earliest wins, so a busy channel cannot starve a
        // quieter one; on a tie the lower index stays.
        if (due && (!best || known < best_known)) {
            // The earliest rule that held gives the time. With a target of 5 s, a first speech end
            // of 10 s and now at 20 s, age gives 18 s; if the target was filled at 16 s, the
            // result is 16 s.
            double due_at = std::min(now, old_at);
            if (filled_at)
                due_at = std::min(due_at, *filled_at);
            if (counted < channel.ready.size())
                due_at = std::min(due_at, channel.ready[counted].speech_end_s);
            best = DueChannel{c, counted, due_at};
            best_known = known;
        }
    }
    return best;
}

// Lengths of 16000 and 8000 give the cuts 0 to 16000 and 16000 to 24000 and the join order
// [p0][s0][p1]. The cuts come before the resampling, so they count samples at the input's rate.
std::string window_graph(const std::vector<std::size_t>& piece_samples) {
    std::vector<std::string> chains;
    std::string labels;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < piece_samples.size(); ++i) {
        const std::size_t end = offset + piece_samples[i];
        // Timestamps restart at zero for each piece, and the resampling after loudnorm undoes the
        // higher rate that filter can put out. Pieces and silences end in the same format, as
        // concat needs.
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
    // Each piece but the last is followed by a silence: three pieces make five inputs. The empty
    // case is apart because 0 - 1 would wrap.
    const std::size_t n = piece_samples.empty() ? 0 : 2 * piece_samples.size() - 1;
    return fmt::format("{};{}concat=n={}:v=0:a=1[out]", fmt::join(chains, ";"), labels, n);
}

core::Result<std::vector<std::string>> window_args(const fs::path& input, const std::string& graph,
                                                   const fs::path& output) {
    auto in = ORVEL_TRY(capture::media::path_str(fs::absolute(input)));
    auto out = ORVEL_TRY(capture::media::path_str(fs::absolute(output)));
    // The file: prefix keeps ffmpeg from taking a colon in a path for a protocol, and -y keeps it
    // from asking before it overwrites.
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

// Pieces of 1.0, 2.0, 3.0, 1.2 and 4.0 s give the groups 1, 2, 1, 1; exactly 1.5 s counts as long.
// The counts add up to the number of pieces, which send_window relies on when it indexes them.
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

asio::awaitable<bool> send_window(RequestContext& ctx, LiveWindow window, float fill_target) {
    // Splitting costs more requests, so it needs a low fill target and a measured request time;
    // the negated test also sends the window whole when the average is not a number.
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
        // By now next is past the group that failed, so the loop below counts only the groups
        // never sent.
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

}  // namespace meet::live
