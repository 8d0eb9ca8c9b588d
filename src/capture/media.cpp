/*
 * Builds ffmpeg command lines, runs ffmpeg as a child process and decides whether the run worked.
 * normalize, normalize_channel and run_ffmpeg_blocking take their arguments from normalize_args;
 * mix_args returns a list for the caller to run. Both run functions go through ffmpeg_command and
 * spawn, then follow, which drains the diagnostics while it waits, and end in judge, which wants a
 * success exit and an existing output. They differ in where the diagnostics go: a string in
 * run_ffmpeg, a log file in run_ffmpeg_blocking. check_complete and flush_output are separate
 * steps that no run here calls, so they are the caller's to add afterwards.
 */
#include "capture/media.h"

#include "audio/private_file.h"
#include "audio/wav_read.h"

#include "core/log.h"
#include "core/unicode.h"
#include "platform/process/child.h"
#include "platform/process/line_reader.h"
#include "platform/process/niced_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/ranges.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace capture::media {

namespace {

constexpr const char* kMediaLog = "halvorn::capture::media";
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// How often an ffmpeg that has closed its diagnostics is asked whether it has ended.
constexpr auto kEndPoll = std::chrono::milliseconds(5);
// The demuxers of the audio and video files the file job takes: MP3, WAV,
// MP4/M4A/MOV/M4V, raw AAC, Ogg/Opus, FLAC, WMA, Matroska/WebM and AVI.
constexpr const char* kUserFileDemuxers = "mp3,wav,mov,aac,ogg,flac,asf,matroska,avi";

// An input or output path as ffmpeg must see it: absolute, as a local file.
core::Result<std::string> file_url(const fs::path& path) {
    std::error_code ec;
    // Without the prefix ffmpeg would take a name such as "a:b.wav" for a protocol named a. With
    // /data as the working folder, "x.wav" becomes "file:/data/x.wav"; when no absolute path can
    // be had, the path is used as given.
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    return "file:" + ORVEL_TRY(path_str(absolute));
}

// ffmpeg applies input options to the next -i only, so the whitelist stands before it and is
// repeated for each input. Because the list starts with input options, callers can insert more of
// them at its front.
std::vector<std::string> input_args(std::string url) {
    return {"-protocol_whitelist", "file", "-i", std::move(url)};
}

std::string trimmed_text(std::string_view bytes) {
    return core::unicode::trim(core::unicode::to_valid_utf8(bytes));
}

// A path that cannot be examined counts as missing: exists() answers false when it sets ec.
bool output_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

core::Result<void> judge(const platform::process::ExitStatus& status, std::string_view diagnostics,
                         const fs::path& output) {
    if (!status.success()) {
        return core::AppError::format("ffmpeg exited with failure: {}", trimmed_text(diagnostics));
    }
    if (!output_exists(output)) {
        return core::AppError::format("ffmpeg reported success but {} does not exist",
                                      output.string());
    }
    return core::Ok{};
}

// The nice value a background run adds: the scheduler then gives it about a
// tenth of a core that something at normal priority also wants.
constexpr int kBackgroundNice = 10;

platform::process::Command ffmpeg_command(const fs::path& ffmpeg, std::vector<std::string> args,
                                          RunPriority priority = RunPriority::Normal) {
    return platform::process::Command{
        .program = ffmpeg,
        .args = std::move(args),
        .env = {},
        .stdout_to = platform::process::Output::Null,
        .stderr_to = platform::process::Output::Pipe,
        .nice_increment = priority == RunPriority::Background ? kBackgroundNice : 0,
    };
}

// Waits for ffmpeg to end, handing its diagnostics to `take` as they come.
// `give_up` is asked before the first wait and at least every 100 ms after:
// when it answers true ffmpeg is killed and the answer is none.
core::Result<std::optional<platform::process::ExitStatus>> follow(
    platform::process::Child& child, const std::function<void(std::string_view)>& take,
    const std::function<bool()>& give_up) {
    using platform::process::LineReader;
    // The pipe has to be drained while ffmpeg runs: once it is full, ffmpeg would block on its
    // next message and not end.
    LineReader diagnostics(child.take_stderr());
    bool diagnostics_open = true;
    std::string line;
    for (;;) {
        if (give_up && give_up()) {
            child.kill();
            return std::optional<platform::process::ExitStatus>();
        }
        // Reading the diagnostics is also the pause between checks; once
        // ffmpeg has closed them it is about to end.
        auto deadline = std::chrono::steady_clock::now() + kPollInterval;
        // The deadline is set once a turn, not once a line, so lines that keep coming share one
        // 100 ms window before give_up is asked again.
        while (diagnostics_open) {
            auto read = diagnostics.read_line(line, deadline);
            if (read == LineReader::Status::Line) {
                take(line);
                continue;
            }
            // Only a timeout leaves the pipe open; with any other answer the reading stops for
            // good, and the loop then waits for the exit alone.
            diagnostics_open = read == LineReader::Status::TimedOut;
            break;
        }
        auto status = child.try_wait();
        if (!status)
            return std::move(status).error();
        if (*status) {
            // ffmpeg can exit between two reads with its last words, often the reason for a
            // failure, still in the pipe; they are collected before the status is returned.
            std::string rest;
            if (diagnostics_open)
                (void)diagnostics.read_to_end(rest);
            take(rest);
            return *status;
        }
        if (!diagnostics_open)
            std::this_thread::sleep_for(kEndPoll);
    }
}

}  // namespace

