// Recorder threads: one per source, each recording its device into a WAV file
// in today's scratch folder until told to stop, then reporting how many
// samples it got. The device layer's own thread calls the data callback,
// which writes the file, publishes the microphone's level and feeds a
// meeting's live tap.
#pragma once

#include "audio/wav_writer.h"
#include "capture/capture_source.h"
#include "capture/channel.h"
#include "capture/level_cell.h"
#include "capture/live_tap.h"
#include "core/error.h"
#include "platform/audio/input_stream.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace capture::recorder {

enum class RecorderCommand { Pause, Resume, Stop };

// Sent exactly once by a recorder when it ends.
struct RecorderResult {
    std::filesystem::path wav_path;
    std::uint64_t samples = 0;  // in the file, all channels counted; 0 when the recorder failed
    CaptureSource source = CaptureSource::Microphone;
    double lost_sec = 0;           // audio delivered that could not be written
    std::string lost_reason = {};  // why, when some was lost
    // The sizes could not be written into the file's header at its end (a
    // full copy-on-write disk, a network file system refusing the close):
    // the header may still say the file holds nothing. Its samples are there
    // all the same; whoever reads or keeps the file patches the header first
    // (audio::patch_wav_header_to_length).
    bool header_unwritten = false;
};

// Builds the device's input stream, paused, with the given callbacks.
using StreamOpener = std::function<core::Result<std::unique_ptr<platform::audio::InputStream>>(
    const platform::audio::StreamConfig&, platform::audio::DataCallback,
    platform::audio::ErrorCallback)>;

struct RecorderSetup {
    StreamOpener open_stream;
    platform::audio::StreamConfig config;
    CaptureSource source = CaptureSource::Microphone;
    std::filesystem::path wav_path;
    std::shared_ptr<live::LiveTap> tap;  // meetings only
    std::shared_ptr<LevelCell> level;    // the microphone only
};

// The command side of one recorder. Dropping a handle that was not stopped
// closes its command channel (the recorder then finishes its file and ends
// on its own) and lets the thread go.
struct RecorderHandle {
    CaptureSource source = CaptureSource::Microphone;
    Sender<RecorderCommand> commands;
    Receiver<RecorderResult> results;
    std::thread thread;

    RecorderHandle() = default;
    RecorderHandle(RecorderHandle&&) noexcept = default;
    RecorderHandle& operator=(RecorderHandle&&) noexcept = default;
    ~RecorderHandle() {
        commands = Sender<RecorderCommand>();
        if (thread.joinable())
            thread.detach();
    }
};

// How a device format is written: I8, I16, I32 and F32 as themselves; the
// formats that are not recorded still name a layout for the file's header.
audio::WavSpec wav_spec_for(const platform::audio::StreamConfig& config);
// I8, I16, I32 and F32.
bool is_recordable(platform::audio::SampleFormat format);

// Starts the thread "recorder-" + the source's tag.
core::Result<RecorderHandle> spawn_recorder(RecorderSetup setup);

// Pause or Resume; a recorder that has ended is ignored.
void send_command(RecorderHandle& handle, RecorderCommand command);

// Sends Stop and waits for the recorder's result, then joins its thread.
// "recorder thread did not return a result" when it ended without one.
core::Result<RecorderResult> stop_recorder(RecorderHandle& handle);

}  // namespace capture::recorder
