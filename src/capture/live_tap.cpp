/*
 * Carries samples from the audio callback to readers through three stages: an incoming queue, a
 * memory buffer and journal files. push fills the queue under its own lock; pump, run with the
 * backlog lock held, empties it into memory or the journal, spilling when memory grows too long
 * and falling back to memory alone when a journal write fails. Samples leave from the front, by
 * consume or by being dropped, and the atomic counters keep the running totals. Where both locks
 * are needed, the backlog's is taken first.
 */
#include "capture/live_tap.h"

#include "core/log.h"
#include "core/uuid.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace capture::live {

namespace {

constexpr const char* kLiveTapLog = "halvorn::capture::live";
constexpr int kMemoryOnlyMinutes = 10;

// Full scale is 32768, so -1.0 gives -32768 while 1.0 gives 32768 and is clamped to 32767. NaN is
// caught first because it would pass through the clamp and its cast to an integer is undefined.
std::int16_t to_pcm16(float x) {
    if (std::isnan(x))
        return 0;
    float scaled = std::round(x * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Keeps the backlog's limits above zero: with a file capacity of 0 every new journal file would
// count as full and write_journal would open files without end.
std::uint64_t at_least_one(std::uint64_t v) {
    return std::max<std::uint64_t>(v, 1);
}

}  // namespace

// Only an object still holding a valid descriptor deletes the file, so one whose descriptor has
// been moved away leaves the path to its new owner.
JournalFile::~JournalFile() {
    if (!fd.valid())
        return;
    fd.reset();
    ::unlink(path.c_str());
}

// The limits are sample counts: at a rate of 48000, memory spills beyond 1,440,000, a file holds
// 2,880,000 and the memory cap is 28,800,000. Widening to 64 bits before multiplying keeps high
// rates from overflowing.
TapBacklog::TapBacklog(std::string tap_name, fs::path journal_folder, std::uint32_t rate)
    : folder(std::move(journal_folder)),
      name(std::move(tap_name)),
      spill_threshold(at_least_one(std::uint64_t{rate} * 30)),
      file_capacity(at_least_one(std::uint64_t{rate} * 60)),
      memory_cap(at_least_one(std::uint64_t{rate} * 600)) {}

std::uint64_t TapBacklog::journal_unread() const {
    std::uint64_t unread = 0;
    for (const auto& file : journal)
        unread += file.write_pos - file.read_pos;
    return unread;
}

// May return fewer than n samples although more exist: with 100 unread in the journal, a request
// for 500 gives 100.
core::Result<std::vector<float>> TapBacklog::read(std::uint64_t n) const {
    std::uint64_t unread = journal_unread();
    if (unread > 0)
        return read_journal(std::min(unread, n));
    auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, memory.size()));
    return std::vector<float>(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(take));
}

// Leaves LiveTap::consumed alone; the caller must add what it takes, or the total from
// drain_pending falls short.
void TapBacklog::consume(std::uint64_t n) {
    if (journal_unread() > 0) {
        while (n > 0 && !journal.empty()) {
            JournalFile& oldest = journal.front();
            std::uint64_t step = std::min(n, oldest.write_pos - oldest.read_pos);
            oldest.read_pos += step;
            n -= step;
            // Popping the file deletes it through its destructor. Once the last one goes,
            // journal_unread is 0 and pump collects in memory again.
            if (oldest.read_pos == oldest.write_pos)
                journal.pop_front();
        }
        return;
    }
    auto take = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, memory.size()));
    memory.erase(memory.begin(), memory.begin() + take);
}

