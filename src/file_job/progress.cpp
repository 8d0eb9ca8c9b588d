/*
 * Works out how long the converted audio is and keeps progress reports within that length. The
 * WAV's own duration is preferred and the file size is the fallback; the result bounds what a
 * ProgressTracker passes on.
 */
#include "file_job/progress.h"

#include "engine/wav_duration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

namespace file_job {

namespace {

constexpr std::uintmax_t kWavHeaderBytes = 44;
constexpr std::uintmax_t kPcmBytesPerSecond = 32000;

}  // namespace

std::int64_t total_cs(std::optional<double> duration_secs,
                      std::optional<std::uintmax_t> file_size) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    if (duration_secs) {
        double cs = std::round(*duration_secs * 100.0);
        if (std::isnan(cs) || cs < 0)
            return 0;
        // The largest 64-bit value rounds up to 2^63 as a double, so >= keeps the cast below in
        // range.
        if (cs >= static_cast<double>(kMax))
            return kMax;
        return static_cast<std::int64_t>(cs);
    }
    std::uintmax_t size = file_size.value_or(0);
    std::uintmax_t pcm = size > kWavHeaderBytes ? size - kWavHeaderBytes : 0;
    // Whole seconds and the remainder are scaled apart, so that multiplying by 100 cannot
    // overflow. A file of 80044 bytes holds 80000 of PCM: 2 s give 200 and the other 16000 bytes
    // give 50, so 250 cs.
    std::uintmax_t cs =
        pcm / kPcmBytesPerSecond * 100 + pcm % kPcmBytesPerSecond * 100 / kPcmBytesPerSecond;
    return static_cast<std::int64_t>(std::min<std::uintmax_t>(cs, kMax));
}

std::int64_t wav_total_cs(const std::filesystem::path& wav) {
    auto duration = engine::wav_duration_secs(wav);
    if (duration)
        return total_cs(duration, std::nullopt);
    std::error_code ec;
    auto size = std::filesystem::file_size(wav, ec);
    return total_cs(std::nullopt, ec ? std::nullopt : std::optional<std::uintmax_t>(size));
}

void ProgressTracker::report(std::int64_t position_cs,
                             const std::function<void(std::int64_t)>& emit) {
    std::int64_t clamped = std::clamp<std::int64_t>(position_cs, 0, total_);
    std::lock_guard held(emit_mutex_);
    std::int64_t previous = highest_.load();
    // A failed exchange reloads `previous`, so the loop ends once the stored value is at least as
    // high. After 300, a report of 200 emits 300 again.
    while (clamped > previous && !highest_.compare_exchange_weak(previous, clamped)) {
    }
    if (emit)
        emit(std::max(previous, clamped));
}

}  // namespace file_job
