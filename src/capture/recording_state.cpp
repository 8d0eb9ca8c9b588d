/*
 * Looks up where a recording goes next in one constant table, and turns states and events into
 * words; states can also be read back from their words. Nothing here keeps state: the caller holds
 * the current state, passes it in with an event and applies the answer itself.
 */
#include "capture/recording_state.h"

namespace capture {

namespace {

// next_state takes the first row that matches, so each pair of `from` and `event` may stand in the
// table once; a second row for the same pair would have no effect.
struct Transition {
    RecordState from;
    RecordEvent event;
    RecordState to;
};

using S = RecordState;
using E = RecordEvent;

// Every move a record makes; an event not listed for a state leaves it as it
// is.
constexpr Transition kTransitions[] = {
    {S::Recording, E::Stopped, S::PageFinishes},
    {S::Recording, E::Discarded, S::Released},
    {S::Released, E::Stopped, S::Settled},
    {S::PageFinishes, E::TranscriptionBegan, S::Transcribing},
    {S::PageFinishes, E::Discarded, S::Settled},
    {S::PageFinishes, E::HandedToApplication, S::Completing},
    {S::PageFinishes, E::Completed, S::Settled},
    {S::Transcribing, E::TranscriptionEnded, S::PageFinishes},
    {S::Transcribing, E::Discarded, S::Settled},
    {S::Transcribing, E::Completed, S::Settled},
    {S::Completing, E::Completed, S::Settled},
    {S::Recording, E::EarlierRunEnded, S::Completing},
    {S::Released, E::EarlierRunEnded, S::Settled},
    {S::PageFinishes, E::EarlierRunEnded, S::Completing},
    {S::Transcribing, E::EarlierRunEnded, S::Completing},
    {S::Completing, E::EarlierRunEnded, S::Completing},
};

// state_named finds only what is listed here. A new state must be added to this list as well as to
// the switch in state_name, and the compiler does not tie the two together.
constexpr RecordState kStates[] = {S::Recording,    S::Released,   S::PageFinishes,
                                   S::Transcribing, S::Completing, S::Settled};

}  // namespace

// An empty answer differs from a row that leads back to its own state: Completing with
// EarlierRunEnded gives Completing, while Settled gives nullopt for every event, as no row starts
// there.
std::optional<RecordState> next_state(RecordState from, RecordEvent event) {
    for (const auto& transition : kTransitions) {
        if (transition.from == from && transition.event == event)
            return transition.to;
    }
    return std::nullopt;
}

std::string_view state_name(RecordState state) {
    switch (state) {
        case S::Recording:
            return "recording";
        case S::Released:
            return "released";
        case S::Transcribing:
            return "transcribing";
        case S::PageFinishes:
            return "page finishes";
        case S::Completing:
            return "completing";
        case S::Settled:
            return "settled";
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
    // warn about a state left out.
    return "unknown";
}

// Compares with what state_name returns, so both directions share one spelling. The match is
// exact: "Released" with a capital finds nothing.
std::optional<RecordState> state_named(std::string_view name) {
    for (auto state : kStates) {
        if (state_name(state) == name)
            return state;
    }
    return std::nullopt;
}

std::string_view event_name(RecordEvent event) {
    switch (event) {
        case E::Stopped:
            return "stopped";
        case E::Discarded:
            return "discarded";
        case E::TranscriptionBegan:
            return "transcription began";
        case E::TranscriptionEnded:
            return "transcription ended";
        case E::HandedToApplication:
            return "handed to the application";
        case E::Completed:
            return "completed";
        case E::EarlierRunEnded:
            return "earlier run ended";
    }
    return "unknown";
}

}  // namespace capture
