/*
 * Cuts long quiet stretches out of a recording and remembers the spans it kept, so that times in
 * the shortened file can be mapped back to the original. Levels are measured per frame, quiet runs
 * become cuts, the samples between the cuts go to a scratch file, and the map handed out with that
 * file holds the same spans. An empty outcome means there is no trimmed file: nothing was cut, the
 * recording was too short, or reading or writing failed.
 */
#include "engine/silence_trim.h"

#include "audio/levels.h"
#include "audio/wav_read.h"
#include "audio/wav_writer.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine {

namespace {

constexpr const char* kSilenceTrimLog = "halvorn::engine";
constexpr std::uint32_t kFrameMs = 30;
// The threshold lies this far above the recording's own noise floor, so it follows the background
// noise: a floor of -60 dB gives -52 dB.
constexpr float kQuietMarginDb = 8.0f;
// A quiet run this long (1.5 s of 30 ms frames) is cut, all but this many
// frames on each side.
constexpr std::size_t kMinQuietFrames = 50;
constexpr std::size_t kKeptQuietFrames = 10;

// Nearest whole number, halves away from zero, as an unsigned index.
std::size_t round_to_index(double value) {
    double rounded = std::round(value);
    // Written as a negation so that not-a-number gives 0 too; converting it to an integer would be
    // undefined.
    if (!(rounded > 0))
        return 0;
    // With a 64-bit size_t the maximum becomes 2^64 as a double, one more than fits, so equality
    // must saturate as well.
    if (rounded >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(rounded);
}

// Samples as centiseconds, to the nearest whole, saturated.
std::int64_t samples_to_cs(std::size_t sample, std::uint32_t rate) {
    double cs = std::round(static_cast<double>(sample) * 100.0 / static_cast<double>(rate));
    if (std::isnan(cs))
        return 0;
    if (cs >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(cs);
}

core::Result<void> write_trimmed(const std::filesystem::path& path, std::span<const float> samples,
                                 const std::vector<SampleSpan>& kept, std::uint32_t rate) {
    auto writer = audio::WavWriter::create(path, audio::WavSpec{1, rate, 32, true});
    if (!writer) {
        return std::move(writer).error().context("failed to create trimmed WAV " +
                                                 core::unicode::path_text(path));
    }
    std::uint64_t written = 0;
    for (const auto& span : kept) {
        writer->write(samples.subspan(span.start, span.length()));
        written += span.length();
    }
    std::uint32_t data_offset = writer->data_chunk_offset();
    auto finished = writer->finalize();
    if (!finished)
        return std::move(finished).error().context("failed to finalise trimmed WAV");
    // The writer keeps going past a failed write; the file's length tells.
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return core::AppError::from(error).context("failed to write trimmed WAV");
    // The 8 bytes are the data chunk's id and size. At 4 bytes a sample, 48000 kept samples add
    // 192000 bytes, and the even length needs no padding.
    if (size != data_offset + 8 + written * sizeof(float))
        return core::AppError("the file is short").context("failed to write trimmed WAV");
    return core::Ok{};
}

}  // namespace

std::vector<SampleSpan> kept_spans(std::span<const float> levels, std::size_t frame_length,
                                   std::size_t sample_count) {
    std::vector<SampleSpan> cuts;
    float threshold = audio::noise_floor(levels) + kQuietMarginDb;
    std::size_t frame = 0;
    while (frame < levels.size()) {
        // Not-a-number is never at or below the threshold: it counts as loud.
        if (!(levels[frame] <= threshold)) {
            ++frame;
            continue;
        }
        std::size_t run_end = frame;
        while (run_end < levels.size() && levels[run_end] <= threshold)
            ++run_end;
        // With 480 samples a frame, a quiet run over frames 100 to 159 is cut from frame 110 up to
        // 150, samples 52800 to 72000. The minimum of 50 frames exceeds the 20 kept, so the
        // subtraction below cannot wrap.
        if (run_end - frame >= kMinQuietFrames) {
            std::size_t start = std::min((frame + kKeptQuietFrames) * frame_length, sample_count);
            std::size_t end = std::min((run_end - kKeptQuietFrames) * frame_length, sample_count);
            if (end > start)
                cuts.push_back({start, end});
        }
        frame = run_end;
    }
    std::vector<SampleSpan> kept;
    std::size_t from = 0;
    // The cuts are in ascending order and do not overlap, so one pass yields the gaps: a cut of
    // 100 to 300 in 500 samples keeps 0 to 100 and 300 to 500.
    for (const auto& cut : cuts) {
        if (cut.start > from)
            kept.push_back({from, cut.start});
        from = cut.end;
    }
    if (from < sample_count)
        kept.push_back({from, sample_count});
    return kept;
}

std::int64_t map_trimmed_position(const TrimMap& map, std::int64_t position_cs) {
    std::uint32_t rate = map.sample_rate == 0 ? 1 : map.sample_rate;
    if (map.kept.empty())
        return position_cs;
    std::size_t sample =
        round_to_index(static_cast<double>(std::max<std::int64_t>(position_cs, 0)) * rate / 100.0);
    std::size_t before = 0;
    // `before` counts the trimmed samples in earlier spans. At 16000 Hz with spans 0 to 16000 and
    // 32000 to 48000 kept, 150 cs is sample 24000, which lies 8000 into the second span: sample
    // 40000, or 250 cs.
    for (const auto& span : map.kept) {
        if (before + span.length() > sample)
            return samples_to_cs(sample - before + span.start, rate);
        before += span.length();
    }
    // A position at or past the trimmed end maps to the end of the last kept span.
    return samples_to_cs(map.kept.back().end, rate);
}

TrimOutcome trim_silence(const std::filesystem::path& wav) {
    auto audio = audio::read_wav_mono(wav);
    if (!audio) {
        LOG_WARN(kSilenceTrimLog, "silence pre-trim skipped (WAV read failed): {}",
                 audio.error().chain());
        return {};
    }
    const auto& samples = audio->samples;
    std::size_t frame_length = static_cast<std::size_t>(audio->sample_rate) * kFrameMs / 1000;
    // The division gives 0 for rates below 34 Hz, and a recording shorter than one frame has no
    // full frame to measure.
    if (frame_length == 0 || frame_length > samples.size())
        return {};
    auto levels = audio::frame_levels_db(samples, frame_length);
    if (levels.empty())
        return {};
    auto kept = kept_spans(levels, frame_length, samples.size());
    std::size_t kept_samples = 0;
    for (const auto& span : kept)
        kept_samples += span.length();
    // Equal totals mean no cut was made, so no identical copy is written.
    if (kept_samples == samples.size())
        return {};

    // Owns the path from here on: a failed write deletes the partial file on return, and success
    // moves it into the outcome.
    ScratchFile trimmed(paths::temp_wav_path());
    auto written = write_trimmed(trimmed.path(), samples, kept, audio->sample_rate);
    if (!written) {
        LOG_WARN(kSilenceTrimLog, "silence pre-trim skipped (WAV write failed): {}",
                 written.error().chain());
        return {};
    }
    // The spans are moved only now, after write_trimmed has read them.
    auto map =
        std::make_shared<TrimMap>(TrimMap{std::move(kept), samples.size(), audio->sample_rate});
    return {std::move(trimmed), std::move(map)};
}

}  // namespace engine
