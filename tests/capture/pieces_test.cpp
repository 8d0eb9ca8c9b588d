/*
 * Tests how runs of speech, counted in frames of 0.032 s, turn into pieces measured in seconds.
 * Each run is padded by 0.25 s on both sides and then merged into the open piece it touches, or it
 * pushes that piece out and opens the next. A piece leaves the builder through a later run or
 * through a flush, and none may start before the previous one ended. Some tests drive the builder
 * through its functions, others set its fields directly to reach a state in one step.
 */
#include "capture/pieces.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using capture::pieces::add_run;
using capture::pieces::flush;
using capture::pieces::has_pending;
using capture::pieces::SpeechPiece;
using capture::pieces::SpeechPieceBuilder;

// Times are sums of multiples of 0.032 s and 0.25 s: compared to within rounding.
void expect_pieces(const std::vector<SpeechPiece>& got, const std::vector<SpeechPiece>& want,
                   const std::string& where) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers must check
    // sizes themselves before indexing.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].start_s, want[i].start_s, 1e-9) << where << " piece " << i;
        EXPECT_NEAR(got[i].end_s, want[i].end_s, 1e-9) << where << " piece " << i;
        EXPECT_NEAR(got[i].detected_s, want[i].detected_s, 1e-9) << where << " piece " << i;
    }
}

// One step of a scenario: a closed run (frames start..end, closed at frame
// `closing`) or, when `flush_at` is set, a flush; with what it hands out.
struct Step {
    std::uint64_t start = 0, end = 0, closing = 0;
    std::optional<double> flush_at;
    std::vector<SpeechPiece> handed_out;
};

Step run(std::uint64_t start, std::uint64_t end, std::vector<SpeechPiece> out = {}) {
    return {start, end, end, std::nullopt, std::move(out)};
}
// A closing frame later than the end stands for a run whose end was noticed late; it affects only
// the detection time.
Step run_closed_at(std::uint64_t start, std::uint64_t end, std::uint64_t closing,
                   std::vector<SpeechPiece> out = {}) {
    return {start, end, closing, std::nullopt, std::move(out)};
}
Step flush_at(double seconds, std::vector<SpeechPiece> out) {
    return {0, 0, 0, seconds, std::move(out)};
}

TEST(SpeechPieces, RunsBecomePaddedMergedPieces) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Worked example: frames 50 to 100 are 1.6 to 3.2 s, padded to 1.35 to 3.45. A run at frame
    // 110 starts at 3.52 - 0.25 = 3.27, before 3.45, so it merges; one at frame 150 starts at 4.55
    // and does not. Detection is the later of the padded end and the closing frame: closing at 40
    // gives 1.28 s, past the padded end of 0.89.
    const Case cases[] = {
        {"touching runs merge into one piece",
         {run(50, 100), run(110, 130), flush_at(10.0, {{1.35, 4.41, 4.41}})}},
        {"a run at frame 0 is not padded before 0",
         {run(0, 20), flush_at(5.0, {{0.0, 0.89, 0.89}})}},
        {"a gap wider than both margins starts a new piece, handing out the open one",
         {run(50, 100), run(150, 200, {{1.35, 3.45, 3.45}}), flush_at(10.0, {{4.55, 6.65, 6.65}})}},
        {"a run closed after its padded end is detected at the closing frame",
         {run_closed_at(10, 20, 40), flush_at(5.0, {{0.07, 0.89, 1.28}})}},
        {"a merge keeps the later detection time",
         {run_closed_at(50, 100, 200), run(110, 115), flush_at(10.0, {{1.35, 3.93, 6.4}})}},
        {"a run inside the open piece leaves it as it is",
         {run(50, 100), run(60, 70), flush_at(10.0, {{1.35, 3.45, 3.45}})}},
        {"flush cuts the open piece at the flush time",
         {run(50, 100), flush_at(3.0, {{1.35, 3.0, 3.0}})}},
        {"no piece starts before the end of the one handed out before it",
         {run(50, 100), flush_at(3.0, {{1.35, 3.0, 3.0}}), run(80, 120),
          flush_at(10.0, {{3.0, 4.09, 4.09}})}},
        {"flush with nothing open hands out nothing", {flush_at(1.0, {})}},
    };
    for (const Case& c : cases) {
        // A new builder for each case, kept across its steps, since the last end and the open
        // piece carry over from step to step.
        SpeechPieceBuilder builder;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::vector<SpeechPiece> out;
            if (step.flush_at) {
                out = flush(builder, *step.flush_at);
            } else {
                // With the clamp flag false the 0.0 limit is ignored; otherwise it would cut every
                // run.
                add_run(builder, step.start, step.end, step.closing, false, 0.0, out);
            }
            expect_pieces(out, step.handed_out,
                          std::string(c.name) + ", step " + std::to_string(i));
        }
    }
}

