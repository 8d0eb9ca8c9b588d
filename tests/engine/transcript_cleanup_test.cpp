// The repairs of decoder failures in transcript lines.
#include "engine/transcript_cleanup.h"
#include "engine/text_keys.h"

#include <gtest/gtest.h>

namespace {

using engine::TranscriptSegment;

// Gives the line a length of 100 cs, one second, so lines that start 100 cs apart touch without
// overlapping.
TranscriptSegment line(std::int64_t start_cs, std::string text) {
    TranscriptSegment segment;
    segment.start_cs = start_cs;
    segment.stop_cs = start_cs + 100;
    segment.text = std::move(text);
    return segment;
}

// The first line starts at 0 and the next ones follow 100 cs apart, so a line's start time tells
// its original index even after others are removed.
std::vector<TranscriptSegment> lines(std::vector<std::string> texts) {
    std::vector<TranscriptSegment> out;
    std::int64_t at = 0;
    for (auto& text : texts) {
        out.push_back(line(at, std::move(text)));
        at += 100;
    }
    return out;
}

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments)
        out.push_back(s.text);
    return out;
}

// word_key drops punctuation and is what repeated words are compared by. squeeze_word shortens
// runs of one character to a single one and keeps punctuation, so "umm-hmm" gives "um-hm" and
// "..." gives ".".
TEST(WordKeys, KeepLettersAndDigitsLowerCasedOneByOne) {
    struct Case {
        const char* word;
        const char* key;
        const char* squeezed;
    };
    const Case cases[] = {
        {"Go,", "go", "go,"},           {"UHHH", "uhhh", "uh"},
        {"umm-hmm", "ummhmm", "um-hm"}, {"...", "", "."},
        {"ΟΔΟΣ", "οδοσ", "οδοσ"},     // each letter alone: no final sigma
        {"İ", "i\u0307", "i\u0307"},  // a mapping of two characters
        {"שָׁלוֹם!", "שָׁלוֹם", "שָׁלוֹם!"},     {"12½", "12½", "12½"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::word_key(c.word), c.key) << c.word;
        EXPECT_EQ(engine::squeeze_word(c.word), c.squeezed) << c.word;
    }
    // Splitting goes by Unicode white space: the no-break space and the ideographic space separate
    // words too, and blanks at the ends or in a row make no empty words.
    EXPECT_EQ(engine::split_words("\u00A0 a  b\u3000c "),
              (std::vector<std::string_view>{"a", "b", "c"}));
}

// A phrase must occur at least eight times in a row, whether it is one word or several. The last
// copy is the one kept, which is why "Go, go, ... go." ends as "go." and the comma before "fine
// then" survives. Text around the loop, including leading blanks, stays as it was.
TEST(RepetitionLoops, KeepOneCopyOfALoopInsideALine) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: left alone
    };
    const Case cases[] = {
        {"no no no no no no no", nullptr},  // 7 words
        {"no no no no no no no no", "no"},
        {"Go, go, go, go, go, go, go.", nullptr},  // 7 words
        {"Go, go, go, go, go, go, go, go.", "go."},
        {"I mean I mean I mean I mean I mean I mean I mean I mean, fine then", "I mean, fine then"},
        {"so I mean I mean I mean I mean I mean I mean I mean then", nullptr},  // 7 times
        {"  a b c a b c a b c a b c a b c a b c a b c a b c end", "  a b c end"},
        {"... ... ... ... ... ... ... ... ...", nullptr},  // no keys to compare
    };
    for (const auto& c : cases) {
        auto segments = lines({c.text});
        // Edits the lines in place and returns how many were changed, so a line left alone must
        // give 0 and identical text.
        std::size_t changed = engine::cut_repetition_loops(segments);
        EXPECT_EQ(changed, c.expected ? 1u : 0u) << c.text;
        EXPECT_EQ(segments[0].text, c.expected ? c.expected : c.text) << c.text;
    }
}

