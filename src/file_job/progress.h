// The file job's progress: the length of the converted audio, and the
// position the engine pass has reached in it, which only ever grows and never
// passes the length.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace file_job {

// The audio's length in centiseconds: the WAV's duration rounded (halves
// away from zero), 0 when negative or not a number, capped at the largest
// 64-bit value; without a duration, the PCM bytes after a 44-byte header at
// 16 kHz mono 16-bit (0 when the size is unknown).
std::int64_t total_cs(std::optional<double> duration_secs, std::optional<std::uintmax_t> file_size);

// The converted WAV's length in centiseconds, as total_cs reads it.
std::int64_t wav_total_cs(const std::filesystem::path& wav);

class ProgressTracker {
  public:
    explicit ProgressTracker(std::int64_t total) : total_(total < 0 ? 0 : total) {}

    std::int64_t total() const { return total_; }
    std::int64_t highest() const { return highest_.load(); }

    // Clamps the position to [0, total], raises the highest position to it
    // and hands the highest to `emit`. Reports from several threads reach
    // `emit` one at a time and in ascending order.
    void report(std::int64_t position_cs, const std::function<void(std::int64_t)>& emit);

  private:
    const std::int64_t total_;
    std::atomic<std::int64_t> highest_{0};
    std::mutex emit_mutex_;
};

}  // namespace file_job
