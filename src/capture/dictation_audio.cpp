/*
 * Tracks each dictation's scratch files from stop to saved text, under one mutex. A started id
 * leaves its set when the stop finishes; its files are then deleted, kept at once or parked until
 * the commit. Losing a page moves the parked files to a second map, which is later emptied into
 * Recordings. Commit and finish may come in either order, but both do nothing for an id that was
 * never started.
 */
#include "capture/dictation_audio.h"

#include "capture/kept_recording.h"
#include "core/log.h"
#include "core/time_text.h"
#include "library/file_names.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

namespace capture {

namespace {

constexpr const char* kDictationAudioLog = "halvorn::capture";

void remove_files(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

}  // namespace

std::string kept_dictations_notice(std::size_t count) {
    if (count == 1)
        return "A dictation was interrupted: its recording is in Recordings";
    return fmt::format("{} dictations were interrupted: their recordings are in Recordings", count);
}

DictationAudio::DictationAudio(std::function<void(std::string)> tell_user)
    : tell_user_(std::move(tell_user)) {}

std::uint64_t DictationAudio::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void DictationAudio::started(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    dictations_.insert(capture_id);
}

void DictationAudio::finished(std::uint64_t capture_id, std::vector<std::filesystem::path> files,
                              bool has_speech, std::uint64_t asked_in) {
    std::lock_guard lock(mutex_);
    // The erase is also the test: an unknown id, or a second finish for the same one, ends here
    // with its files untouched.
    if (dictations_.erase(capture_id) == 0)
        return;
    // The erase stands first so that an early commit's mark is cleared even when there was no
    // speech.
    if (committed_early_.erase(capture_id) > 0 || !has_speech) {
        remove_files(files);
        return;
    }
    // Asked in generation 2 and finished in 3, the files would otherwise wait for a page that is
    // gone.
    if (asked_in != generation_) {
        LOG_WARN(kDictationAudioLog,
                 "dictation {} finished after the page that stopped it was lost", capture_id);
        keep_locked({files});
        return;
    }
    waiting_[capture_id] = std::move(files);
}

void DictationAudio::committed(std::uint64_t capture_id) {
    std::lock_guard lock(mutex_);
    if (auto waiting = waiting_.find(capture_id); waiting != waiting_.end()) {
        remove_files(waiting->second);
        waiting_.erase(waiting);
    } else if (auto lost = lost_.find(capture_id); lost != lost_.end()) {
        remove_files(lost->second);
        lost_.erase(lost);
    } else if (dictations_.contains(capture_id)) {
        // Marked only while the stop is still running, so that finished can use up the mark.
        committed_early_.insert(capture_id);
    }
}

void DictationAudio::page_lost() {
    end_generation();
    keep_lost();
}

void DictationAudio::end_generation() {
    std::lock_guard lock(mutex_);
    // The count and the move share one lock: a finish lands before both and is set aside, or after
    // both and sees the new generation.
    ++generation_;
    lost_.merge(waiting_);
    waiting_.clear();
}

void DictationAudio::keep_lost() {
    std::lock_guard lock(mutex_);
    if (lost_.empty())
        return;
    std::vector<std::vector<std::filesystem::path>> kept;
    for (auto& [id, files] : lost_) {
        LOG_WARN(kDictationAudioLog, "dictation {} lost its page before its text was saved", id);
        kept.push_back(std::move(files));
    }
    lost_.clear();
    keep_locked(kept);
}

// The caller holds mutex_, also while tell_user_ runs, so that callback must not call back into
// this object.
void DictationAudio::keep_locked(
    const std::vector<std::vector<std::filesystem::path>>& dictations) {
    std::size_t kept = 0;
    for (const auto& files : dictations) {
        if (files.empty())
            continue;
        // A dictation's files are one recording: the first is the one to transcribe.
        auto now = core::time_text::local_rfc3339_millis(std::chrono::system_clock::now());
        auto copy = keep_recording_as(files.front(),
                                      library::dated_file_stem(library::StemKind::Dictation, now));
        if (!copy) {
            LOG_ERROR(kDictationAudioLog,
                      "a dictation's audio could not be kept, leaving it in {}: {}",
                      files.front().string(), copy.error().chain());
            continue;
        }
        LOG_INFO(kDictationAudioLog, "kept an interrupted dictation at {}", copy->string());
        // The scratch files go only once the kept recording exists; a failure above leaves them
        // all in place.
        remove_files(files);
        ++kept;
    }
    if (kept > 0 && tell_user_)
        tell_user_(kept_dictations_notice(kept));
}

}  // namespace capture
