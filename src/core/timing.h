// Timing summary lines: every final transcription pass and every capture stop
// leaves one line in the log (INFO, target "halvorn::timing") with its figures,
// so the speed of the machine and of each step can be read from the log file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace timing {

using Duration = std::chrono::nanoseconds;

// The kind of a final pass, named in its line.
enum class PassKind { Dictation = 0, MeetingChannel = 1, File = 2 };

// "dictation", "meeting-channel" or "file".
std::string_view pass_kind_text(PassKind kind);

// The count's decimal digits, or "?" when absent.
std::string fmt_optional(std::optional<std::uint64_t> count);

// The figures of one final pass. Made at the start of the pass; the pass sets
// the fields as it goes. Its destructor writes the "transcribe-timing" line,
// however the pass ends (success, error, or its task dropped part-way).
struct PassTiming {
    PassTiming(PassKind kind, std::optional<double> audio_seconds);
    ~PassTiming();
    PassTiming(const PassTiming&) = delete;
    PassTiming& operator=(const PassTiming&) = delete;

    std::optional<double> audio;  // seconds, when the WAV header could be read
    std::optional<std::uint64_t> segments;
    std::optional<std::uint64_t> prompt_chars;
    std::optional<std::uint64_t> prompt_tokens;
    std::chrono::steady_clock::time_point started;
    Duration prep{0};    // preparing the audio before the request
    Duration engine{0};  // waiting for the job gate and the engine request
    PassKind kind;
};

// "transcribe-timing pass=.. audio_s=.. prep_s=.. engine_s=.. total_s=.. speed=..
// segments=.. prompt_chars=.. prompt_tokens=..", with `total` as the elapsed time.
std::string transcribe_line(const PassTiming& pass, Duration total);

// The figures of one capture stop.
struct CaptureTiming {
    std::uint64_t sources = 0;  // recorded sources that were normalised
    Duration gate{0};
    Duration normalize{0};  // summed over the sources
    Duration mix{0};        // zero when there was nothing to mix
};

// Adds one source's normalisation time to the total.
void add_capture_step(CaptureTiming& capture, Duration step);

// "capture-timing sources=.. gate_s=.. normalize_s=.. mix_s=.. total_s=..", where
// total_s is gate + normalize + mix. The caller logs it.
std::string capture_line(const CaptureTiming& capture);

}  // namespace timing
