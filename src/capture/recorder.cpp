/*
 * Records one audio source into a WAV file on a thread of its own. spawn_recorder makes a command
 * channel and a result channel and starts the thread, where record creates the file, opens the
 * stream and then waits for commands, flushing the file and pumping the live tap in between.
 * Samples do not pass through that loop: the stream's callback hands blocks to the shared
 * BlockSink, which writes them. On Stop, or when the command sender is gone, the stream is closed
 * before the writer is taken back and finalized, and the result goes to stop_recorder, which waits
 * for it and joins the thread.
 */
#include "capture/recorder.h"

#include "audio/wav_header_patch.h"
#include "capture/recorder_block.h"
#include "core/file_move.h"
#include "core/log.h"
#include "core/poison_mutex.h"
#include "core/thread_name.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

namespace capture::recorder {

namespace {

using platform::audio::SampleFormat;

constexpr const char* kRecorderLog = "halvorn::capture::recorder";
// The longest the loop waits for a command, so a flush that is due comes at most about this much
// late.
constexpr auto kCommandWait = std::chrono::milliseconds(500);
// How often the recording is flushed to disk as it grows: what a power loss
// costs of it.
constexpr auto kFlushEvery = std::chrono::seconds(2);
constexpr std::uint64_t kLoopbackLogEvery = 50;

// Shared by the recorder thread and the data callback.
struct BlockSink {
    // Empty once recording has ended: a block that still arrives then finds no writer and is not
    // written.
    core::PoisonMutex<std::optional<audio::WavWriter>> writer;
    // Samples delivered, over all channels and whether written or not; record compares this with
    // the file to find what was lost.
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> callbacks{0};
    std::string tag;
    std::uint16_t channels = 1;
    bool is_loopback = false;
    std::shared_ptr<live::LiveTap> tap;
    std::shared_ptr<LevelCell> level;

