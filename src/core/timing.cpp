/*
 * Builds the two timing lines as key=value text, with durations in seconds to two decimals and "?"
 * for a figure that is absent. A pass object takes the time when it is made and logs its own line
 * when destroyed, so its lifetime is what gets measured. The capture line is just returned as
 * text.
 */
#include "core/timing.h"

#include "core/log.h"

#include <fmt/format.h>

namespace timing {

namespace {

constexpr std::string_view kTimingLog = "halvorn::timing";

// Whole seconds plus the remaining nanoseconds over 1e9.
double seconds(Duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

std::string two_decimals(double value) {
    return fmt::format("{:.2f}", value);
}

}  // namespace

std::string_view pass_kind_text(PassKind kind) {
    switch (kind) {
        case PassKind::Dictation:
            return "dictation";
        case PassKind::MeetingChannel:
            return "meeting-channel";
        case PassKind::File:
            return "file";
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new kind is not handled.
    return "file";
}

std::string fmt_optional(std::optional<std::uint64_t> count) {
    return count ? std::to_string(*count) : "?";
}

PassTiming::PassTiming(PassKind kind, std::optional<double> audio_seconds)
    : audio(audio_seconds), started(std::chrono::steady_clock::now()), kind(kind) {}

PassTiming::~PassTiming() {
    // Checked first, so a disabled level costs no formatting.
    if (!core::log::enabled(core::log::Level::Info, kTimingLog))
        return;
    // Destructors are noexcept by default, so an exception leaving this one would end the process.
    try {
        Duration total = std::chrono::steady_clock::now() - started;
        core::log::write(core::log::Level::Info, kTimingLog, transcribe_line(*this, total));
    } catch (...) {
        // A summary line never fails the pass.
    }
}

std::string transcribe_line(const PassTiming& pass, Duration total) {
    double total_s = seconds(total);
    std::string audio_s = pass.audio ? two_decimals(*pass.audio) : "?";
    // Seconds of audio handled per second elapsed: 60 s in 12 s gives "5.00x". A zero total gives
    // "?" instead of a division by zero.
    std::string speed =
        pass.audio && total_s > 0.0 ? two_decimals(*pass.audio / total_s) + "x" : "?";
    return fmt::format(
        "transcribe-timing pass={} audio_s={} prep_s={} engine_s={} total_s={} speed={} "
        "segments={} prompt_chars={} prompt_tokens={}",
        pass_kind_text(pass.kind), audio_s, two_decimals(seconds(pass.prep)),
        two_decimals(seconds(pass.engine)), two_decimals(total_s), speed,
        fmt_optional(pass.segments), fmt_optional(pass.prompt_chars),
        fmt_optional(pass.prompt_tokens));
}

// Leaves `sources` alone; the caller sets that count.
void add_capture_step(CaptureTiming& capture, Duration step) {
    capture.normalize += step;
}

std::string capture_line(const CaptureTiming& capture) {
    // The total is summed in nanoseconds before rounding, so it can differ from the printed parts:
    // three steps of 4 ms print as 0.00 each, with a total of 0.01.
    return fmt::format("capture-timing sources={} gate_s={} normalize_s={} mix_s={} total_s={}",
                       capture.sources, two_decimals(seconds(capture.gate)),
                       two_decimals(seconds(capture.normalize)), two_decimals(seconds(capture.mix)),
                       two_decimals(seconds(capture.gate + capture.normalize + capture.mix)));
}

}  // namespace timing
