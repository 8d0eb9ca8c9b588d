// Live audio taps: the mono audio of one meeting source on its way from the
// recorder to the live transcript. The audio callback only appends to a short
// incoming queue; the recorder thread (and the readers) pump that queue into
// the backlog, which keeps about 30 s in memory and spills older audio to
// journal files on disk. When the disk refuses, the tap keeps at most ten
// minutes in memory and counts what it has to drop.
#pragma once

#include "audio/private_file.h"
#include "core/error.h"
#include "core/poison_mutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace capture::live {

namespace fs = std::filesystem;

// One journal file: headerless signed 16-bit little-endian mono PCM at the
// tap's rate. Positions count samples from the start of the file. The file is
// deleted when its owner goes.
struct JournalFile {
    fs::path path;
    audio::FileDescriptor fd;
    std::uint64_t read_pos = 0;
    std::uint64_t write_pos = 0;

    JournalFile(fs::path p, audio::FileDescriptor f) : path(std::move(p)), fd(std::move(f)) {}
    JournalFile(JournalFile&&) noexcept = default;
    JournalFile& operator=(JournalFile&&) noexcept = default;
    ~JournalFile();
};

// The audio received and not yet consumed, oldest first: the journal always
// holds older audio than memory, and while it holds unread samples new audio
// goes to it and memory stays empty.
class TapBacklog {
  public:
    TapBacklog(std::string name, fs::path folder, std::uint32_t rate);

    // A copy of up to n samples from the front, from the journal alone when
    // it holds unread samples, else from memory.
    core::Result<std::vector<float>> read(std::uint64_t n) const;
    // Removes n samples from the front (from the journal when it holds
    // unread samples, else from memory); used-up journal files are deleted.
    void consume(std::uint64_t n);
    std::uint64_t journal_unread() const;

    struct JournalWrite {
        std::uint64_t written;  // samples safely in the journal
        core::Result<void> outcome;
    };
    // Appends to the journal, opening a new file whenever the newest is full.
    JournalWrite write_journal(std::span<const float> samples);
    // Up to n unread journal samples, oldest first; positions do not move.
    core::Result<std::vector<float>> read_journal(std::uint64_t n) const;
    // In memory-only mode, drops the oldest samples beyond the cap; their count.
    std::uint64_t enforce_memory_cap();
    // Closes and deletes every journal file.
    void discard_journal() { journal.clear(); }

    std::vector<float> memory;
    std::deque<JournalFile> journal;
    fs::path folder;
    std::string name;
    std::uint64_t spill_threshold;
    std::uint64_t file_capacity;
    std::uint64_t memory_cap;
    bool memory_only = false;
};

class LiveTap {
  public:
    // `name` is "mic" or "system"; a rate of 0 counts as 1.
    LiveTap(std::string name, fs::path folder, std::uint32_t rate);

    // Appends mono samples to the incoming queue; dropped once closed.
    void push(std::span<const float> samples);
    // Refuses further pushes; what is queued is still pumped.
    void close();
    // Moves the incoming queue into the backlog, whose lock the caller holds.
    void pump(TapBacklog& backlog);

    core::PoisonMutex<TapBacklog>& backlog() { return backlog_; }

    // Journal unread + memory + incoming: the samples still owed to readers.
    std::uint64_t pending_samples();
    // Pumps, then answers everything the tap has heard so far.
    std::uint64_t drain_pending();

    std::uint32_t rate() const { return rate_; }
    bool is_system() const { return is_system_; }

    // Samples taken off the front: consumed by readers plus dropped ones.
    std::atomic<std::uint64_t> consumed{0};
    // Samples dropped (a subset of consumed).
    std::atomic<std::uint64_t> lost{0};
    // A reader gave up on the rest of the tap.
    std::atomic<bool> unreadable{false};

  private:
    struct Incoming {
        std::vector<float> samples;
        bool closed = false;
    };

    void count_lost(std::uint64_t dropped, bool report);

    std::string name_;
    std::uint32_t rate_;
    bool is_system_;
    core::PoisonMutex<TapBacklog> backlog_;
    core::PoisonMutex<Incoming> incoming_;
};

}  // namespace capture::live
