/*
 * Checks the text and Markdown exports of meetings and dictations byte for byte, along with the
 * formatters they rely on for dates, durations, line stamps and speaker labels. The layout tests
 * build a record in memory, resolve its names with export_speaker_names where names matter, and
 * pass both to the renderers. Meeting dates are shown in local time, so a test that checks a
 * converted date holds a TimeZone object while it renders. The summary block is covered
 * separately, because its wording depends on the stored summary, the untranscribed seconds and the
 * Finish state together.
 */
#include "library/render.h"

#include "time_zone.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using library::MeetingRecord;
using library_testing::TimeZone;

// Gathers the cases the layouts must handle in one record: a padded summary, padded and blank
// lines, a stored speaker name, default names and a line without a speaker.
MeetingRecord weekly() {
    MeetingRecord record;
    record.meeting.id = "m1";
    record.meeting.title = "Weekly sync";
    record.meeting.created_at = "2024-05-02T12:30:00+00:00";
    // 3725 s is 1 × 3600 + 2 × 60 + 5, shown as 01:02:05.
    record.meeting.duration_sec = 3725;
    record.meeting.summary = "  Decided to ship.\nMore. ";
    record.meeting.source = "meeting";
    // Starts are in hundredths of a second: 6500 is 65 s, stamped 01:05. The third line holds only
    // blanks, so it is left out of the transcript, and its speaker 2 is missing from the
    // participants too.
    record.segments = {
        {1, 0, 100, 0, "  Hello  "},
        {2, 6500, 6600, 1, "Hi there"},
        {3, 12000, 12100, 2, " \t "},
        {4, 450300, 450400, 5, "named"},
        {5, 720000, 720100, std::nullopt, "late"},
    };
    record.action_items = {{1, "Send notes", true}, {2, "Book room", false}};
    record.speaker_names = {{5, "Ann"}};
    return record;
}

// The golden files of weekly(), with "@DATE@" for the local date text.
constexpr std::string_view kWeeklyText = R"(Weekly sync
Date: @DATE@
Duration: 01:02:05
Participants: You, Participants, Ann, Unknown speaker

SUMMARY
Decided to ship.
More.

ACTION ITEMS
[x] Send notes

[ ] Book room

TRANSCRIPT
[00:00] You: Hello
[01:05] Participants: Hi there
[75:03] Ann: named
[120:00] Unknown speaker: late
)";

// The transcript lines match the text layout exactly; only the headings, list marks and blank
// lines around them differ.
constexpr std::string_view kWeeklyMarkdown = R"(# Weekly sync

- Date: @DATE@
- Duration: 01:02:05
- Participants: You, Participants, Ann, Unknown speaker

## Summary

Decided to ship.
More.

## Action Items

- [x] Send notes

- [ ] Book room

## Transcript

[00:00] You: Hello
[01:05] Participants: Hi there
[75:03] Ann: named
[120:00] Unknown speaker: late
)";

// Fills in the first placeholder, whose length is the 6. The golden text must contain it:
// otherwise find gives npos and replace throws std::out_of_range.
std::string with_date(std::string_view golden, const std::string& date) {
    std::string out(golden);
    out.replace(out.find("@DATE@"), 6, date);
    return out;
}

TEST(RenderTest, MeetingLayoutsAreByteExactInEachTimeZone) {
    struct Case {
        std::string tz;
        std::string date;
    };
    // POSIX zone strings count westwards, so XST-5:30 is five and a half hours ahead of UTC and
    // 12:30 becomes 18:00. The third zone keeps daylight time from March to November, so a date in
    // May is four hours behind, not five, and gives 08:30.
    const Case cases[] = {
        {"UTC0", "2024-05-02 12:30"},
        {"XST-5:30", "2024-05-02 18:00"},
        {"EST5EDT,M3.2.0,M11.1.0", "2024-05-02 08:30"},
    };
    for (const auto& c : cases) {
        // The object needs a name: a temporary would be destroyed at the end of this statement,
        // before anything is rendered.
        TimeZone zone(c.tz);
        auto record = weekly();
        auto names = library::export_speaker_names(record, std::nullopt);
        EXPECT_EQ(library::render_text(record, names), with_date(kWeeklyText, c.date)) << c.tz;
        EXPECT_EQ(library::render_markdown(record, names), with_date(kWeeklyMarkdown, c.date))
            << c.tz;
    }
}

// Each part falls back on its own: an unreadable date is shown as stored, a negative duration as
// zero, and a meeting whose only line is blank has no participants. The Markdown keeps the blank
// line after its last heading.
TEST(RenderTest, AnEmptyMeetingEndsWithTheTranscriptHeading) {
    TimeZone zone("UTC0");
    MeetingRecord record;
    record.meeting.title = "Empty";
    record.meeting.created_at = "not a date";
    record.meeting.duration_sec = -5;
    record.segments = {{1, 0, 0, 0, "   "}};
    EXPECT_EQ(library::render_text(record, {}),
              "Empty\nDate: not a date\nDuration: 00:00:00\nParticipants: (none)\n\nSUMMARY\n"
              "Summary: coming soon. The transcript below is complete.\n\nACTION ITEMS\n(none)\n\n"
              "TRANSCRIPT\n");
    EXPECT_EQ(library::render_markdown(record, {}),
              "# Empty\n\n- Date: not a date\n- Duration: 00:00:00\n- Participants: (none)\n\n"
              "## Summary\n\nSummary: coming soon. The transcript below is complete.\n\n"
              "## Action Items\n\n_None_\n\n## Transcript\n\n");
}

