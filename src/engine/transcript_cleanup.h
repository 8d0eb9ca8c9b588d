// Repairs of the recogniser's typical failures in transcript segments: a
// phrase looping inside one line, one line emitted again and again, one word
// repeated many times, filler-only lines and punctuation left at the start of
// a line. Only segment texts change, or whole segments go; times, speakers and
// the other fields are never touched.
#pragma once

#include "core/poison_mutex.h"
#include "engine/event_line.h"
#include "engine/transcript_segment.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// How often each word key occurs in a transcript (or in a whole live meeting).
struct WordStats {
    std::unordered_map<std::string, std::uint64_t> counts;
    std::uint64_t total = 0;  // words with a non-empty key
};

// A live meeting's statistics, shared by its chunk requests.
using MeetingWordStats = core::PoisonMutex<WordStats>;

// What tidy_lines did.
struct TidyReport {
    std::uint64_t lost_leading_marks = 0;
    std::uint64_t filler_only = 0;
    std::uint64_t empty = 0;

    // One INFO line under the label, nothing when every count is 0.
    void log(std::string_view label) const;
};

// The length of the run of equal keys starting at `index`; 1 for an empty key
// or the last key.
std::size_t run_length(const std::vector<std::string>& keys, std::size_t index);

// A phrase of one to eight words repeated eight times or more inside a line
// is kept once. Returns the number of lines changed.
std::size_t cut_repetition_loops(std::vector<TranscriptSegment>& segments);

// Three or more consecutive segments with the same normalised text keep only
// the first.
std::vector<TranscriptSegment> collapse_repeated_segments(std::vector<TranscriptSegment> segments);

// Drops the punctuation that opens a line (keeping direction marks and a
// minus before a digit), then drops lines without words and lines of filler
// words only.
std::pair<std::vector<TranscriptSegment>, TidyReport> tidy_lines(
    std::vector<TranscriptSegment> segments);

// Adds the text's words: runs of five or more equal words count towards the
// total but not towards their key.
void count_words(WordStats& stats, std::string_view text);

// A run of five or more equal words whose key the statistics have not seen
// keeps only its last word. None when the text stays as it is.
std::optional<std::string> cut_one_word_runs(std::string_view text, const WordStats& stats);

// count_words over the whole transcript, then cut_one_word_runs on every
// line. Returns the number of lines changed.
std::size_t cut_isolated_word_runs(std::vector<TranscriptSegment>& segments);

// Whether the word, squeezed, is one of the filler sounds repeated.
bool is_filler_word(std::string_view word);

// The lists one after the other, then stably sorted by start time.
std::vector<TranscriptSegment> merge_segments(std::vector<std::vector<TranscriptSegment>> lists);

// The clean-up of one live chunk, in order: repetition loops, one-word runs
// against the meeting's statistics (once 200 words came before), repeated
// lines within the segments of one packed piece, and tidy_lines.
void clean_live_chunk(std::vector<StreamSegment>& segments, MeetingWordStats* meeting_words);

}  // namespace engine