    template <typename T>
    void on_block(std::span<const T> block) {
        // Never wait on the device's thread: a busy writer costs this block.
        if (auto slot = writer.try_lock(); slot && !slot->poisoned()) {
            if (std::optional<audio::WavWriter>& open = **slot)
                open->write(block);
        }
        if (level)
            level->store(block_level(block));
        if (tap) {
            auto mono = mono_block(block, channels);
            tap->push(mono);
        }
        std::uint64_t total = samples.fetch_add(block.size()) + block.size();
        std::uint64_t before = callbacks.fetch_add(1);
        // The count before this block is tested, so callbacks 1, 51, 101 and so on are logged.
        if (is_loopback && before % kLoopbackLogEvery == 0) {
            LOG_DEBUG(kRecorderLog, "[{}] audio callback #{}: +{} samples (total {})", tag,
                      before + 1, block.size(), total);
        }
    }
};

// Records until Stop or until the command side has gone; the samples in the
// file and what was lost, or the failure.
core::Result<RecorderResult> record(RecorderSetup& setup, Receiver<RecorderCommand>& commands) {
    const std::string tag(source_tag(setup.source));
    const auto& config = setup.config;
    audio::WavSpec spec = wav_spec_for(config);
    auto created = audio::WavWriter::create(setup.wav_path, spec);
    if (!created) {
        return std::move(created).error().context(
            core::AppError::format("failed to create WAV writer at {}", setup.wav_path.string()));
    }

    // Flushed from this thread, never the device's: its name now, its
    // samples as they come.
    auto flush_handle = created->flush_handle();
    // The handle must stay in scope until the last flush, since the lambda below keeps only its
    // descriptor number.
    if (!flush_handle)
        return std::move(flush_handle).error();
    core::sync_folder(setup.wav_path.parent_path());
    auto flush = [fd = flush_handle->get(), &setup] {
        if (::fdatasync(fd) != 0)
            LOG_WARN(kRecorderLog, "cannot flush {}: {}", setup.wav_path.string(),
                     core::AppError::from_errno().display());
    };
    auto flushed_at = std::chrono::steady_clock::now();

    // Shared, because the data callback keeps its own reference and may still hold it when this
    // function returns.
    auto sink = std::make_shared<BlockSink>();
    *sink->writer.lock() = std::move(*created);
    sink->tag = tag;
    sink->channels = config.channels;
    sink->is_loopback = setup.source == CaptureSource::SystemLoopback;
    sink->tap = setup.tap;
    sink->level = setup.level;

    LOG_DEBUG(kRecorderLog, "[{}] starting recorder: {} Hz, {} ch, {} → {}", tag,
              config.sample_rate, config.channels,
              platform::audio::sample_format_name(config.format), setup.wav_path.string());

    if (!is_recordable(config.format)) {
        return core::AppError::format("unsupported sample format: {}",
                                      platform::audio::sample_format_name(config.format));
    }
    auto on_data = [sink](const platform::audio::SampleBlock& block) {
        std::visit([&](auto samples) { sink->on_block(samples); }, block);
    };
    auto on_error = [tag](const std::string& text) {
        LOG_ERROR(kRecorderLog, "[{}] stream error: {}", tag, text);
    };
    auto built = setup.open_stream(config, on_data, on_error);
    if (!built) {
        return std::move(built).error().context(
            core::AppError::format("[{}] failed to build input stream", tag));
    }
    std::unique_ptr<platform::audio::InputStream> stream = std::move(*built);
    if (auto playing = stream->play(); !playing) {
        return std::move(playing).error().context(
            core::AppError::format("[{}] failed to start stream", tag));
    }
    LOG_DEBUG(kRecorderLog, "[{}] stream playing", tag);

    while (true) {
        RecorderCommand command{};
        auto status = commands.receive_for(kCommandWait, command);
        // Checked on every turn, before the status, so neither commands nor timeouts can put a
        // flush off.
        if (auto now = std::chrono::steady_clock::now(); now - flushed_at >= kFlushEvery) {
            flush();
            flushed_at = now;
        }
        if (status == Receiver<RecorderCommand>::Status::TimedOut) {
            if (setup.tap) {
                auto backlog = setup.tap->backlog().lock();
                setup.tap->pump(*backlog);
            }
            continue;
        }
        // The status is tested first, as command holds nothing received when the channel is
        // closed. A vanished sender counts as Stop, so the file is still finalized.
        if (status == Receiver<RecorderCommand>::Status::Closed ||
            command == RecorderCommand::Stop) {
            break;
        }
        if (command == RecorderCommand::Pause) {
            LOG_DEBUG(kRecorderLog, "[{}] pause", tag);
            (void)stream->pause();
        } else {
            LOG_DEBUG(kRecorderLog, "[{}] resume", tag);
            (void)stream->play();
        }
    }

    LOG_DEBUG(kRecorderLog, "[{}] stop", tag);
    (void)stream->pause();
    stream->close();

    // Read after the stream is closed, so that it can be set against the bytes in the file.
    std::uint64_t n = sink->samples.load();
    RecorderResult result{setup.wav_path, n, setup.source};
    std::optional<audio::WavWriter> writer;
    {
        // The writer is moved out under the lock, so finalizing below needs no lock and cannot
        // meet a block being written.
        auto slot = sink->writer.lock();
        if (!slot.poisoned())
            writer = std::exchange(*slot, std::nullopt);
    }
    if (writer) {
        auto finalized = writer->finalize();
        // What the file holds is what was written, whether or not its header
        // says so: a refused header costs no sample.
        const std::uint64_t data_bytes = writer->data_bytes();
        // Single values, not frames: 192000 bytes of 16-bit stereo are 96000 samples, one second
        // at 48 kHz.
        result.samples = data_bytes / spec.bytes_per_sample();
        // finalized also takes the outcome of this patch, so a failure of either step reaches the
        // second try below.
        if (finalized && audio::wav_needs_header_patch(data_bytes))
            finalized =
                audio::patch_oversized_wav_header(setup.wav_path, spec.block_align(), data_bytes);
        if (!finalized) {
            // Tried once more on a fresh handle (a network file system's
            // refused close may pass now); else left for whoever reads it.
            auto patched = audio::patch_wav_header_to_length(setup.wav_path);
            result.header_unwritten = !patched;
            LOG_WARN(kRecorderLog, "[{}] the header of {} could not be written ({}){}", tag,
                     setup.wav_path.string(), finalized.error().chain(),
                     patched ? "; patched on a second try"
                             : ", left to be patched: " + patched.error().chain());
        }
        // Comes after the header work, so that the finished header reaches the disk together with
        // the final samples.
        flush();
        // Every block delivered but not in the file is audio lost: a full
        // disk, say. The loss is reported.
        std::uint64_t lost = n - std::min(n, result.samples);
        // For example, 480000 samples delivered and 288000 written leave 192000, which at 2
        // channels and 48 kHz is 2 s. The checks keep a zero rate or channel count out of the
        // division.
        if (lost > 0 && spec.sample_rate > 0 && spec.channels > 0) {
            result.lost_sec = static_cast<double>(lost) / spec.channels / spec.sample_rate;
            // With no write error on record, the loss is put down to blocks that found the lock
            // taken.
            result.lost_reason = writer->write_error().value_or("the writer was busy");
            LOG_WARN(kRecorderLog,
                     "[{}] {:.1f} s of audio lost: the recording could not be written ({})", tag,
                     result.lost_sec, result.lost_reason);
        }
    }
    LOG_DEBUG(kRecorderLog, "[{}] finalized: {} samples", tag, result.samples);
    return result;
}

void run_recorder(RecorderSetup setup, Receiver<RecorderCommand> commands,
                  Sender<RecorderResult> results) {
    auto recorded = record(setup, commands);
    if (!recorded) {
        LOG_ERROR(kRecorderLog, "[{}] recorder failed: {}", source_tag(setup.source),
                  recorded.error().chain());
        // The failure itself stays in the log; the caller gets a result of zero samples, so
        // stop_recorder does not take the thread for dead.
        recorded = RecorderResult{setup.wav_path, 0, setup.source};
    }
    results.send(std::move(*recorded));
}

}  // namespace

audio::WavSpec wav_spec_for(const platform::audio::StreamConfig& config) {
    audio::WavSpec spec;
    spec.channels = config.channels;
    spec.sample_rate = config.sample_rate;
    switch (config.format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
            spec.bits_per_sample = 8;
            break;
        case SampleFormat::I16:
        case SampleFormat::U16:
            spec.bits_per_sample = 16;
            break;
        case SampleFormat::I24:
        case SampleFormat::U24:
        case SampleFormat::I32:
        case SampleFormat::U32:
            // The 24-bit formats are given 32 bits a sample as well.
            spec.bits_per_sample = 32;
            break;
        case SampleFormat::I64:
        case SampleFormat::U64:
            spec.bits_per_sample = 64;
            break;
        case SampleFormat::F32:
            spec.bits_per_sample = 32;
            spec.is_float = true;
            break;
        case SampleFormat::F64:
            spec.bits_per_sample = 64;
            spec.is_float = true;
            break;
    }
    return spec;
}

bool is_recordable(SampleFormat format) {
    return format == SampleFormat::I8 || format == SampleFormat::I16 ||
           format == SampleFormat::I32 || format == SampleFormat::F32;
}

// Success means only that the thread has started: a file or device that cannot be opened shows up
// later, as a result with zero samples.
core::Result<RecorderHandle> spawn_recorder(RecorderSetup setup) {
    auto [command_sender, command_receiver] = make_channel<RecorderCommand>();
    auto [result_sender, result_receiver] = make_channel<RecorderResult>();
    RecorderHandle handle;
    handle.source = setup.source;
    handle.commands = std::move(command_sender);
    handle.results = std::move(result_receiver);
    std::string name = "recorder-" + std::string(source_tag(setup.source));
    try {
        handle.thread =
            std::thread([name, setup = std::move(setup), commands = std::move(command_receiver),
                         results = std::move(result_sender)]() mutable {
                core::set_thread_name(name);
                run_recorder(std::move(setup), std::move(commands), std::move(results));
            });
    } catch (const std::system_error& failure) {
        return core::AppError::from(failure).context("failed to spawn recorder thread");
    }
    return handle;
}

// The outcome of the send is dropped, so the caller is not told when the recorder has already
// ended.
void send_command(RecorderHandle& handle, RecorderCommand command) {
    (void)handle.commands.send(command);
}

core::Result<RecorderResult> stop_recorder(RecorderHandle& handle) {
    (void)handle.commands.send(RecorderCommand::Stop);
    // Blocks until the recorder has finalized the file; sending the result is the thread's last
    // step, so the join below is short.
    auto result = handle.results.receive();
    if (!result) {
        // Destroying a std::thread that is still joinable ends the program, so it is let go here.
        if (handle.thread.joinable())
            handle.thread.detach();
        return core::AppError("recorder thread did not return a result");
    }
    if (handle.thread.joinable())
        handle.thread.join();
    return std::move(*result);
}

}  // namespace capture::recorder
