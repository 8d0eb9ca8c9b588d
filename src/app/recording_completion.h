// Completing what no page finishes: a recording whose page was lost, or one
// an earlier run left unfinished (found by its record at start). A
// dictation's text is saved; a dictation without text keeps its audio in
// Recordings (the data folder's when Recordings cannot take it) and the user
// is told; an empty one is released. A meeting the page never saved is saved
// from its record with every live line, one it saved gets the lines its row
// lacks appended; its audio is kept and linked when part of it was never
// transcribed. A save that fails is tried again a few times; what still
// fails stays in its record for the next start.
#pragma once

#include "capture/recording_journal.h"
#include "core/app.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace app {

// What completing one recording came to.
enum class Completion { Done, KeptDictation, KeptMeeting, Failed };

// Completes one record; `capture_id` is this run's id of it, none for an
// earlier run's. What it did towards it (the text it transcribed, the audio
// it kept) is noted in `journal`, so that a further try does it no second
// time.
asio::awaitable<Completion> complete_recording(core::App& app,
                                               std::optional<std::uint64_t> capture_id,
                                               capture::RecordingJournal& journal);

// Registers the completer of this run's records: each is completed on the
// runtime, tried again a few times when the library refuses, and the user
// told of audio kept for them.
void connect_recording_completion(core::App& app);

// Completes the records an earlier run left. Gives what they came to, and
// the files the records that could not be completed yet still hold (to be
// left where they are): those are tried again in the background, as a lost
// page's are.
struct EarlierRecords {
    std::size_t meetings_kept = 0;
    std::size_t dictations_kept = 0;
    std::vector<std::filesystem::path> held;
};
asio::awaitable<EarlierRecords> complete_earlier_records(
    core::App& app, std::vector<std::filesystem::path> journals);

}  // namespace app