void run_at(RunPriority priority, const std::function<void()>& work) {
    if (priority == RunPriority::Background)
        platform::process::run_niced(kBackgroundNice, work);
    else
        work();
}

core::Result<std::string> path_str(const fs::path& path) {
    const std::string& text = path.native();
    // The path goes back byte for byte; only the error text is repaired, as the raw bytes could
    // not be shown as UTF-8.
    if (!core::unicode::is_valid_utf8(text)) {
        return core::AppError::format("path is not valid UTF-8: {}",
                                      core::unicode::to_valid_utf8(text));
    }
    return text;
}

core::Result<std::vector<std::string>> normalize_args(const fs::path& input, const fs::path& output,
                                                      std::optional<int> channel) {
    auto in = ORVEL_TRY(file_url(input));
    auto out = ORVEL_TRY(file_url(output));
    auto args = input_args(std::move(in));
    std::string filter = "loudnorm=I=-16:TP=-1.5:LRA=11";
    // The channel is picked before loudnorm, so loudness is measured on it alone: channel 1 gives
    // "pan=mono|c0=c1,loudnorm=...". Without a channel, -ac 1 does the mixing down after the
    // filter.
    if (channel)
        filter = fmt::format("pan=mono|c0=c{},", *channel) + filter;
    args.insert(args.end(),
                {"-af", std::move(filter), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                 std::move(out), "-hide_banner", "-y", "-loglevel", "error"});
    return args;
}

core::Result<std::vector<std::string>> mix_args(const fs::path& first, const fs::path& second,
                                                const fs::path& output) {
    auto a = ORVEL_TRY(file_url(first));
    auto b = ORVEL_TRY(file_url(second));
    auto out = ORVEL_TRY(file_url(output));
    auto args = input_args(std::move(a));
    auto more = input_args(std::move(b));
    args.insert(args.end(), more.begin(), more.end());
    // Each input becomes mono and is put on one side of a stereo pair whose other side is silent,
    // so adding the pairs keeps them apart: samples 0.5 and 0.2 give left 0.5, right 0.2.
    // normalize=0 stops amix from scaling by the number of inputs, which would halve both. -f wav
    // fixes the container whatever the output's extension.
    args.insert(args.end(), {"-filter_complex",
                             "[0:a]aformat=channel_layouts=mono,pan=stereo|c0=c0[first];"
                             "[1:a]aformat=channel_layouts=mono,pan=stereo|c1=c0[second];"
                             "[first][second]amix=inputs=2:duration=longest:normalize=0",
                             "-ac", "2", "-f", "wav", std::move(out), "-hide_banner", "-y",
                             "-loglevel", "error"});
    return args;
}

core::Result<void> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                              const fs::path& expected_output, RunPriority priority,
                              const std::function<bool()>& give_up) {
    LOG_DEBUG(kMediaLog, "ffmpeg {} {}", ffmpeg.string(), args);
    auto child = platform::process::spawn(ffmpeg_command(ffmpeg, args, priority));
    if (!child)
        return std::move(child).error().context("failed to run ffmpeg");
    std::string diagnostics;
    auto ended = follow(
        *child, [&](std::string_view text) { diagnostics += text; }, give_up);
    if (!ended)
        return std::move(ended).error().context("failed to run ffmpeg");
    if (!*ended)
        return core::AppError::typed(RunGivenUp{});
    return judge(**ended, diagnostics, expected_output);
}

