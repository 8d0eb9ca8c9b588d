// The exported files' contents: a meeting as plain text and as Markdown, and a
// dictation in both forms. Every line of a layout ends with a line feed.
#pragma once

#include "library/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

// The meeting's stored speaker names, plus the user's profile name for
// speaker 0 when the meeting has no stored name for it.
std::vector<SpeakerName> export_speaker_names(const MeetingRecord& meeting,
                                              const std::optional<std::string>& profile_name);

// A stored name, else "You" (0), "Participants" (1), "Speaker " + (n + 1), or
// "Unknown speaker" without a number.
std::string speaker_label(const std::vector<SpeakerName>& names,
                          std::optional<std::int64_t> speaker);

// hh:mm:ss, hours uncapped; a negative duration counts as 0.
std::string duration_text(std::int64_t seconds);
// mm:ss of a line's start, minutes uncapped; a negative start counts as 0.
std::string line_timestamp(std::int64_t start_cs);
// The creation time in local time as "%Y-%m-%d %H:%M", or the stored text
// when it does not parse.
std::string date_text(std::string_view created_at);

// Whether a meeting's live transcript still finishes: its last lines are on
// their way and the cut-short figure is not written yet.
enum class Finish { Done, Finishing };

// The summary says how far the transcript reaches: complete, cut short (the
// meeting's untranscribed seconds, worded as the page words them), or still
// finishing; never "complete" for either of the last two.
std::string render_text(const MeetingRecord& meeting, const std::vector<SpeakerName>& names,
                        Finish finish = Finish::Done);
std::string render_markdown(const MeetingRecord& meeting, const std::vector<SpeakerName>& names,
                            Finish finish = Finish::Done);

// Whether a Markdown file's content is this meeting's note as the export
// writes it: its heading, then this meeting's date and duration lines. The
// title may differ (it can be edited since).
bool is_markdown_of(std::string_view content, const MeetingRecord& meeting);

std::string render_dictation_text(std::string_view created_at, std::string_view text);
std::string render_dictation_markdown(std::string_view created_at, std::string_view text);

}  // namespace library
