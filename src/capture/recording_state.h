// Where a recording stands from its start until its outcome is whole, and
// the one table of how it moves on (recording_state.cpp). In order:
//
//   Recording     its recorders write; a page or the application stops it
//   PageFinishes  stopped; its page saves what it shows (a dictation's
//                 text, a meeting's lines as its live transcript finishes)
//   Transcribing  a dictation's text is being made for its page, which
//                 then finishes it again
//   Completing    the application writes the rest of its outcome: it stores
//                 what no page stored, keeps and links the audio no line
//                 holds, marks the row cut short — once the page is done
//                 with its part, lost, or its transcription failed
//   Settled       its outcome is whole (or the user discarded it, or
//                 deleted its row): its record is gone
//
// A dictation the user discards before its stop ended waits as Released
// until the stop ends, then settles with its files gone; so does one an
// earlier run left Released. Any other record an earlier run left is
// completed by this one, whatever it stood at.
#pragma once

#include <optional>
#include <string_view>

namespace capture {

enum class RecordState { Recording, Released, PageFinishes, Transcribing, Completing, Settled };

enum class RecordEvent {
    Stopped,              // the stop ended and handed its files on
    Discarded,            // the page released it, or the stop found no speech
    TranscriptionBegan,   // a page asked for a dictation's text
    TranscriptionEnded,   // its text came, or its transcription failed
    HandedToApplication,  // no page finishes it, or its page is done with its part
    Completed,            // the application's completion is whole
    EarlierRunEnded,      // the run that drove it ended: this run completes it
};

// The state `event` leads to from `from`; none when the event means nothing
// there (a late step of a recording that moved on).
std::optional<RecordState> next_state(RecordState from, RecordEvent event);

std::string_view state_name(RecordState state);
// The state a record names; none for a name no state has.
std::optional<RecordState> state_named(std::string_view name);
std::string_view event_name(RecordEvent event);

}  // namespace capture