core::Result<void> check_complete(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    auto header = audio::read_wav_header(in);
    if (!header)
        return std::move(header).error().context("reading " + wav.string());
    // The stream position after the header read is taken as the start of the samples. With 44
    // here, a file of 1044 bytes holds 1000 data bytes: a header claiming 2000 fails, one claiming
    // 1000 or fewer passes.
    auto data_start = static_cast<std::uint64_t>(in.tellg());
    std::error_code ec;
    auto size = fs::file_size(wav, ec);
    if (ec)
        return core::AppError::from(ec).context("reading " + wav.string());
    // Unsigned subtraction would wrap for a file shorter than its data start, hence the 0.
    std::uint64_t present = size > data_start ? size - data_start : 0;
    if (present < header->data_bytes) {
        return core::AppError::format(
            "{} is incomplete: its header claims {} data bytes, {} were written (disk full?)",
            wav.string(), header->data_bytes, present);
    }
    return core::Ok{};
}

core::Result<void> flush_output(const fs::path& output) {
    auto synced = [](const fs::path& path, int flags) -> core::Result<void> {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return core::AppError::from_errno().context("opening " + path.string());
        const bool flushed = ::fsync(fd) == 0;
        // Taken before close, which may overwrite the errno that fsync left.
        auto failure = core::AppError::from_errno();
        ::close(fd);
        if (!flushed)
            return std::move(failure).context("flushing " + path.string());
        return core::Ok{};
    };
    if (auto file = synced(output, O_RDONLY); !file)
        return file;
    return synced(output.parent_path(), O_RDONLY | O_DIRECTORY);
}

core::Result<void> normalize(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
                             RunPriority priority, const std::function<bool()>& give_up) {
    auto args = ORVEL_TRY(normalize_args(input, output));
    // The recorder's header may understate a recording that outgrew 4 GiB.
    args.insert(args.begin(), {"-ignore_length", "1"});
    return run_ffmpeg(ffmpeg, args, output, priority, give_up).context("ffmpeg normalize failed");
}

core::Result<void> normalize_channel(const fs::path& ffmpeg, const fs::path& input, int channel,
                                     const fs::path& output) {
    auto args = ORVEL_TRY(normalize_args(input, output, channel));
    return run_ffmpeg(ffmpeg, args, output).context("ffmpeg normalize failed");
}

core::Result<void> run_ffmpeg_blocking(const fs::path& ffmpeg, const fs::path& input,
                                       const fs::path& output,
                                       std::shared_ptr<std::atomic<bool>> cancel) {
    auto args = ORVEL_TRY(normalize_args(input, output));
    // A user's file is read as one of the media containers it may be, never
    // as a playlist or list that names further files.
    args.insert(args.begin(), {"-format_whitelist", kUserFileDemuxers});
    LOG_DEBUG(kMediaLog, "ffmpeg (interruptible) {} {}", ffmpeg.string(), args);

    fs::path log_path = fs::path(output).replace_extension("ffmpeg-stderr.txt");
    // O_TRUNC drops what an earlier run left, and O_NOFOLLOW makes open fail on a symbolic link of
    // that name rather than write through it.
    int raw_log = ::open(log_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         audio::kPrivateFileMode);
    if (raw_log < 0)
        return core::AppError::from_errno().context("failed to open the ffmpeg log");
    audio::FileDescriptor log(raw_log);
    off_t log_size = 0;
    // log_size grows only after a full write, so a failed one leaves no gap: the next text goes to
    // the same offset, and the read back below covers just the bytes that were written.
    auto append_log = [&](std::string_view text) {
        if (audio::write_all_at(log.get(), text.data(), text.size(), log_size)) {
            log_size += static_cast<off_t>(text.size());
        }
    };
    auto remove_log = [&] {
        log.reset();
        std::error_code ec;
        fs::remove(log_path, ec);
    };

    auto child = platform::process::spawn(ffmpeg_command(ffmpeg, args));
    if (!child) {
        remove_log();
        return std::move(child).error().context("failed to run ffmpeg");
    }
    auto cancelled = [&cancel] { return cancel && cancel->load(); };
    auto ended = follow(*child, append_log, cancelled);
    if (!ended) {
        remove_log();
        return std::move(ended).error().context("failed to wait for ffmpeg");
    }
    if (!*ended) {
        remove_log();
        // A killed ffmpeg can leave a partial output, which must not be taken for a finished
        // conversion; an error in removing it is ignored.
        std::error_code ec;
        fs::remove(output, ec);
        return core::AppError::typed(ConversionCancelled{});
    }

    // A log that cannot be read back counts as empty.
    std::string diagnostics(static_cast<std::size_t>(log_size), '\0');
    if (!audio::read_exact_at(log.get(), diagnostics.data(), diagnostics.size(), 0))
        diagnostics.clear();
    // The text is in memory by now; remove_log closes the descriptor, so it has to come after the
    // read.
    remove_log();
    return judge(**ended, diagnostics, output);
}

}  // namespace capture::media
