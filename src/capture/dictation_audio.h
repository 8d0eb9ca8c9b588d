// The scratch audio of finished dictations until the page has their text:
// removed once the dictation's row is committed; kept in "Recordings" when
// the page that waited for the text is lost (its web process ended or it
// loaded again), with a notice for the user the next page takes.
//
// A page is known by its generation: the count of pages lost so far. A stop
// asked by a page that is lost before the stop ends keeps its audio at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace capture {

class DictationAudio {
  public:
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
    // waiting is kept in "Recordings" and the user will be told.
    void page_lost();

    // The notices for the user, each handed out once.
    std::vector<std::string> take_notices();

  private:
    // Moves the files into "Recordings" and adds the notice; under the lock.
    void keep_locked(const std::vector<std::vector<std::filesystem::path>>& dictations);

    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::set<std::uint64_t> dictations_;  // started, not yet finished
    std::set<std::uint64_t> committed_early_;
    std::map<std::uint64_t, std::vector<std::filesystem::path>> waiting_;
    std::vector<std::string> notices_;
};

// "A dictation was interrupted: its recording is in Recordings", or the
// same for several.
std::string kept_dictations_notice(std::size_t count);

}  // namespace capture
