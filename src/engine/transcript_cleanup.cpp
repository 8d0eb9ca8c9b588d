/*
 * Repairs transcript lines by splitting them into words, comparing the words through normalised
 * keys, and rebuilding a line from its original words when something was cut. The text-level
 * cutters return no value for a line that needs no change, so callers assign and count real
 * changes only. Whole-transcript functions and the live path share these helpers. The live path
 * also keeps word counts across chunks behind a lock, and it removes lines only after the steps
 * that rely on each line's index.
 */
#include "engine/transcript_cleanup.h"

#include "core/log.h"
#include "engine/text_keys.h"

#include <algorithm>
#include <array>

namespace engine {

namespace {

constexpr const char* kTranscriptCleanupLog = "halvorn::engine";

// A loop is a phrase of up to this many words repeated at least this often.
constexpr std::size_t kLoopPhraseWords = 8;
// Repeats are counted in whole copies: a line with "ok" seven times in a row is left to the
// one-word-run rule, while the eighth copy makes it a loop.
constexpr std::size_t kLoopRepeats = 8;
// A run of one word this long is suspicious.
constexpr std::size_t kWordRun = 5;
// A live meeting cuts one-word runs only once this many words came before.
constexpr std::uint64_t kLiveWordsBeforeCut = 200;

// The array size must match the list, and no entry may squeeze to nothing: the squeezed size is
// used as a divisor in is_filler_word, and a missing entry would be an empty view.
constexpr std::array<std::string_view, 12> kFillerTokens = {
    "אה", "אמ", "אהמ", "אהם", "המ", "ח", "חה", "uh", "um", "hm", "m", "ha",
};

// Gives one key per word at the same index, empty keys included, because callers use positions
// found in the keys to pick from the words.
std::vector<std::string> keys_of(const std::vector<std::string_view>& words) {
    std::vector<std::string> keys;
    keys.reserve(words.size());
    for (auto word : words)
        keys.push_back(word_key(word));
    return keys;
}

// The text's leading white space, then the words joined with single spaces.
std::string rejoin(std::string_view original, const std::vector<std::string_view>& words) {
    // The words are views into the original text, so the result is built in a fresh string. Longer
    // gaps between words and trailing white space are lost, which is why callers come here only
    // for a line that really changed.
    std::string out(original.substr(0, leading_white_space(original)));
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += words[i];
    }
    return out;
}

// How many times the phrase of `length` keys at `start` repeats back to back.
std::size_t repeats_at(const std::vector<std::string>& keys, std::size_t start,
                       std::size_t length) {
    // The phrase itself is the first copy, and each later copy is compared with it. For keys a b a
    // b a with start 0 and length 2, the copy at 2 matches, then 0 + 3 * 2 exceeds 5 and the
    // answer is 2. The bound is tested first because std::equal reads a full phrase from the later
    // position.
    std::size_t repeats = 1;
    while (start + (repeats + 1) * length <= keys.size() &&
           std::equal(keys.begin() + static_cast<std::ptrdiff_t>(start),
                      keys.begin() + static_cast<std::ptrdiff_t>(start + length),
                      keys.begin() + static_cast<std::ptrdiff_t>(start + repeats * length))) {
        ++repeats;
    }
    return repeats;
}

// The text without its repetition loops; none when there is none.
std::optional<std::string> cut_loops(std::string_view text) {
    auto words = split_words(text);
    // Even a one-word phrase needs eight words to loop, so shorter lines leave before any keys are
    // built.
    if (words.size() < kLoopRepeats)
        return std::nullopt;
    auto keys = keys_of(words);
    std::vector<std::string_view> out;
    bool changed = false;
    std::size_t p = 0;
    while (p < words.size()) {
        bool cut = false;
        // Shorter phrases are tried first so that a loop shrinks as far as it can: sixteen times
        // "no" is one word repeated 16 times and leaves one "no", whereas length 2 would match 8
        // times and leave two. The second condition skips lengths for which eight copies no longer
        // fit.
        for (std::size_t length = 1;
             length <= kLoopPhraseWords && p + kLoopRepeats * length <= words.size(); ++length) {
            // Empty keys equal one another whatever their words were, so a phrase made only of
            // them proves no loop. A phrase with at least one non-empty key is still tested.
            bool all_empty = std::all_of(keys.begin() + static_cast<std::ptrdiff_t>(p),
                                         keys.begin() + static_cast<std::ptrdiff_t>(p + length),
                                         [](const std::string& k) { return k.empty(); });
            if (all_empty)
                continue;
            std::size_t repeats = repeats_at(keys, p, length);
            if (repeats < kLoopRepeats)
                continue;
            // One copy: the phrase's first words, then the last word of the
            // last repetition, which carries the loop's closing punctuation.
            out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(p),
                       words.begin() + static_cast<std::ptrdiff_t>(p + length - 1));
            // With "go on" eight times from p = 0, words[0] was inserted above and words[15] is
            // added here. For a one-word phrase the insert above is empty and this is the single
            // word kept.
            out.push_back(words[p + length * repeats - 1]);
            // Only whole copies are skipped. A partial copy after them stays and is scanned like
            // other words.
            p += length * repeats;
            cut = changed = true;
            break;
        }
        // A word that starts no loop is kept and the scan moves on by one, so a loop may begin
        // anywhere in the line.
        if (!cut)
            out.push_back(words[p++]);
    }
    if (!changed)
        return std::nullopt;
    return rejoin(text, out);
}