TEST(RenderTest, PlaceholderSummariesAreReplaced) {
    const std::string stock = "Summary: coming soon. The transcript below is complete.";
    struct Case {
        std::optional<std::string> summary;
        std::string written;
    };
    // Blanks around a summary do not hide a placeholder. The first stock sentence counts only when
    // it is the whole summary, so added words keep it; the second counts only when the key topics
    // phrase follows, with or without topics.
    const Case cases[] = {
        {std::nullopt, stock},
        {" \n ", stock},
        {"  The meeting was transcribed locally.\n", stock},
        {"The meeting was transcribed locally. Then we argued.",
         "The meeting was transcribed locally. Then we argued."},
        {"The conversation was transcribed. Key topics discussed: budget, hiring", stock},
        {"The conversation was transcribed. Key topics discussed:", stock},
        {"The conversation was transcribed.", "The conversation was transcribed."},
    };
    for (const auto& c : cases) {
        MeetingRecord record;
        record.meeting.summary = c.summary;
        std::string text = library::render_text(record, {});
        // Matching from one heading to the next leaves no room for extra text on either side of
        // the summary.
        EXPECT_NE(text.find("SUMMARY\n" + c.written + "\n\nACTION ITEMS"), std::string::npos)
            << text;
    }
}

// What the summary block says of how far the transcript reaches, in both
// layouts: never "complete" for a meeting cut short or still finishing. The
// seconds are worded as the page words them.
TEST(RenderTest, TheSummarySaysWhetherTheTranscriptReachesTheMeetingsEnd) {
    using library::Finish;
    const std::string complete = "The transcript below is complete.";
    auto cut = [](const std::string& words) {
        return "The transcript below is cut short: the last " + words +
               " of the meeting were not transcribed.";
    };
    const std::string finishing = "The end of the meeting is still being transcribed.";
    struct Case {
        std::optional<std::string> summary;
        double untranscribed_sec;
        Finish finish;
        std::string block;  // the summary's lines as written
    };
    // Short gaps keep whole seconds and are never worded as zero: 0.4 gives 1 s and 7 gives 7 s.
    // Larger ones go to the nearest 5 s, so 41 gives 40, 42.5 gives 45 and 58 gives 60 s rather
    // than a minute. Beyond that, minutes are rounded: 95 s is 1.58 min, worded 2 min, and 7190 s
    // is 119.8 min, worded 2 h with the zero minutes dropped.
    const Case cases[] = {
        {std::nullopt, 0, Finish::Done, "Summary: coming soon. " + complete},
        {std::nullopt, 41, Finish::Done, "Summary: coming soon. " + cut("40 s")},
        {std::nullopt, 0.4, Finish::Done, "Summary: coming soon. " + cut("1 s")},
        {std::nullopt, 7, Finish::Done, "Summary: coming soon. " + cut("7 s")},
        {std::nullopt, 42.5, Finish::Done, "Summary: coming soon. " + cut("45 s")},
        {std::nullopt, 58, Finish::Done, "Summary: coming soon. " + cut("60 s")},
        {std::nullopt, 95, Finish::Done, "Summary: coming soon. " + cut("2 min")},
        {std::nullopt, 3725, Finish::Done, "Summary: coming soon. " + cut("1 h 2 min")},
        {std::nullopt, 7190, Finish::Done, "Summary: coming soon. " + cut("2 h")},
        {std::nullopt, 0, Finish::Finishing, "Summary: coming soon. " + finishing},
        // the figure, once written, is the outcome
        {std::nullopt, 12, Finish::Finishing, "Summary: coming soon. " + cut("10 s")},
        {"Decided to ship.", 0, Finish::Done, "Decided to ship."},
        {"Decided to ship.", 41, Finish::Done, "Decided to ship.\n" + cut("40 s")},
        {"Decided to ship.", 0, Finish::Finishing, "Decided to ship.\n" + finishing},
    };
    for (const auto& c : cases) {
        MeetingRecord record;
        record.meeting.summary = c.summary;
        record.meeting.untranscribed_sec = c.untranscribed_sec;
        std::string text = library::render_text(record, {}, c.finish);
        EXPECT_NE(text.find("SUMMARY\n" + c.block + "\n\nACTION ITEMS"), std::string::npos) << text;
        std::string markdown = library::render_markdown(record, {}, c.finish);
        EXPECT_NE(markdown.find("## Summary\n\n" + c.block + "\n\n## Action Items"),
                  std::string::npos)
            << markdown;
        // The block check above looks at one place; this one makes sure the claim of completeness
        // appears nowhere else in either layout.
        if (c.untranscribed_sec > 0 || c.finish == Finish::Finishing) {
            EXPECT_EQ(text.find(complete), std::string::npos) << text;
            EXPECT_EQ(markdown.find(complete), std::string::npos) << markdown;
        }
    }
}