// Splits the samples at file boundaries: with room for 1,000 in the newest file, 4,800 samples
// become 1,000 there and 3,800 in a new one. On failure, written tells the caller where the
// unsaved rest begins.
TapBacklog::JournalWrite TapBacklog::write_journal(std::span<const float> samples) {
    std::uint64_t written = 0;
    std::vector<unsigned char> bytes;
    while (written < samples.size()) {
        if (journal.empty() || journal.back().write_pos >= file_capacity) {
            fs::path path = folder / ("orvel-live-" + name + "-" + core::uuid_v4() + ".pcm");
            auto fd = audio::create_new_file(path, audio::kPrivateFileMode);
            if (!fd) {
                return {written, std::move(fd).error().context("cannot create " + path.string())};
            }
            journal.emplace_back(std::move(path), std::move(*fd));
        }
        JournalFile& newest = journal.back();
        std::uint64_t count =
            std::min<std::uint64_t>(samples.size() - written, file_capacity - newest.write_pos);
        bytes.resize(static_cast<std::size_t>(count) * 2);
        for (std::uint64_t i = 0; i < count; ++i) {
            // Low byte first, whatever the machine's order: -2 is 0xFFFE and is stored as FE, FF.
            auto v = static_cast<std::uint16_t>(to_pcm16(samples[written + i]));
            bytes[2 * i] = static_cast<unsigned char>(v);
            bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        }
        auto stored = audio::write_all_at(newest.fd.get(), bytes.data(), bytes.size(),
                                          static_cast<off_t>(newest.write_pos * 2));
        if (!stored) {
            return {written,
                    std::move(stored).error().context("cannot write " + newest.path.string())};
        }
        // Advanced only after the whole chunk is stored, so a write cut short is never counted as
        // unread audio.
        newest.write_pos += count;
        written += count;
    }
    return {written, core::Ok{}};
}

core::Result<std::vector<float>> TapBacklog::read_journal(std::uint64_t n) const {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(n));
    std::vector<unsigned char> bytes;
    for (const auto& file : journal) {
        if (out.size() >= n)
            break;
        std::uint64_t count =
            std::min<std::uint64_t>(n - out.size(), file.write_pos - file.read_pos);
        bytes.resize(static_cast<std::size_t>(count) * 2);
        auto got = audio::read_exact_at(file.fd.get(), bytes.data(), bytes.size(),
                                        static_cast<off_t>(file.read_pos * 2));
        if (!got)
            return std::move(got).error().context("cannot read " + file.path.string());
        for (std::uint64_t i = 0; i < count; ++i) {
            // The cast to 16 bits restores the sign: FE, FF joins to 65534 and becomes -2.
            auto v = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            out.push_back(static_cast<float>(v) / 32768.0f);
        }
    }
    return out;
}

// Does nothing until memory_only is set, since before that the spill keeps memory short. The
// oldest samples go first, so the newest audio survives.
std::uint64_t TapBacklog::enforce_memory_cap() {
    if (!memory_only || memory.size() <= memory_cap)
        return 0;
    std::uint64_t excess = memory.size() - memory_cap;
    memory.erase(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(excess));
    return excess;
}

// The initializers run in the order the members are declared: name is copied and compared before
// backlog_ moves it away, and rate_ is already raised to 1 or more when the backlog gets it.
LiveTap::LiveTap(std::string name, fs::path folder, std::uint32_t rate)
    : name_(name),
      rate_(std::max<std::uint32_t>(rate, 1)),
      is_system_(name == "system"),
      backlog_(TapBacklog(std::move(name), std::move(folder), rate_)) {}

void LiveTap::push(std::span<const float> samples) {
    auto incoming = incoming_.lock();
    if (incoming->closed)
        return;
    incoming->samples.insert(incoming->samples.end(), samples.begin(), samples.end());
}

void LiveTap::close() {
    incoming_.lock()->closed = true;
}

// Dropped samples also count as consumed, so consumed plus the backlog still equals all audio
// heard. Reports come at the first loss and at each ten-second mark crossed: at 48000, going from
// 470,000 to 485,000 passes 480,000 and logs.
void LiveTap::count_lost(std::uint64_t dropped, bool report) {
    consumed.fetch_add(dropped);
    std::uint64_t before = lost.fetch_add(dropped);
    std::uint64_t after = before + dropped;
    std::uint64_t ten_seconds = std::uint64_t{rate_} * 10;
    if (report && (before == 0 || before / ten_seconds != after / ten_seconds)) {
        LOG_ERROR(kLiveTapLog,
                  "[live] {} tap: the disk refused the backlog and memory is full; {:.0f}s of the "
                  "meeting dropped so far",
                  name_, static_cast<float>(after) / static_cast<float>(rate_));
    }
}