// Lines are compared by their word keys, so case and punctuation make no difference. Unlike a loop
// inside a line, the first copy is kept, with its own spelling and times.
TEST(RepeatedSegments, ThreeOrMoreCollapseToTheFirst) {
    auto three = engine::collapse_repeated_segments(
        lines({"Thank you.", "thank you", "THANK YOU!", "next"}));
    EXPECT_EQ(texts(three), (std::vector<std::string>{"Thank you.", "next"}));
    EXPECT_EQ(three[1].start_cs, 300);  // times travel with their lines

    auto two = engine::collapse_repeated_segments(lines({"Thank you.", "thank you", "next"}));
    EXPECT_EQ(texts(two), (std::vector<std::string>{"Thank you.", "thank you", "next"}));

    // Lines without words count as equal.
    auto empty = engine::collapse_repeated_segments(lines({"...", "!", "?!"}));
    EXPECT_EQ(texts(empty), (std::vector<std::string>{"..."}));
}

TEST(TidyLines, DropOpeningMarksFillerAndEmptyLines) {
    struct Case {
        const char* text;
        const char* kept;  // nullptr: dropped
    };
    // A hyphen directly before a digit is a minus sign and stays, while loose dashes go. Leading
    // blanks are removed along with marks but left alone when there are none. A line is dropped
    // when all its words are fillers; "hmm okay" has a real word and is kept whole.
    const Case cases[] = {
        {"... hello", "hello"},
        {"-5 degrees", "-5 degrees"},
        {"- - five", "five"},
        {"  hello", "  hello"},
        {"\u200F, שלום", "\u200Fשלום"},  // the direction mark stays
        {"\u200Fשלום", "\u200Fשלום"},
        {"\u2026 and then", "and then"},
        {"uh, um", nullptr},
        {"...", nullptr},
        {"hmm okay", "hmm okay"},
        {"umm-hmm", nullptr},  // split into two fillers
        {"אהמ... אה", nullptr},
        {"hahaha", nullptr},
    };
    for (const auto& c : cases) {
        auto [kept, report] = engine::tidy_lines(lines({c.text}));
        if (c.kept) {
            ASSERT_EQ(kept.size(), 1u) << c.text;
            EXPECT_EQ(kept[0].text, c.kept) << c.text;
        } else {
            EXPECT_TRUE(kept.empty()) << c.text;
        }
    }

    // Each line falls under one heading at most: "... hello" and ", ok" lose marks, "uh, um" is
    // filler, and "..." counts as empty, not as a line that lost marks. "fine" passes through
    // uncounted.
    auto [kept, report] = engine::tidy_lines(lines({"... hello", "uh, um", "...", "fine", ", ok"}));
    EXPECT_EQ(texts(kept), (std::vector<std::string>{"hello", "fine", "ok"}));
    EXPECT_EQ(report.lost_leading_marks, 2u);
    EXPECT_EQ(report.filler_only, 1u);
    EXPECT_EQ(report.empty, 1u);
}

