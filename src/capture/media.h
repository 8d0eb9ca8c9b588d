// Every ffmpeg run of capture and of the file job: the argument lists, a
// plain run to the end, and an interruptible run for long conversions.
//
// ffmpeg only ever reads local files: every path is made absolute and passed
// with the "file:" prefix, and each input is opened with the protocol
// whitelist "file", so neither a path nor a crafted media file can make it
// open a URL or another protocol.
#pragma once

#include "core/error.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture::media {

namespace fs = std::filesystem;

// The user cancelled this conversion.
struct ConversionCancelled {
    std::string to_string() const { return "the conversion was cancelled"; }
};

// A run given up while ffmpeg still ran (ffmpeg was killed).
struct RunGivenUp {
    std::string to_string() const { return "the ffmpeg run was given up before it ended"; }
};

// The path as UTF-8 text, or "path is not valid UTF-8: {}".
core::Result<std::string> path_str(const fs::path& path);

// Loudness-normalise to 16 kHz mono 16-bit PCM (EBU R128: -16 LUFS, -1.5 dBTP,
// LRA 11 LU): all the input's channels mixed down, or the one `channel`
// (0 the first) alone.
core::Result<std::vector<std::string>> normalize_args(const fs::path& input, const fs::path& output,
                                                      std::optional<int> channel = std::nullopt);
// Mix two inputs into one two-channel file as long as the longer, levels
// kept: each input, mixed down, is one channel of it (the first on the
// left), so that whoever reads it can still tell the two apart.
core::Result<std::vector<std::string>> mix_args(const fs::path& first, const fs::path& second,
                                                const fs::path& output);

// How an ffmpeg run shares the CPU: at this process's priority, or below it,
// taking only what the CPU has to spare (a meeting's recording, normalised
// and mixed while the live transcription finishes beside it).
enum class RunPriority { Normal, Background };

// Runs `work` here at Normal, or on a thread of its own below this process's
// priority at Background, as a Background ffmpeg run is; returns when it is
// done.
void run_at(RunPriority priority, const std::function<void()>& work);

// Runs ffmpeg to its end. Errors: "failed to run ffmpeg", "ffmpeg exited with
// failure: {stderr}", "ffmpeg reported success but {output} does not exist".
// `give_up`, when given, is asked every 100 ms while ffmpeg runs: true kills
// ffmpeg and fails with RunGivenUp (its output file is the caller's to remove).
core::Result<void> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                              const fs::path& expected_output,
                              RunPriority priority = RunPriority::Normal,
                              const std::function<bool()>& give_up = {});

// Normalises a recording (its header's length is not trusted). A run failure
// is wrapped in "ffmpeg normalize failed".
core::Result<void> normalize(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
                             RunPriority priority = RunPriority::Normal,
                             const std::function<bool()>& give_up = {});

// Normalises one channel of a recording (0 the first) into a file of its own.
// A run failure is wrapped in "ffmpeg normalize failed".
core::Result<void> normalize_channel(const fs::path& ffmpeg, const fs::path& input, int channel,
                                     const fs::path& output);

// ffmpeg may finish a WAV whose header claims more than a full disk took:
// such a file fails here rather than pass as complete.
core::Result<void> check_complete(const fs::path& wav);

// Flushes what ffmpeg wrote to `output` to the disk, and the entry naming it
// in its folder: once this succeeds, a crash keeps the file whole.
core::Result<void> flush_output(const fs::path& output);

// The file job's conversion, for the blocking pool: normalises `input` into
// `output` with ffmpeg's diagnostics in a log beside the output, checking
// `cancel` every 100 ms. Only the demuxers of the media types the job takes
// may read `input`, so a playlist under a media name is refused. A cancel
// kills ffmpeg, removes the log and the output and fails with
// ConversionCancelled.
core::Result<void> run_ffmpeg_blocking(const fs::path& ffmpeg, const fs::path& input,
                                       const fs::path& output,
                                       std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace capture::media
