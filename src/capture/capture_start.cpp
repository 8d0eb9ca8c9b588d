/*
 * Turns a request into a running capture. The profile is checked and a meeting claims the
 * activity; then, under the capture lock, the devices are chosen, one recorder is spawned for each
 * source and the capture is stored. The record and the hooks follow once the lock is released. A
 * refusal on the way leaves the slot empty, and the claim goes with the local variable that holds
 * it.
 */
#include "capture/capture_start.h"

#include "capture/hud_level.h"
#include "capture/input_devices.h"
#include "capture/recording_records.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/audio/devices.h"
#include "platform/audio/input_stream.h"

namespace capture {

namespace {

using platform::audio::Device;
using platform::audio::StreamConfig;

constexpr const char* kCaptureStartLog = "halvorn::capture";
constexpr const char* kRecorderTarget = "halvorn::capture::recorder";

struct Source {
    CaptureSource source;
    Device device;
    StreamConfig config;
};

core::Result<Source> choose_microphone(const platform::audio::DeviceList& list,
                                       std::optional<std::uint64_t> position) {
    const Device* device = nullptr;
    if (!position) {
        if (!list.default_input)
            return core::AppError("no default input device");
        device = &list.devices[*list.default_input];
    } else {
        // Compared at 64 bits before the cast to size_t, so a huge position cannot wrap into
        // range. With three devices, 0 to 2 pass and 3 is refused.
        if (*position >= list.devices.size())
            return core::AppError("microphone device not found");
        device = &list.devices[static_cast<std::size_t>(*position)];
    }
    auto config = platform::audio::input_config(*device);
    if (!config) {
        return std::move(config).error().context("failed to get microphone input config");
    }
    LOG_DEBUG(kRecorderTarget, "[mic] device='{}', {} Hz, {} ch, {}",
              device->description.value_or(""), config->sample_rate, config->channels,
              platform::audio::sample_format_name(config->format));
    // The device is copied, because the pointer reaches into a list that is gone once the start
    // has returned.
    return Source{CaptureSource::Microphone, *device, *config};
}

core::Result<Source> choose_loopback(const platform::audio::DeviceList& list) {
    LOG_DEBUG(kRecorderTarget, "[loopback] resolving the loopback via the default output device");
    if (!list.default_output) {
        return core::AppError("no default output device available for loopback");
    }
    const Device& device = list.devices[*list.default_output];
    // The output's own format is used, since the recorder's opener later opens this output device
    // as an input with that configuration.
    auto config = platform::audio::output_config(device);
    if (!config) {
        return std::move(config).error().context(
            "failed to read default output config for loopback");
    }
    LOG_DEBUG(kRecorderTarget,
              "[loopback] device='{}', {} Hz, {} ch, {} (silent output is recorded as silence; a "
              "source with 0 samples is dropped at mix time)",
              device.description.value_or("<unknown output>"), config->sample_rate,
              config->channels, platform::audio::sample_format_name(config->format));
    return Source{CaptureSource::SystemLoopback, device, *config};
}

// The opener owns its copy of the device, so it does not depend on the start's device list or
// sources still being there when it is called.
recorder::StreamOpener opener_for(Device device) {
    return [device = std::move(device)](const StreamConfig& config,
                                        platform::audio::DataCallback on_data,
                                        platform::audio::ErrorCallback on_error) {
        return platform::audio::open_input(device, config, std::move(on_data), std::move(on_error));
    };
}

// Stops the recorders started so far; their results are not needed.
void stop_all(std::vector<recorder::RecorderHandle>& recorders) {
    for (auto& handle : recorders)
        (void)recorder::stop_recorder(handle);
}

}  // namespace

core::Result<std::uint64_t> start_recording(const core::App& app, CaptureState& state,
                                            const StartRequest& request) {
    bool is_meeting;
    if (request.profile == "dictation") {
        is_meeting = false;
    } else if (request.profile == "meeting") {
        is_meeting = true;
    } else {
        return core::AppError::format("unknown capture profile: {}", request.profile);
    }
    // A meeting claims the activity before anything else; the claim goes
    // with its capture, or right away when the start is refused.
    ActivityHold activity;
    // A dictation leaves the hold null: it neither waits for a file job nor keeps one from
    // starting.
    if (is_meeting) {
        auto claimed = state.activity.claim(Activity::Meeting);
        if (std::holds_alternative<ActivityBusy>(claimed))
            return core::AppError::typed(FileTranscribeInProgress{});
        activity = std::get<ActivityHold>(std::move(claimed));
    }

    std::uint64_t id;
    std::vector<std::filesystem::path> raw;
    // Declared outside the locked block because it is fulfilled only after the record is written,
    // while a stop may already have taken the capture and be waiting on the future.
    std::promise<void> recorded;
    {
        // Held from the check for a running capture until the new one is stored, so two starts
        // cannot both find the slot empty.
        auto active = state.active.lock();
        if (active.poisoned())
            return core::AppError(kCaptureLockPoisoned);
        if (*active)
            return core::AppError("a recording is already in progress");

        auto position = ORVEL_TRY(parse_mic_device_id(request.mic_device_id));
        auto list = ORVEL_TRY(platform::audio::list_devices());
        std::vector<Source> sources;
        // The microphone goes first, and the recorders and taps keep this order. Without it the
        // start is refused, while a failed loopback only leaves the meeting with one source.
        sources.push_back(ORVEL_TRY(choose_microphone(list, position)));
        if (is_meeting) {
            auto loopback = choose_loopback(list);
            if (loopback) {
                sources.push_back(std::move(*loopback));
            } else {
                LOG_WARN(kRecorderTarget,
                         "[loopback] system-audio init failed; meeting will be mic-only: {}",
                         loopback.error().chain());
            }
        }

        // One cell is shared by the microphone's recorder, the ticker and the capture, which is
        // how a pause can set the shown level to zero.
        auto level = std::make_shared<LevelCell>();
        ActiveCapture capture;
        raw.clear();
        for (auto& source : sources) {
            recorder::RecorderSetup setup;
            setup.open_stream = opener_for(source.device);
            setup.config = source.config;
            setup.source = source.source;
            setup.wav_path = paths::capture_wav_path(is_meeting ? "meeting" : "dictation");
            // Noted before the setup is moved into its recorder; the record is given these paths
            // at the end.
            raw.push_back(setup.wav_path);
            if (is_meeting) {
                // The recorder and the capture share the tap, which is created with the source's
                // own sample rate.
                setup.tap =
                    std::make_shared<live::LiveTap>(std::string(source_kind(source.source)),
                                                    paths::temp_dir(), source.config.sample_rate);
                capture.taps.push_back(setup.tap);
            }
            // The loopback gets no cell, so what the output plays does not move the shown level.
            if (source.source == CaptureSource::Microphone)
                setup.level = level;
            auto handle = recorder::spawn_recorder(std::move(setup));
            if (!handle) {
                // When the second of two sources fails, the first is already recording and has to
                // be stopped before the start is refused.
                stop_all(capture.recorders);
                return core::AppError("failed to spawn recorder thread");
            }
            capture.recorders.push_back(std::move(*handle));
        }

        // The ticker only serves the display, so a failure to spawn it is logged and the recording
        // goes on without it.
        if (auto ticker = spawn_hud_ticker(app, level)) {
            capture.hud_ticker = std::move(*ticker);
        } else {
            LOG_WARN(kCaptureStartLog, "could not spawn hud:level ticker: {}",
                     ticker.error().display());
        }

        // fetch_add returns the value before the addition, so a counter at 0 gives id 1. No step
        // after this one refuses the start, so ids are not used up by failed attempts.
        id = state.next_id.fetch_add(1) + 1;
        LOG_INFO(kCaptureStartLog, "capture {} started with {} source(s)", id,
                 capture.recorders.size());
        capture.started = std::chrono::steady_clock::now();
        capture.level = std::move(level);
        capture.id = id;
        capture.keep_audio = request.keep_audio;
        capture.is_meeting = is_meeting;
        capture.auto_start = is_meeting && request.auto_start.value_or(false);
        capture.activity = std::move(activity);
        // The future must be in the capture before it is stored, as a stop can take it the moment
        // the lock is released.
        capture.recorded = recorded.get_future().share();
        *active = std::move(capture);
    }

    // The recording's record, from its first samples on; written outside the
    // capture lock, which the main thread takes.
    if (auto records = app.state<RecordingRecords>())
        records->started(id, is_meeting, request.keep_audio, std::move(raw));
    // Set also when the application has no RecordingRecords, so that a stop waiting for the record
    // can go on.
    recorded.set_value();
    if (is_meeting && state.hooks.meeting_started) {
        state.hooks.meeting_started(id, request.auto_start.value_or(false));
    }
    // Called for both profiles; a dictation passes false.
    if (state.hooks.tray_recording)
        state.hooks.tray_recording(is_meeting);
    return id;
}

}  // namespace capture
