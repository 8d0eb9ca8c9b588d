// The one completion of a recording's outcome, for this run's records (a
// page lost, a transcription failed, or a meeting whose living page is done
// with its part) and an earlier run's (found by its record at start) alike.
// A dictation's text is saved; one whose whole audio was never transcribed
// is transcribed here and saved; text no page took (its page lost as it was
// made) is typed by the run that made it, and where it cannot be (or a
// later start saves it) the user is told; a dictation without text keeps
// its audio in Recordings (the data folder's when Recordings cannot take it)
// and the user is told; one whose audio holds no sample is released. A meeting's row is stored
// as its record names it, or found with the lines it lacks appended; audio
// part of which no line holds is kept whatever keep-audio says (so is audio
// that held speech of which no line was made), the kept audio linked to the
// row, and the row marked cut short (all of it, when its audio held speech
// of which no line was made); a meeting whose audio held no speech, of which
// no line was made and which the user did not work on (its title, an action
// item, a speaker's name) is removed, as silent. Each step that
// could be repeated by a retry or a start after a death is noted in the
// record before it acts. A row the user deleted is never stored again. A
// step that fails is tried again a few times; what still fails stays in
// its record for the next start.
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
enum class Completion {
    Done,
    KeptDictation,
    SavedDictation,
    KeptMeeting,
    KeptUntranscribedMeeting,  // its live transcript never started
    KeptMeetingInDataFolder,   // its audio is in the data folder: Recordings refused it
    Failed
};

// Which try of a completion this is. A dictation the engine cannot
// transcribe yet (busy; at a start, its model not loaded yet) waits for a
// later try, and has its audio kept on the last. A dictation an earlier run
// left is transcribed once the engine can, and its user told.
struct Attempt {
    bool last = false;
    bool earlier_run = false;
};

// Completes one record, known to the registry by `id`. What it did towards
// it (the text it transcribed, the audio it kept) is noted in `journal`, so
// that a further try does it no second time.
asio::awaitable<Completion> complete_recording(core::App& app, std::uint64_t id,
                                               capture::RecordingJournal& journal, Attempt attempt);

// Registers the completer of this run's records: each is completed on the
// runtime and tried again a few times when the library refuses. The user is
// told of audio kept for a recording, or of words saved for it that were
// not typed, before its record goes (core::UserNotices::add_counted): a
// record whose notice the disk refuses stays for a later try or start.
void connect_recording_completion(core::App& app);

// Completes the records an earlier run left, its user told of each as a
// completion of this run's is. Gives the files the records that could not be
// completed yet still hold (to be left where they are): those are tried
// again in the background, as a lost page's are.
struct EarlierRecords {
    std::vector<std::filesystem::path> held;
};
asio::awaitable<EarlierRecords> complete_earlier_records(
    core::App& app, std::vector<std::filesystem::path> journals);

}  // namespace app
