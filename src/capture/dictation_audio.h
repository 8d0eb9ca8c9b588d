// The scratch audio of finished dictations until the page has their text:
// removed once the dictation's row is committed; kept in "Recordings" when
// the page that waited for the text is lost (its web process ended or it
// loaded again), and the user is told.
//
// A page is known by its generation: the count of pages lost so far. A stop
// asked by a page that is lost before the stop ends keeps its audio at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace capture {

class DictationAudio {
  public:
    // `tell_user` takes what the user is to be told of audio kept for them.
    explicit DictationAudio(std::function<void(std::string)> tell_user = {});

    // The page generation now.
    std::uint64_t generation() const;

    // A dictation with this capture id started.
    void started(std::uint64_t capture_id);
    // A stop asked by the page of `asked_in` (a generation) ended the capture
    // with these scratch files. Nothing for a capture that is no dictation.
    // Files of a dictation without speech go at once: no text follows.
    void finished(std::uint64_t capture_id, std::vector<std::filesystem::path> files,
                  bool has_speech, std::uint64_t asked_in);
    // The dictation's text is in the library: its scratch audio goes (also
    // when the stop that made it ends only later).
    void committed(std::uint64_t capture_id);
    // The page that waited for the dictations' text is lost: what was
    // waiting is kept in "Recordings" and the user told. The same as
    // end_generation, then keep_lost.
    void page_lost();
    // The page is lost: its generation ends at once and what waited for its
    // text is set aside (no file work: for the thread that learns of the loss).
    void end_generation();
    // What was set aside for lost pages is kept in "Recordings" and the user
    // told; a save that commits meanwhile still takes its dictation away.
    void keep_lost();

  private:
    // Moves the files into "Recordings" and tells the user; under the lock.
    void keep_locked(const std::vector<std::vector<std::filesystem::path>>& dictations);

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::set<std::uint64_t> dictations_;  // started, not yet finished
    std::set<std::uint64_t> committed_early_;
    std::map<std::uint64_t, std::vector<std::filesystem::path>> waiting_;
    std::map<std::uint64_t, std::vector<std::filesystem::path>> lost_;  // set aside, to keep
    std::function<void(std::string)> tell_user_;
};

// "A dictation was interrupted: its recording is in Recordings", or the
// same for several.
std::string kept_dictations_notice(std::size_t count);

}  // namespace capture
