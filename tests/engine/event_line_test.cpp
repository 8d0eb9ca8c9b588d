// Turning the engine's event lines into transcript segments: times, speakers,
// the mapping of packed live windows onto the meeting's timeline, the caption
// test, error events, progress and the "engine:segment" events.
#include "engine/event_line.h"

#include "core/runtime.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace {

using engine::PackedPiece;
using engine::StreamOptions;
using engine::StreamSegment;
using engine::TranscriptSegment;
using engine::client::KestoApiError;

class EventLineTest : public ::testing::Test {
  protected:
    EventLineTest()
        : runtime_(1, 1),
          app_(runtime_,
               core::App::Hooks{[this](std::string_view event, const core::Json& payload) {
                                    std::lock_guard lock(mutex_);
                                    emitted_.push_back(std::string(event) + " " + payload.dump());
                                },
                                nullptr, nullptr}) {}

    // segments_ and error_ carry over from one call to the next within a test, so a count covers
    // all lines handled so far unless the test clears segments_.
    void handle(std::string_view line, const StreamOptions& options = {}) {
        engine::handle_event_line(line, options, app_, segments_, error_);
    }

    static std::string segment(double start, double end, const std::string& text,
                               const std::string& extra = "") {
        core::Json line = {{"type", "segment"}, {"start", start}, {"end", end}, {"text", text}};
        // `extra` is spliced in just before the closing brace, so it must begin with a comma:
        // `,"speaker":4` turns {...,"type":"segment"} into {...,"type":"segment","speaker":4}.
        return line.dump().insert(line.dump().size() - 1, extra);
    }

    // Declared before app_, which is built from it, so that it is constructed first and destroyed
    // last.
    core::Runtime runtime_;
    core::App app_;
    std::mutex mutex_;
    std::vector<std::string> emitted_;
    std::vector<StreamSegment> segments_;
    std::optional<KestoApiError> error_;
};

TEST_F(EventLineTest, TurnsASegmentIntoATranscriptSegmentAndShowsIt) {
    std::vector<std::int64_t> progress;
    StreamOptions options;
    options.progress = [&](std::int64_t stop_cs) { progress.push_back(stop_cs); };
    // Seconds become whole centiseconds by rounding: 1.234 gives 123 and 2.346 gives 235. The
    // leading space of the text is kept.
    handle(segment(1.234, 2.346, " Hello there"), options);
    // Whole-number times and a null speaker are both readable; the line still yields a segment.
    handle(R"({"type":"segment","start":3,"end":4,"text":"x","speaker":null})", options);

    ASSERT_EQ(segments_.size(), 2u);
    EXPECT_EQ(segments_[0].segment.to_json().dump(),
              R"({"startCs":123,"stopCs":235,"text":" Hello there"})");
    EXPECT_EQ(segments_[0].piece, std::nullopt);
    // The progress callback receives each segment's stop time, not its start: 2.346 s and 4 s.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{235, 400}));
    ASSERT_EQ(emitted_.size(), 2u);
    EXPECT_EQ(emitted_[0], R"(engine:segment {"startCs":123,"stopCs":235,"text":" Hello there"})");
}

TEST_F(EventLineTest, AppliesTheRequestsOptions) {
    StreamOptions options;
    // The offset is added to both ends after conversion: 0.5 s is 50 and becomes 1050, 1.0 s
    // becomes 1100. The channel's speaker 1 wins over the 4 in the line.
    options.offset_cs = 1000;
    options.channel_speaker = 1;
    options.channel_speaker_name = "Dana";
    options.provisional = true;
    options.live_session = 7;
    options.live = true;
    handle(segment(0.5, 1.0, "hi", R"(,"speaker":4)"), options);
    ASSERT_EQ(segments_.size(), 1u);
    EXPECT_EQ(segments_[0].segment.to_json().dump(),
              R"({"startCs":1050,"stopCs":1100,"text":"hi","speaker":1,"speakerName":"Dana",)"
              R"("provisional":true,"liveSession":7})");
    EXPECT_TRUE(emitted_.empty());  // a live request shows its segments itself

    // With no channel speaker set, the engine's own speaker number stays. The first segment is
    // still held, hence index 1 below.
    StreamOptions plain;
    handle(segment(0, 1, "hi", R"(,"speaker":4)"), plain);
    EXPECT_EQ(segments_[1].segment.speaker, 4);
}

