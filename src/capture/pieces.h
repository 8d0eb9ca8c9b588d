// Speech pieces: the time ranges of a channel that hold speech, built from the
// speech runs a live session finds in its 32 ms detector frames. Each run is
// padded by 0.25 s on both sides; runs that touch are merged into one piece
// while it stays within 20.5 s, and no piece starts before the end of the one
// handed out before it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace capture::pieces {

// Times in seconds of the channel's frame clock.
struct SpeechPiece {
    double start_s = 0.0;
    double end_s = 0.0;
    // When the piece's last run was closed: the closing frame's time, or the
    // padded end if that is later.
    double detected_s = 0.0;

    bool operator==(const SpeechPiece&) const = default;
};

// The per-channel state. The live segmenter advances `frame` and opens and
// closes runs (`run_open`, `run_start`) itself.
struct SpeechPieceBuilder {
    std::uint64_t frame = 0;  // current frame; frame n starts at n x 0.032 s
    bool run_open = false;
    std::uint64_t run_start = 0;  // first frame of the open run
    bool piece_open = false;
    SpeechPiece piece;
    double last_end_s = 0.0;  // end of the last piece handed out
};

inline constexpr double kFrameSeconds = 0.032;
inline constexpr double kMarginSeconds = 0.25;
inline constexpr double kMinRunSeconds = 0.25;
inline constexpr double kMaxPieceSeconds = 20.5;

// Adds the run of frames `start`..`end`, closed at frame `closing`; with
// `clamp` its padded end is cut at `limit_s`. Appends to `out` the piece that
// the run closes, if any.
void add_run(SpeechPieceBuilder& builder, std::uint64_t start, std::uint64_t end,
             std::uint64_t closing, bool clamp, double limit_s, std::vector<SpeechPiece>& out);

// Closes the open run (dropped when shorter than 0.25 s) and the open piece,
// both cut at `end_s` (at least the current frame's time), and returns the
// pieces this hands out, in order.
std::vector<SpeechPiece> flush(SpeechPieceBuilder& builder, double end_s);

// The earliest time a piece still to come may start at; none when no run and
// no piece are open.
std::optional<double> has_pending(const SpeechPieceBuilder& builder);

}  // namespace capture::pieces