TEST(RenderTest, SpeakerLabels) {
    using Limits = std::numeric_limits<std::int64_t>;
    const std::vector<library::SpeakerName> names = {{1, "Guests"}, {4, "Dana"}};
    struct Case {
        std::optional<std::int64_t> speaker;
        std::string label;
    };
    // A stored name wins over the default, as speaker 1 shows. Without either, the label is the
    // number plus one, so 2 reads Speaker 3. For the largest 64-bit value that sum does not fit in
    // the signed type, yet the label must still show 9223372036854775808.
    const Case cases[] = {
        {std::nullopt, "Unknown speaker"},
        {0, "You"},
        {1, "Guests"},
        {2, "Speaker 3"},
        {4, "Dana"},
        {-1, "Speaker 0"},
        {-5, "Speaker -4"},
        {Limits::max(), "Speaker 9223372036854775808"},
        {Limits::min(), "Speaker -9223372036854775807"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library::speaker_label(names, c.speaker), c.label);
    EXPECT_EQ(library::speaker_label({}, 1), "Participants");
}

// The profile name fills in for speaker 0 only when the record has no name for it; with neither,
// the label falls back to You.
TEST(RenderTest, TheProfileNameLabelsSpeakerZeroOnlyWithoutAStoredName) {
    MeetingRecord record;
    EXPECT_EQ(library::speaker_label(library::export_speaker_names(record, "Kim"), 0), "Kim");
    EXPECT_EQ(library::speaker_label(library::export_speaker_names(record, std::nullopt), 0),
              "You");
    record.speaker_names = {{0, "Stored"}};
    EXPECT_EQ(library::speaker_label(library::export_speaker_names(record, "Kim"), 0), "Stored");
}

TEST(RenderTest, DurationsAndLineStamps) {
    // Hours are not wrapped into days and may take three digits: 360000 s is 100 hours. Negative
    // durations show as zero.
    const std::pair<std::int64_t, std::string> durations[] = {
        {0, "00:00:00"}, {3725, "01:02:05"}, {360000, "100:00:00"}, {-1, "00:00:00"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(library::duration_text(seconds), text);
    // Stamps drop the fraction instead of rounding, so 99 hundredths is still 00:00. Minutes are
    // not carried into hours: 450300 is 4503 s, which is 75 × 60 + 3.
    const std::pair<std::int64_t, std::string> stamps[] = {{0, "00:00"},       {99, "00:00"},
                                                           {6500, "01:05"},    {450300, "75:03"},
                                                           {720000, "120:00"}, {-300, "00:00"}};
    for (const auto& [cs, text] : stamps)
        EXPECT_EQ(library::line_timestamp(cs), text);
}

TEST(RenderTest, DictationLayoutsKeepTheStoredTimeAndTrimTheText) {
    // A zone other than UTC makes a conversion visible: a converted time would read 18:00, but
    // dictations print the stored text as it is.
    TimeZone zone("XST-5:30");
    const std::string at = "2024-05-02T12:30:00.123456789+00:00";
    EXPECT_EQ(library::render_dictation_text(at, "\n  Buy milk.\nAnd bread.  \n"),
              "Dictation\nDate: 2024-05-02T12:30:00.123456789+00:00\n\nBuy milk.\nAnd bread.\n");
    EXPECT_EQ(library::render_dictation_markdown(at, "\n  Buy milk.  "),
              "# Dictation\n\n- Date: 2024-05-02T12:30:00.123456789+00:00\n\nBuy milk.\n");
}

TEST(RenderTest, DateTextReadsRfc3339WithAnyOffset) {
    TimeZone zone("UTC0");
    // The offset is taken away to reach UTC: 14:30 at +02:00 is 12:30, and 12:30 at -01:30 is
    // 14:00. Seconds are cut off, so 12:30:59.999 stays 12:30. A date that does not exist, a
    // missing offset, an offset without its colon and hour 24 all fail to parse, and the stored
    // text comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"2024-05-02T14:30:00+02:00", "2024-05-02 12:30"},
        {"2024-05-02t12:30:59.999Z", "2024-05-02 12:30"},
        {"2024-05-02 12:30:00-01:30", "2024-05-02 14:00"},
        {"2024-02-29T00:00:00Z", "2024-02-29 00:00"},
        {"2023-02-29T00:00:00Z", "2023-02-29T00:00:00Z"},
        {"2024-05-02T12:30:00", "2024-05-02T12:30:00"},
        {"2024-05-02T12:30:00+0200", "2024-05-02T12:30:00+0200"},
        {"2024-05-02T24:00:00Z", "2024-05-02T24:00:00Z"},
        {"yesterday", "yesterday"},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(library::date_text(stored), shown) << stored;
}

}  // namespace
