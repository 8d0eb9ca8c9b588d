/*
 * Turns runs of detector frames into padded speech pieces. An accepted run goes through add_run,
 * which grows the open piece or hands it out and starts another; flush does this for the run still
 * open and then hands out the last piece. The state lives in the caller's SpeechPieceBuilder,
 * where last_end_s keeps a later piece from starting before an earlier one ends.
 */
#include "capture/pieces.h"

#include <algorithm>

namespace capture::pieces {

namespace {

double frame_time(std::uint64_t frame) {
    return static_cast<double>(frame) * kFrameSeconds;
}

void hand_out(SpeechPieceBuilder& builder, std::vector<SpeechPiece>& out) {
    builder.last_end_s = builder.piece.end_s;
    builder.piece_open = false;
    out.push_back(builder.piece);
}

}  // namespace

void add_run(SpeechPieceBuilder& builder, std::uint64_t start, std::uint64_t end,
             std::uint64_t closing, bool clamp, double limit_s, std::vector<SpeechPiece>& out) {
    double padded_start = std::max(frame_time(start) - kMarginSeconds, 0.0);
    double padded_end = frame_time(end) + kMarginSeconds;
    if (clamp)
        padded_end = std::min(padded_end, limit_s);
    const double detected = std::max(frame_time(closing), padded_end);

    // Runs up to 0.5 s apart touch once padded. With a piece at 0 to 20 s, a run padded to
    // 19.9..21 s would make 21 s, over 20.5, so the old piece goes out and the new one covers
    // 20..21.
    if (builder.piece_open && builder.piece.end_s >= padded_start) {
        if (padded_end - builder.piece.start_s <= kMaxPieceSeconds) {
            builder.piece.end_s = std::max(builder.piece.end_s, padded_end);
            builder.piece.detected_s = std::max(builder.piece.detected_s, detected);
            return;
        }
        padded_start = builder.piece.end_s;
    }
    if (builder.piece_open)
        hand_out(builder, out);
    builder.piece = {std::max(padded_start, builder.last_end_s), padded_end, detected};
    builder.piece_open = true;
}

std::vector<SpeechPiece> flush(SpeechPieceBuilder& builder, double end_s) {
    std::vector<SpeechPiece> out;
    const double x = std::max(end_s, frame_time(builder.frame));
    if (builder.run_open) {
        // A run start past the current frame is a run of no length.
        bool long_enough = builder.frame >= builder.run_start &&
                           frame_time(builder.frame - builder.run_start) >= kMinRunSeconds;
        // Eight frames (0.256 s) are enough, seven (0.224 s) are dropped.
        if (long_enough)
            add_run(builder, builder.run_start, builder.frame, builder.frame, true, x, out);
        builder.run_open = false;
    }
    if (builder.piece_open) {
        builder.piece.end_s = std::min(builder.piece.end_s, x);
        builder.piece.detected_s =
            std::max(std::min(builder.piece.detected_s, x), builder.piece.end_s);
        hand_out(builder, out);
    }
    return out;
}

std::optional<double> has_pending(const SpeechPieceBuilder& builder) {
    if (builder.run_open) {
        // A lower bound: the open run may yet prove too short and be dropped.
        double t =
            std::max({frame_time(builder.run_start) - kMarginSeconds, builder.last_end_s, 0.0});
        return builder.piece_open ? std::min(builder.piece.start_s, t) : t;
    }
    if (builder.piece_open)
        return builder.piece.start_s;
    return std::nullopt;
}

}  // namespace capture::pieces