// These are Unicode's invisible bidirectional controls: marks, embeddings and overrides, and
// isolates. They affect how mixed right-to-left text is laid out, so drop_leading_marks carries
// them over instead of dropping them.
bool is_direction_mark(char32_t c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// The text without the punctuation that opens it; none when it has none.
std::optional<std::string> drop_leading_marks(std::string_view text) {
    // Direction marks met on the way are collected here and put back in front of the content, in
    // their original order.
    std::string marks;
    bool dropped = false;
    // Starts at the end of the text, so a line made of nothing but punctuation and white space
    // comes back as its direction marks alone.
    std::size_t content = text.size();
    for (std::size_t i = 0; i < text.size();) {
        auto [c, next] = decode_char(text, i);
        if (is_direction_mark(c)) {
            marks.append(text.substr(i, next - i));
        } else if (c == '.' || c == ',' || c == U'\u2026') {
            dropped = true;
        } else if (c == '-') {
            // A minus directly before a digit belongs to a number and ends the scan: "... -5"
            // becomes "-5", while "- yes" becomes "yes". The size test keeps the look-ahead inside
            // the text when the line ends in a hyphen.
            if (next < text.size() && is_ascii_digit(decode_char(text, next).code)) {
                content = i;
                break;
            }
            dropped = true;
        } else if (!is_white_space(c)) {
            // White space neither ends the scan nor counts as dropped. A line that opens with
            // spaces alone is therefore returned unchanged, but spaces around dropped punctuation
            // go with it.
            content = i;
            break;
        }
        i = next;
    }
    if (!dropped)
        return std::nullopt;
    return marks + std::string(text.substr(content));
}

// The maximal runs of alphanumeric characters.
std::vector<std::string_view> alphanumeric_runs(std::string_view text) {
    // The runs are views into the text, so the caller must not change that text while using them.
    // "uh-huh, ok" gives "uh", "huh" and "ok".
    std::vector<std::string_view> runs;
    std::size_t start = 0;
    bool in_run = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, next] = decode_char(text, i);
        if (is_alphanumeric(c)) {
            if (!in_run)
                start = i;
            in_run = true;
        } else if (in_run) {
            runs.push_back(text.substr(start, i - start));
            in_run = false;
        }
        i = next;
    }
    // A run that reaches the end of the text meets no closing character in the loop and is added
    // here.
    if (in_run)
        runs.push_back(text.substr(start));
    return runs;
}

// One line of tidy_lines: whether it stays, counted in the report.
bool tidy_line(TranscriptSegment& segment, TidyReport& report) {
    // The stripped text must be stored before the runs are taken, since they point into
    // segment.text and assigning to it afterwards would leave them dangling.
    auto without_marks = drop_leading_marks(segment.text);
    if (without_marks)
        segment.text = std::move(*without_marks);
    auto runs = alphanumeric_runs(segment.text);
    // Tested before the filler check because std::all_of is true for an empty range, which would
    // count a wordless line as filler.
    if (runs.empty()) {
        ++report.empty;
        return false;
    }
    if (std::all_of(runs.begin(), runs.end(), is_filler_word)) {
        ++report.filler_only;
        return false;
    }
    // Counted only for a line that stays, so each line adds to at most one of the three counts.
    if (without_marks)
        ++report.lost_leading_marks;
    return true;
}

}  // namespace