TEST(FillerWords, RepeatedFillerSoundsOnly) {
    struct Case {
        const char* word;
        bool filler;
    };
    // Stretched sounds match however long they are, but the word must arrive without punctuation:
    // "haha!" fails. "umm-hmm" fails as one word too, and tidy_lines drops it because it splits at
    // the hyphen first.
    const Case cases[] = {
        {"Ummmm", true}, {"umm-hmm", false}, {"hahaha", true}, {"mmm", true},
        {"Hmm", true},   {"ham", false},     {"אהמ", true},    {"חחח", true},
        {"", false},     {"uhm", false},     {"haha!", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::is_filler_word(c.word), c.filler) << c.word;
}

TEST(WordRuns, CountsAndCutsOfOneWordRepeated) {
    std::vector<std::string> keys{"la", "la", "la", "", "", "x"};
    EXPECT_EQ(engine::run_length(keys, 0), 3u);
    // The next key is empty as well, yet the run is 1: words without letters or digits must not
    // pass for repetitions of each other.
    EXPECT_EQ(engine::run_length(keys, 3), 1u);  // an empty key
    EXPECT_EQ(engine::run_length(keys, 5), 1u);  // the last key

    engine::WordStats stats;
    // Six "yes", one "and" and a last "yes" make 8 words. Leaving the run out of the per-word
    // counts keeps a decoder loop from making its own word look common.
    engine::count_words(stats, "yes yes yes yes yes yes and yes");
    EXPECT_EQ(stats.total, 8u);
    EXPECT_EQ(stats.counts["yes"], 1u);  // the run of six adds to the total only
    EXPECT_EQ(stats.counts["and"], 1u);
}

// A run is cut when its word does not occur elsewhere in the transcript. "yes" also stands in the
// first line, so its run may be real speech and stays; "la" occurs nowhere else and shrinks to one
// copy, with the leading blank kept.
TEST(WordRuns, IsolatedRunsCollapseOverAWholeTranscript) {
    auto transcript = lines({"yes I said", "yes yes yes yes yes yes", " la la la la la la end"});
    EXPECT_EQ(engine::cut_isolated_word_runs(transcript), 1u);
    EXPECT_EQ(texts(transcript),
              (std::vector<std::string>{"yes I said", "yes yes yes yes yes yes", " la end"}));

    // With empty statistics no word has been seen outside a run, so the length alone decides: four
    // copies stay and five are cut to the last one, full stop included.
    engine::WordStats none;
    EXPECT_EQ(engine::cut_one_word_runs("la la la la", none), std::nullopt);  // under 5 words
    EXPECT_EQ(engine::cut_one_word_runs("La, la, la, la, la.", none), "la.");
}

TEST(MergeSegments, SortsByStartKeepingSourceOrderOnTies) {
    std::vector<TranscriptSegment> mic{line(100, "mic first"), line(300, "mic second")};
    std::vector<TranscriptSegment> system{line(100, "system first"), line(50, "system early")};
    // Both sources have a line at 100; the microphone's comes first because its list is passed
    // first. The input need not be sorted, as "system early" shows.
    auto merged = engine::merge_segments({mic, system});
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"system early", "mic first", "system first",
                                                       "mic second"}));
}

// clean_live_chunk applies the repairs to a live chunk in place: repeated lines are collapsed
// within a piece, then marks and fillers are tidied. Cutting runs of one word also needs the
// meeting's statistics, which may be null.
TEST(LiveChunkCleanUp, CollapsesWithinAPieceAndCutsRunsAfterTwoHundredWords) {
    auto stream = [](std::vector<std::pair<std::string, std::optional<std::size_t>>> rows) {
        std::vector<engine::StreamSegment> out;
        std::int64_t at = 0;
        for (auto& [text, piece] : rows) {
            out.push_back({line(at, text), piece});
            at += 100;
        }
        return out;
    };
    // The same line three times across two pieces is not a loop.
    auto segments = stream({{"again", 0}, {"again", 0}, {"again", 1}, {"uh", 1}});
    engine::clean_live_chunk(segments, nullptr);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[2].piece, std::optional<std::size_t>(1));

    segments = stream({{"again", 0}, {"again", 0}, {"again", 0}, {"... next", 0}});
    engine::clean_live_chunk(segments, nullptr);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].segment.text, "next");

    engine::MeetingWordStats meeting;
    auto run = stream({{"la la la la la la", std::nullopt}});
    // Early in a meeting too few words are known to tell whether "la" is isolated, so the run of
    // six is left alone.
    engine::clean_live_chunk(run, &meeting);
    EXPECT_EQ(run[0].segment.text, "la la la la la la");  // fewer than 200 words before
    {
        // The inner block ends the hold on the statistics before clean_live_chunk is given them
        // again. Raising the total alone reaches the 200-word limit without adding any count for
        // "la", so the same run now looks isolated and is cut.
        auto stats = meeting.lock();
        stats->total = 200;
    }
    run = stream({{"la la la la la la", std::nullopt}});
    engine::clean_live_chunk(run, &meeting);
    EXPECT_EQ(run[0].segment.text, "la");
}

}  // namespace