TEST(SpeechPieces, LongTalkIsHandedOutBeforeItPassesTheLimit) {
    // Runs of 30 frames every 40 frames: the 0.32 s gaps are bridged by the
    // margins, so every run touches the piece before it.
    SpeechPieceBuilder builder;
    // Shared by both calls below, so the second continues with the run after the one that pushed
    // the first piece out.
    std::uint64_t k = 0;
    auto talk_until_handed_out = [&] {
        std::vector<SpeechPiece> out;
        // The bound of 100 ends the loop if no piece is ever handed out.
        for (; out.empty() && k < 100; ++k)
            add_run(builder, 40 * k, 40 * k + 30, 40 * k + 30, false, 0.0, out);
        return out;
    };

    // Runs 0 to 15 fit: 15 x 1.28 + 0.96 + 0.25 = 20.41 s; run 16 would end at 21.69 s.
    const std::vector<SpeechPiece> first = talk_until_handed_out();
    // Run 16 pushed the piece out and the loop still counted it, so k is one past it.
    EXPECT_EQ(k, 17u);
    expect_pieces(first, {{0.0, 20.41, 20.41}}, "first piece");
    // The next piece starts exactly where the first ended, not at run 16's
    // padded start, and is bounded from its own start.
    const std::vector<SpeechPiece> second = talk_until_handed_out();
    // Runs 16 to 31 fit: 31 x 1.28 + 0.96 + 0.25 = 40.89 s, which is 20.48 s after the start at
    // 20.41. Run 32 would stretch the piece to 21.76 s.
    EXPECT_EQ(k, 33u);
    expect_pieces(second, {{20.41, 40.89, 40.89}}, "second piece");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Compared exactly, because the start must be the very end handed out before, with no gap or
    // overlap from rounding.
    EXPECT_EQ(second[0].start_s, first[0].end_s);
    // Run 32 is already in the builder as the open third piece, under the same rule.
    EXPECT_EQ(builder.piece.start_s, second[0].end_s);
}

TEST(SpeechPieces, ClampedRunEndsAtTheLimit) {
    SpeechPieceBuilder builder;
    std::vector<SpeechPiece> out;
    // The padded end would be 3.45 s; the limit of 3.3 cuts it, and the detection time follows the
    // cut end. Nothing is handed out, so the open piece is read from the builder.
    add_run(builder, 50, 100, 100, true, 3.3, out);
    EXPECT_TRUE(out.empty());
    expect_pieces({builder.piece}, {{1.35, 3.3, 3.3}}, "clamped");
}

TEST(SpeechPieces, FlushClosesTheOpenRun) {
    struct Case {
        const char* name;
        std::uint64_t run_start, frame;
        std::optional<SpeechPiece> open_piece;
        double flush_at;
        std::vector<SpeechPiece> handed_out;
    };
    // A run needs 8 frames (0.256 s) to be kept. Frames 100 to 108 pad to 2.95 to 3.706 s, so a
    // flush at 3.5 cuts the end there. A flush at 0.0 is raised to frame 108, or 3.456 s, which
    // still cuts the padding.
    const Case cases[] = {
        {"a run of 7 frames (0.224 s) is dropped", 100, 107, std::nullopt, 5.0, {}},
        {"a dropped run still lets the open piece out, cut at the flush time",
         41,
         42,
         SpeechPiece{0.07, 1.53, 1.53},
         1.4,
         {{0.07, 1.4, 1.4}}},
        {"a run of 8 frames is kept, its padded end cut at the flush time",
         100,
         108,
         std::nullopt,
         3.5,
         {{2.95, 3.5, 3.5}}},
        {"a flush time before the frame clock counts as the frame clock",
         100,
         108,
         std::nullopt,
         0.0,
         {{2.95, 3.456, 3.456}}},
        {"a kept run merges into the open piece it touches",
         100,
         110,
         SpeechPiece{1.0, 3.0, 3.0},
         10.0,
         {{1.0, 3.77, 3.77}}},
    };
    for (const Case& c : cases) {
        SpeechPieceBuilder builder;
        // The open run has no end of its own: flush takes the current frame as its end, so these
        // three fields describe it fully.
        builder.frame = c.frame;
        builder.run_open = true;
        builder.run_start = c.run_start;
        if (c.open_piece) {
            builder.piece_open = true;
            builder.piece = *c.open_piece;
        }
        expect_pieces(flush(builder, c.flush_at), c.handed_out, c.name);
        // After a flush nothing may stay open, or the same audio could be handed out twice.
        EXPECT_FALSE(builder.run_open) << c.name;
        EXPECT_FALSE(builder.piece_open) << c.name;
        EXPECT_EQ(has_pending(builder), std::nullopt) << c.name;
    }
}

TEST(SpeechPieces, PendingStartIsTheEarliestStartStillToCome) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> run_start;
        std::optional<double> piece_start;
        double last_end_s;
        std::optional<double> pending;
    };
    // The run at frame 100 starts at 3.2 - 0.25 = 2.95 s, raised to 3.1 when the last piece ended
    // there. At frame 3 the padding would reach -0.154 s, so the start becomes 0. With both open,
    // the smaller start wins.
    const Case cases[] = {
        {"nothing open", std::nullopt, std::nullopt, 0.0, std::nullopt},
        {"an open run, padded", 100, std::nullopt, 0.0, 2.95},
        {"an open run near the start, not before 0", 3, std::nullopt, 0.0, 0.0},
        {"an open run, not before the last piece's end", 100, std::nullopt, 3.1, 3.1},
        {"an open piece", std::nullopt, 1.5, 0.0, 1.5},
        {"both, the piece earlier", 100, 1.5, 0.0, 1.5},
        {"both, the run earlier", 100, 4.0, 0.0, 2.95},
    };
    for (const Case& c : cases) {
        SpeechPieceBuilder builder;
        builder.frame = 200;
        builder.last_end_s = c.last_end_s;
        if (c.run_start) {
            builder.run_open = true;
            builder.run_start = *c.run_start;
        }
        if (c.piece_start) {
            builder.piece_open = true;
            builder.piece = {*c.piece_start, *c.piece_start + 1.0, *c.piece_start + 1.0};
        }
        std::optional<double> got = has_pending(builder);
        // Stops before the comparison below, which reads the expected value and needs it to be
        // present.
        ASSERT_EQ(got.has_value(), c.pending.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.pending, 1e-9) << c.name;
        }
    }
}

}  // namespace