TEST_F(EventLineTest, MapsPackedPiecesOntoTheMeetingsTimeline) {
    // A time inside a piece maps to the piece's place in the meeting plus the distance from the
    // piece's start, all in seconds: 4.0 in the second piece is 250.0 + (4.0 - 3.5) = 250.5 s, or
    // 25050.
    std::vector<PackedPiece> pieces = {
        {std::nullopt, std::nullopt, 0.0, 3.0, 100.0, false},
        {std::string("Ana"), 2, 3.5, 6.0, 250.0, false},
    };
    StreamOptions options;
    options.pieces = &pieces;
    options.offset_cs = 999999;  // not used for mapped segments
    // The channel's speaker fills in where a piece has none: the first piece gives 0 and "Mic",
    // the second keeps 2 and "Ana".
    options.channel_speaker = 0;
    options.channel_speaker_name = "Mic";
    auto mapped = [](std::int64_t start, std::int64_t stop, std::int32_t speaker,
                     const char* name) {
        return TranscriptSegment{start, stop, "t", speaker, name, false, std::nullopt};
    };
    struct Case {
        double start, end;
        std::optional<TranscriptSegment> expected;
        std::optional<std::size_t> piece;
    };
    // The piece with the larger overlap takes the segment, and both ends are limited to it. From
    // 2.75 to 3.75 each piece has 0.25 s; the later one wins, the start moves up to 3.5 (25000)
    // and the stop is 250.25 s (25025). From 2.5 to 3.2 the stop is cut to 3.0, which gives 10300.
    const Case cases[] = {
        // inside the second piece
        {4.0, 5.0, mapped(25050, 25150, 2, "Ana"), 1},
        // in the silence between the pieces: dropped
        {3.1, 3.4, std::nullopt, std::nullopt},
        // straddling the first piece's end: cut there
        {2.5, 3.2, mapped(10250, 10300, 0, "Mic"), 0},
        // overlapping both equally: the later piece
        {2.75, 3.75, mapped(25000, 25025, 2, "Ana"), 1},
        // starting before its piece: clamped to the piece's start
        {3.0, 4.0, mapped(25000, 25050, 2, "Ana"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        segments_.clear();
        handle(segment(c.start, c.end, "t"), options);
        if (!c.expected) {
            EXPECT_TRUE(segments_.empty());
            continue;
        }
        ASSERT_EQ(segments_.size(), 1u);
        EXPECT_EQ(segments_[0].segment, *c.expected);
        EXPECT_EQ(segments_[0].piece, c.piece);
    }
    // An empty list is not the same as no list: with nothing to overlap every segment is dropped,
    // whereas a request without pieces uses the plain offset.
    std::vector<PackedPiece> none;
    options.pieces = &none;
    segments_.clear();
    handle(segment(0, 1, "t"), options);
    EXPECT_TRUE(segments_.empty());
}

TEST_F(EventLineTest, DropsCaptionsWhereAsked) {
    struct Case {
        const char* text;
        bool caption;
    };
    // A caption is one pair of brackets, parentheses or asterisks around the whole text with
    // something inside, or a known closing phrase. "[a] and [b]" begins and ends with brackets yet
    // is speech, and a blank pair does not count.
    const Case cases[] = {
        {"[Music]", true},      {" (applause) ", true}, {"*laughs*", true},
        {"Thank you.", true},   {"[a] and [b]", false}, {"[ ]", false},
        {"()", false},          {"(a) b", false},       {"[music] playing", false},
        {"Hello there", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::looks_like_caption(c.text), c.caption) << c.text;

    StreamOptions checked;
    checked.check_hallucinations = true;
    handle(segment(0, 1, "[Music]"), checked);
    EXPECT_TRUE(segments_.empty());
    handle(segment(0, 1, "[Music]"));  // the test is off
    EXPECT_EQ(segments_.size(), 1u);

    // The last field turns the caption test on for this piece, whatever the request says.
    std::vector<PackedPiece> pieces = {{std::nullopt, std::nullopt, 0, 5, 0, true}};
    StreamOptions packed;
    packed.pieces = &pieces;
    packed.check_hallucinations = false;  // the piece's flag decides
    handle(segment(0, 1, "Thanks for watching!"), packed);
    // The one segment is the "[Music]" kept by the unchecked call above; the closing phrase added
    // nothing.
    EXPECT_EQ(segments_.size(), 1u);
}

TEST_F(EventLineTest, RecordsTheLastErrorAndSkipsWhatItCannotRead) {
    handle(R"({"type":"progress","progress":10})");
    handle(R"({"type":"error","message":"first"})");
    // An error line without a code is given "internal_error".
    EXPECT_EQ(error_->to_string(), "[internal_error] first");
    handle(R"({"type":"segment","start":0,"end":1})");  // no text: skipped
    handle(R"({"type":"finished"})");
    handle("not json");
    // Neither an error nor an unreadable line ends the reading: later segments are still
    // collected.
    handle(segment(0, 1, "still here"));
    handle(R"({"type":"error","code":"decode_failed","message":"second"})");
    handle(R"({"type":"result","text":"still here"})");
    // The second error replaces the first, code and message alike.
    EXPECT_EQ(error_->code, "decode_failed");
    EXPECT_EQ(error_->message, "second");
    // The "result" line repeats the text but must not add it a second time.
    ASSERT_EQ(segments_.size(), 1u);
    EXPECT_EQ(segments_[0].segment.text, "still here");
}

TEST(SecondsToCs, RoundsHalvesAwayFromZeroAndSaturates) {
    EXPECT_EQ(engine::seconds_to_cs(1.234), 123);
    // 0.125 is exact in binary, so this is a true half, 12.5: rounding half to even would give 12.
    EXPECT_EQ(engine::seconds_to_cs(0.125), 13);
    EXPECT_EQ(engine::seconds_to_cs(-0.125), -13);
    EXPECT_EQ(engine::seconds_to_cs(std::nan("")), 0);
    // Converting a double beyond the range of int64 is undefined in C++, so such values, like NaN,
    // have to be caught before the cast.
    EXPECT_EQ(engine::seconds_to_cs(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(engine::seconds_to_cs(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