void TidyReport::log(std::string_view label) const {
    if (lost_leading_marks == 0 && filler_only == 0 && empty == 0)
        return;
    LOG_INFO(kTranscriptCleanupLog,
             "{}: tidied the lines: {} lost the marks that opened them, {} filler-only and {} "
             "empty dropped",
             label, lost_leading_marks, filler_only, empty);
}

// The result is at least 1, which lets callers advance by it without stalling. Empty keys do not
// join into runs, so such words are handled one at a time. For keys a a b, index 0 gives 2 and
// index 2 gives 1.
std::size_t run_length(const std::vector<std::string>& keys, std::size_t index) {
    if (index + 1 >= keys.size() || keys[index].empty())
        return 1;
    std::size_t end = index + 1;
    while (end < keys.size() && keys[end] == keys[index])
        ++end;
    return end - index;
}

std::size_t cut_repetition_loops(std::vector<TranscriptSegment>& segments) {
    std::size_t changed = 0;
    for (auto& segment : segments) {
        if (auto text = cut_loops(segment.text)) {
            segment.text = std::move(*text);
            ++changed;
        }
    }
    return changed;
}

std::vector<TranscriptSegment> collapse_repeated_segments(std::vector<TranscriptSegment> segments) {
    std::vector<TranscriptSegment> kept;
    kept.reserve(segments.size());
    std::size_t start = 0;
    while (start < segments.size()) {
        // Each later line is compared with the first of its run. Lines that normalise to an empty
        // string also equal one another, so three of those in a row shrink to one.
        std::string line = normalize_line(segments[start].text);
        std::size_t end = start + 1;
        while (end < segments.size() && normalize_line(segments[end].text) == line)
            ++end;
        // Two equal lines may be genuine speech and both stay; from three on, one is kept. It
        // keeps its own times, and the span of the dropped lines is not added to it.
        std::size_t keep = end - start >= 3 ? 1 : end - start;
        for (std::size_t i = start; i < start + keep; ++i)
            kept.push_back(std::move(segments[i]));
        start = end;
    }
    return kept;
}

std::pair<std::vector<TranscriptSegment>, TidyReport> tidy_lines(
    std::vector<TranscriptSegment> segments) {
    std::vector<TranscriptSegment> kept;
    TidyReport report;
    for (auto& segment : segments) {
        if (tidy_line(segment, report))
            kept.push_back(std::move(segment));
    }
    return {std::move(kept), report};
}

void count_words(WordStats& stats, std::string_view text) {
    auto keys = keys_of(split_words(text));
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t run = run_length(keys, i);
        if (!keys[i].empty()) {
            stats.total += run;
            // A long run must not vouch for itself: "yes" six times adds 6 to the total and
            // nothing to its key, so cut_one_word_runs still sees it as unknown. "yes yes" adds 2
            // to both.
            if (run < kWordRun)
                stats.counts[keys[i]] += run;
        }
        i += run;
    }
}

std::optional<std::string> cut_one_word_runs(std::string_view text, const WordStats& stats) {
    auto words = split_words(text);
    if (words.size() < kWordRun)
        return std::nullopt;
    auto keys = keys_of(words);
    std::vector<std::string_view> out;
    bool changed = false;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t run = run_length(keys, i);
        // A key counted in a shorter run is taken as a word really used in the talk, and its long
        // runs stay. An empty key always has a run of 1 here, so it cannot reach the cut.
        auto seen = stats.counts.find(keys[i]);
        bool known = seen != stats.counts.end() && seen->second > 0;
        if (run >= kWordRun && !known) {
            // The last copy is kept for its closing punctuation: "so so so so so." becomes "so."
            // when the key is unknown.
            out.push_back(words[i + run - 1]);
            changed = true;
        } else {
            out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
                       words.begin() + static_cast<std::ptrdiff_t>(i + run));
        }
        i += run;
    }
    if (!changed)
        return std::nullopt;
    return rejoin(text, out);
}

std::size_t cut_isolated_word_runs(std::vector<TranscriptSegment>& segments) {
    // All lines are counted before the first cut, so an ordinary use late in the transcript
    // protects a run near its start.
    WordStats stats;
    for (const auto& segment : segments)
        count_words(stats, segment.text);
    std::size_t changed = 0;
    for (auto& segment : segments) {
        if (auto text = cut_one_word_runs(segment.text, stats)) {
            segment.text = std::move(*text);
            ++changed;
        }
    }
    return changed;
}

