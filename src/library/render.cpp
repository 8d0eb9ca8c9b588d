/*
 * Lays out a meeting or a dictation as plain text and as Markdown, and recognises a meeting's
 * Markdown again. Both meeting layouts start from written_lines and take the participants and the
 * transcript from that one list, so a line left out of the transcript adds no participant.
 * summary_text brings in how far the transcript reaches. is_markdown_of looks for header lines
 * that render_markdown writes, so the two have to change together.
 */
#include "library/render.h"

#include "core/unicode.h"
#include "library/created_at.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace library {

namespace {

// Ends in a space because summary_text puts a sentence about the transcript right behind it.
constexpr std::string_view kComingSoon = "Summary: coming soon. ";
constexpr std::string_view kComplete = "The transcript below is complete.";
constexpr std::string_view kStillFinishing = "The end of the meeting is still being transcribed.";
// Stored summaries that count as no summary: this one must match whole, the next only at its
// start. If either changed, meetings stored with the old wording would show it as their real
// summary.
constexpr std::string_view kPlaceholderSummary = "The meeting was transcribed locally.";
constexpr std::string_view kPlaceholderSummaryPrefix =
    "The conversation was transcribed. Key topics discussed:";

// One written transcript line: its label and trimmed text.
struct WrittenLine {
    std::string timestamp;
    std::string label;
    std::string text;
};

std::vector<WrittenLine> written_lines(const MeetingRecord& meeting,
                                       const std::vector<SpeakerName>& names) {
    std::vector<WrittenLine> lines;
    for (const auto& segment : meeting.segments) {
        std::string text = core::unicode::trim(segment.text);
        // Segments with nothing but white space are left out of both the transcript and the
        // participants.
        if (text.empty())
            continue;
        lines.push_back({line_timestamp(segment.start_cs), speaker_label(names, segment.speaker),
                         std::move(text)});
    }
    return lines;
}

std::string participants_text(const std::vector<WrittenLine>& lines) {
    // Labels are listed in the order they first appear, and two speakers under one name are listed
    // once. The views point into `lines`, which outlives the joined text.
    std::vector<std::string_view> labels;
    for (const auto& line : lines) {
        if (std::find(labels.begin(), labels.end(), line.label) == labels.end()) {
            labels.push_back(line.label);
        }
    }
    if (labels.empty())
        return "(none)";
    return fmt::format("{}", fmt::join(labels, ", "));
}

// "7 s", "45 s", "2 min", "1 h 2 min", "2 h": under ten seconds to the
// second (at least 1), under a minute to five seconds, then to the minute.
std::string duration_words(double seconds) {
    // Rounds halves up: 2.5 becomes 3.
    auto round = [](double value) { return static_cast<std::int64_t>(std::floor(value + 0.5)); };
    // The check for a finite value comes before the cast, which has no defined result for infinity
    // or NaN. Such values and negative ones become 0, written as "1 s" below.
    const std::int64_t s = std::isfinite(seconds) ? std::max<std::int64_t>(round(seconds), 0) : 0;
    if (s < 10)
        return fmt::format("{} s", std::max<std::int64_t>(s, 1));
    // 43 s is 8.6 steps of five, rounded to 9 and written as "45 s"; 47 s is 9.4 steps and gives
    // "45 s" too.
    if (s < 60)
        return fmt::format("{} s", round(static_cast<double>(s) / 5) * 5);
    // Rounded to minutes before hours are split off, so 3599 s becomes 60 minutes and reads "1 h",
    // not "60 min". 3725 s becomes 62 minutes: "1 h 2 min".
    const std::int64_t minutes = round(static_cast<double>(s) / 60);
    if (minutes < 60)
        return fmt::format("{} min", minutes);
    if (minutes % 60 == 0)
        return fmt::format("{} h", minutes / 60);
    return fmt::format("{} h {} min", minutes / 60, minutes % 60);
}

// How far the transcript reaches; none when it is whole. The written figure
// is the outcome, even while lines still arrive.
std::optional<std::string> reach_sentence(const MeetingRow& meeting, Finish finish) {
    if (meeting.untranscribed_sec > 0) {
        return fmt::format(
            "The transcript below is cut short: the last {} of the meeting were not transcribed.",
            duration_words(meeting.untranscribed_sec));
    }
    if (finish == Finish::Finishing)
        return std::string(kStillFinishing);
    return std::nullopt;
}

// The summary's lines: its own text, with how far the transcript reaches
// below it when it is not whole; a placeholder reads "coming soon".
std::string summary_text(const MeetingRow& meeting, Finish finish) {
    const auto& summary = meeting.summary;
    std::string trimmed = summary ? core::unicode::trim(*summary) : std::string();
    auto reach = reach_sentence(meeting, finish);
    // The trimmed text is compared, so white space around a placeholder does not make it a
    // summary.
    if (trimmed.empty() || trimmed == kPlaceholderSummary ||
        trimmed.starts_with(kPlaceholderSummaryPrefix)) {
        // Without a real summary the state of the transcript is spelled out even when it is whole,
        // on the same line.
        return std::string(kComingSoon) + (reach ? *reach : std::string(kComplete));
    }
    // A real summary gets the sentence on a line of its own, and nothing at all when the
    // transcript is whole. The final line break comes from append_line.
    return reach ? trimmed + "\n" + *reach : trimmed;
}

void append_line(std::string& out, std::string_view line) {
    out += line;
    out += '\n';
}

void append_transcript(std::string& out, const std::vector<WrittenLine>& lines) {
    for (const auto& line : lines) {
        append_line(out, fmt::format("[{}] {}: {}", line.timestamp, line.label, line.text));
    }
}

}  // namespace