void LiveTap::pump(TapBacklog& backlog) {
    std::vector<float> block;
    {
        // Swapping under this short lock means push never waits for the disk work below.
        auto incoming = incoming_.lock();
        block.swap(incoming->samples);
    }
    if (block.empty())
        return;

    // Unread journal audio is older than this block, so the block must follow it there; put in
    // memory, it would break the order.
    if (backlog.journal_unread() > 0) {
        auto write = backlog.write_journal(block);
        if (!write.outcome) {
            backlog.memory_only = true;
            std::uint64_t unread = backlog.journal_unread();
            // The unread count already includes the part of this block that was written, so only
            // the rest is appended below. Reading back must come before discard_journal, which
            // deletes the files.
            auto back = backlog.read_journal(unread);
            std::vector<float> memory;
            if (back) {
                memory = std::move(*back);
            } else {
                LOG_ERROR(kLiveTapLog,
                          "[live] the live journal failed ({}; {}): {} samples of the meeting "
                          "could not be read back",
                          write.outcome.error().chain(), back.error().chain(), unread);
                // Audio the journal cannot give back is lost, and counted so.
                count_lost(unread, false);
            }
            LOG_WARN(kLiveTapLog,
                     "[live] the live journal refused a write ({}); keeping up to {} min in memory",
                     write.outcome.error().chain(), kMemoryOnlyMinutes);
            memory.insert(memory.end(), block.begin() + static_cast<std::ptrdiff_t>(write.written),
                          block.end());
            backlog.discard_journal();
            backlog.memory = std::move(memory);
        }
    } else {
        if (backlog.memory.empty()) {
            backlog.memory = std::move(block);
        } else {
            backlog.memory.insert(backlog.memory.end(), block.begin(), block.end());
        }
        if (backlog.memory.size() > backlog.spill_threshold && !backlog.memory_only) {
            // All of memory is spilled, not just the excess, so the buffer is empty while the
            // journal holds unread samples.
            auto write = backlog.write_journal(backlog.memory);
            if (write.outcome) {
                LOG_DEBUG(kLiveTapLog, "[live] {} tap spilled {} samples to its journal",
                          backlog.name, backlog.memory.size());
                backlog.memory.clear();
            } else {
                // Memory still holds every sample here, so a partly written journal can go without
                // loss; kept, it would repeat audio. With memory_only set, pump does not try the
                // disk again.
                backlog.discard_journal();
                backlog.memory_only = true;
                LOG_WARN(kLiveTapLog,
                         "[live] {} tap cannot spill to disk ({}); keeping up to {} min in memory",
                         backlog.name, write.outcome.error().chain(), kMemoryOnlyMinutes);
            }
        }
    }

    // Applied after both paths, as audio read back from the journal can itself exceed the cap.
    if (std::uint64_t dropped = backlog.enforce_memory_cap(); dropped > 0) {
        count_lost(dropped, true);
    }
}

// The backlog lock is held throughout, so no pump can move samples between the two counts and have
// them missed or counted twice.
std::uint64_t LiveTap::pending_samples() {
    auto backlog = backlog_.lock();
    std::uint64_t owed = backlog->journal_unread() + backlog->memory.size();
    return owed + incoming_.lock()->samples.size();
}

// Pumping first brings queued samples into the sum, which would otherwise leave them out.
std::uint64_t LiveTap::drain_pending() {
    auto backlog = backlog_.lock();
    pump(*backlog);
    return consumed.load() + backlog->journal_unread() + backlog->memory.size();
}

}  // namespace capture::live