bool is_filler_word(std::string_view word) {
    // Squeezed once, on the first call, and reused by later calls. Words and tokens must go
    // through the same squeeze_word to be comparable.
    static const auto tokens = [] {
        std::array<std::string, kFillerTokens.size()> out;
        for (std::size_t i = 0; i < kFillerTokens.size(); ++i)
            out[i] = squeeze_word(kFillerTokens[i]);
        return out;
    }();
    std::string squeezed = squeeze_word(word);
    if (squeezed.empty())
        return false;
    for (const auto& token : tokens) {
        // The word must be a whole number of copies of the token, measured in bytes. A squeezed
        // "haha" against a token "ha" has 4 % 2 == 0 and matches at 0 and 2. The size test also
        // keeps each comparison within the word.
        if (squeezed.size() < token.size() || squeezed.size() % token.size() != 0)
            continue;
        bool repeated = true;
        for (std::size_t at = 0; at < squeezed.size() && repeated; at += token.size())
            repeated = squeezed.compare(at, token.size(), token) == 0;
        if (repeated)
            return true;
    }
    return false;
}

std::vector<TranscriptSegment> merge_segments(std::vector<std::vector<TranscriptSegment>> lists) {
    std::vector<TranscriptSegment> merged;
    for (auto& list : lists)
        std::move(list.begin(), list.end(), std::back_inserter(merged));
    // Lines with the same start_cs keep the order of their lists, so the order in which the caller
    // passes the lists decides ties.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const TranscriptSegment& a, const TranscriptSegment& b) {
                         return a.start_cs < b.start_cs;
                     });
    return merged;
}

void clean_live_chunk(std::vector<StreamSegment>& segments, MeetingWordStats* meeting_words) {
    // The segments are split into two parallel vectors so that the helpers for plain transcript
    // lines can be used. Up to the grouping below, steps may change texts but must not add, drop
    // or reorder lines, or pieces[i] would belong to another line.
    std::vector<TranscriptSegment> lines;
    std::vector<std::optional<std::size_t>> pieces;
    for (auto& s : segments) {
        lines.push_back(std::move(s.segment));
        pieces.push_back(s.piece);
    }

    if (std::size_t looped = cut_repetition_loops(lines); looped > 0)
        LOG_INFO(kTranscriptCleanupLog,
                 "[live] cut a repetition loop inside {} line(s) of one chunk", looped);

    // Without meeting statistics, this chunk is neither counted nor checked for one-word runs.
    if (meeting_words) {
        auto stats = meeting_words->lock();
        // Read before this chunk is added, so only earlier words count towards the threshold: with
        // 190 before and 30 in the chunk, nothing is cut yet, but the next chunk starts at 220.
        // Counting the whole chunk before cutting lets a normal use in it protect a run.
        std::uint64_t before = stats->total;
        for (const auto& line : lines)
            count_words(*stats, line.text);
        if (before >= kLiveWordsBeforeCut) {
            std::size_t cut = 0;
            for (auto& line : lines) {
                if (auto text = cut_one_word_runs(line.text, *stats)) {
                    line.text = std::move(*text);
                    ++cut;
                }
            }
            if (cut > 0) {
                LOG_INFO(kTranscriptCleanupLog,
                         "[live] cut a one-word run found nowhere else in the meeting in {} "
                         "line(s)",
                         cut);
            }
        }
    }

    // Repeated lines collapse only among the segments of one packed piece.
    std::vector<StreamSegment> collapsed;
    std::size_t removed = 0;
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = start + 1;
        // Two absent pieces compare equal, so neighbouring segments without a piece form one
        // group.
        while (end < lines.size() && pieces[end] == pieces[start])
            ++end;
        // Moving the lines out leaves lines.size() as it was, so the loop bounds hold, but the
        // texts in this range must not be read again.
        std::vector<TranscriptSegment> group(std::make_move_iterator(lines.begin() + start),
                                             std::make_move_iterator(lines.begin() + end));
        std::size_t before = group.size();
        group = collapse_repeated_segments(std::move(group));
        removed += before - group.size();
        for (auto& line : group)
            collapsed.push_back({std::move(line), pieces[start]});
        start = end;
    }
    if (removed > 0) {
        LOG_INFO(kTranscriptCleanupLog,
                 "[live] collapsed a decoder repetition loop in one chunk ({} repeated segment(s) "
                 "removed)",
                 removed);
    }

    TidyReport report;
    // The old elements gave their lines away at the top. The list is refilled from the survivors
    // and ends up empty when none remain.
    segments.clear();
    for (auto& s : collapsed) {
        if (tidy_line(s.segment, report))
            segments.push_back(std::move(s));
    }
    report.log("[live]");
}

}  // namespace engine