std::vector<SpeakerName> export_speaker_names(const MeetingRecord& meeting,
                                              const std::optional<std::string>& profile_name) {
    std::vector<SpeakerName> names = meeting.speaker_names;
    // A name given to speaker 0 in this meeting wins over the profile name. The addition goes into
    // a copy, so the record keeps only its own names.
    bool has_own_name = std::any_of(names.begin(), names.end(),
                                    [](const SpeakerName& n) { return n.speaker == 0; });
    if (profile_name && !has_own_name)
        names.push_back({0, *profile_name});
    return names;
}

std::string speaker_label(const std::vector<SpeakerName>& names,
                          std::optional<std::int64_t> speaker) {
    if (!speaker)
        return "Unknown speaker";
    // Given names come before the built-in labels, so speaker 0 reads "You" only when neither the
    // meeting nor the profile names them. The first entry for a speaker counts.
    for (const auto& name : names) {
        if (name.speaker == *speaker)
            return name.name;
    }
    if (*speaker == 0)
        return "You";
    if (*speaker == 1)
        return "Participants";
    // n + 1 for every 64-bit n: the largest n would overflow a signed sum.
    if (*speaker > 0)
        return fmt::format("Speaker {}", static_cast<std::uint64_t>(*speaker) + 1);
    // Only negative numbers get here, where adding one cannot overflow: -1 reads "Speaker 0".
    return fmt::format("Speaker {}", *speaker + 1);
}

std::string duration_text(std::int64_t seconds) {
    // A negative duration is written as 00:00:00. Hours are not wrapped into days: 3725 gives
    // "01:02:05" and 360000 gives "100:00:00".
    seconds = std::max<std::int64_t>(seconds, 0);
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string line_timestamp(std::int64_t start_cs) {
    start_cs = std::max<std::int64_t>(start_cs, 0);
    // Minutes run on past the hour, and parts of a second are cut off: 6599 gives "01:05" and
    // 372500 gives "62:05".
    return fmt::format("{:02}:{:02}", start_cs / 6000, start_cs / 100 % 60);
}

std::string date_text(std::string_view created_at) {
    // A time that cannot be turned into local time is written as it is stored, so an odd date does
    // not stop an export.
    return local_created_at(created_at, "%Y-%m-%d %H:%M").value_or(std::string(created_at));
}

std::string render_text(const MeetingRecord& record, const std::vector<SpeakerName>& names,
                        Finish finish) {
    const MeetingRow& meeting = record.meeting;
    // Made once and used twice, for the participants near the top and the transcript at the end.
    auto lines = written_lines(record, names);
    std::string out;
    append_line(out, meeting.title);
    append_line(out, "Date: " + date_text(meeting.created_at));
    append_line(out, "Duration: " + duration_text(meeting.duration_sec));
    append_line(out, "Participants: " + participants_text(lines));
    append_line(out, "");
    append_line(out, "SUMMARY");
    append_line(out, summary_text(meeting, finish));
    append_line(out, "");
    append_line(out, "ACTION ITEMS");
    // The empty case and each item end with a blank line, so the next heading is set apart either
    // way.
    if (record.action_items.empty()) {
        append_line(out, "(none)");
        append_line(out, "");
    }
    for (const auto& item : record.action_items) {
        append_line(out, fmt::format("[{}] {}", item.is_done ? "x" : " ", item.text));
        append_line(out, "");
    }
    append_line(out, "TRANSCRIPT");
    append_transcript(out, lines);
    return out;
}

std::string render_markdown(const MeetingRecord& record, const std::vector<SpeakerName>& names,
                            Finish finish) {
    const MeetingRow& meeting = record.meeting;
    auto lines = written_lines(record, names);
    std::string out;
    append_line(out, "# " + meeting.title);
    append_line(out, "");
    // This line and the next, right after the title and a blank line, are the ones is_markdown_of
    // compares; their wording and order matter beyond looks.
    append_line(out, "- Date: " + date_text(meeting.created_at));
    append_line(out, "- Duration: " + duration_text(meeting.duration_sec));
    append_line(out, "- Participants: " + participants_text(lines));
    append_line(out, "");
    append_line(out, "## Summary");
    append_line(out, "");
    append_line(out, summary_text(meeting, finish));
    append_line(out, "");
    append_line(out, "## Action Items");
    append_line(out, "");
    if (record.action_items.empty()) {
        append_line(out, "_None_");
        append_line(out, "");
    }
    for (const auto& item : record.action_items) {
        append_line(out, fmt::format("- [{}] {}", item.is_done ? "x" : " ", item.text));
        append_line(out, "");
    }
    append_line(out, "## Transcript");
    append_line(out, "");
    append_transcript(out, lines);
    return out;
}

// Compares the date and the duration but not the title, so a file written before the meeting was
// renamed is still recognised. Summary, names and transcript may differ as well.
bool is_markdown_of(std::string_view content, const MeetingRecord& record) {
    // Begins with the end of the title line and the blank line after it, so it matches the date
    // line where render_markdown puts it.
    constexpr std::string_view kDateLine = "\n\n- Date: ";
    if (!content.starts_with("# "))
        return false;
    // The title may have any length, so the date line is searched for; its first occurrence is the
    // one compared.
    std::size_t at = content.find(kDateLine);
    if (at == std::string_view::npos)
        return false;
    // Built with the same helpers as the file, so the texts agree character by character. The
    // closing line break makes the duration end there.
    std::string expected = fmt::format("{}\n- Duration: {}\n", date_text(record.meeting.created_at),
                                       duration_text(record.meeting.duration_sec));
    return content.substr(at + kDateLine.size()).starts_with(expected);
}

std::string render_dictation_text(std::string_view created_at, std::string_view text) {
    std::string out;
    append_line(out, "Dictation");
    // Unlike a meeting's date, this one is written just as the caller passes it, without
    // date_text.
    append_line(out, fmt::format("Date: {}", created_at));
    append_line(out, "");
    append_line(out, core::unicode::trim(text));
    return out;
}

std::string render_dictation_markdown(std::string_view created_at, std::string_view text) {
    std::string out;
    append_line(out, "# Dictation");
    append_line(out, "");
    append_line(out, fmt::format("- Date: {}", created_at));
    append_line(out, "");
    // The text is trimmed, so the file ends in exactly one line break whatever the dictation ended
    // with.
    append_line(out, core::unicode::trim(text));
    return out;
}

}  // namespace library
