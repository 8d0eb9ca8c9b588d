/*
 * Asks the PulseAudio server for its outputs, inputs and defaults over a connection made for one
 * call, and turns the answers into one list. Query owns the loop and the connection and drives
 * them on the calling thread, which waits meanwhile. The callbacks run inside run_until and fill
 * an Answers on the caller's stack, whose pending count tells when the requests are done. The
 * connection must be ready before a request is made.
 */
#include "platform/audio/devices.h"

#include "platform/audio/pulse_error.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace platform::audio {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerTime = std::chrono::seconds(5);

// One short connection to the server on a loop of its own, driven by the
// caller until the answers are in or the time is up.
class Query {
  public:
    // The deadline is set once and covers connecting and listing together: if connecting takes 2
    // of the 5 seconds, 3 are left for the answers.
    Query() : loop_(pa_mainloop_new()), deadline_(Clock::now() + kAnswerTime) {}
    ~Query() {
        // The context works through the loop's API, so it goes before the loop does.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_mainloop_free(loop_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    pa_context* context() const { return context_; }

    core::Result<void> connect() {
        if (!loop_)
            return core::AppError("cannot create an audio event loop");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvel");
        if (!context_)
            return core::AppError("cannot create an audio client");
        // With this flag the client library does not start a sound server when none runs. The call
        // only begins connecting; the state moves on as the loop runs.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return pulse_error(context_, "cannot connect to the sound server");
        }
        auto ready = run_until([this] {
            auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready)
            return std::move(ready).error().context("cannot connect to the sound server");
        // The wait also ends on a failed or closed connection, so being ready is checked
        // separately.
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            return pulse_error(context_, "cannot connect to the sound server");
        }
        return core::Ok{};
    }

    // Drives the loop until `done` holds; an error when the connection fails
    // or the time is up.
    core::Result<void> run_until(const std::function<bool()>& done) {
        while (!done()) {
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
            // The time left must be above zero here, as a negative timeout would make the poll
            // wait without limit.
            if (left.count() <= 0)
                return core::AppError("the sound server did not answer");
            // One turn of the loop: prepare takes the timeout in microseconds, poll waits, and
            // dispatch runs the callbacks that can make done() true.
            if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
                return core::AppError("the audio event loop failed");
            }
            // A lost connection brings no more answers, so it ends the wait before the deadline.
            if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                return pulse_error(context_, "the sound server connection failed");
            }
        }
        return core::Ok{};
    }

  private:
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
    Clock::time_point deadline_;
};

// What the callbacks gather. The count starts at one for each of the three requests, and each
// request takes one off when it ends, however many devices it reports.
struct Answers {
    std::string default_sink;
    std::string default_source;
    std::vector<Device> outputs;
    std::vector<Device> inputs;
    int pending = 3;
};

std::optional<std::string> description_of(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    return std::string(text);
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* answers = static_cast<Answers*>(data);
    // A null info means the request failed. It still counts as answered, and the default names
    // stay empty, which leaves the list without defaults.
    if (info) {
        answers->default_sink = info->default_sink_name ? info->default_sink_name : "";
        answers->default_source = info->default_source_name ? info->default_source_name : "";
    }
    --answers->pending;
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* answers = static_cast<Answers*>(data);
    // The callback runs once per device and then once more with eol set and no device. A negative
    // eol marks an error; it ends the request too, and the outputs received so far are kept.
    if (eol) {
        --answers->pending;
        return;
    }
    if (!info)
        return;
    // The info lives only as long as the callback, so its values are taken here. A missing name
    // becomes an empty string, which position_of does not match.
    answers->outputs.push_back(Device{
        .kind = DeviceKind::Output,
        .index = info->index,
        .server_name = info->name ? info->name : "",
        .monitor_source = info->monitor_source_name ? info->monitor_source_name : "",
        .description = description_of(info->description),
        .sample_rate = info->sample_spec.rate,
        .channels = info->sample_spec.channels,
    });
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* answers = static_cast<Answers*>(data);
    if (eol) {
        --answers->pending;
        return;
    }
    // The monitor of an output is reached through that output, not listed.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    answers->inputs.push_back(Device{
        .kind = DeviceKind::Input,
        .index = info->index,
        .server_name = info->name ? info->name : "",
        .monitor_source = "",
        .description = description_of(info->description),
        .sample_rate = info->sample_spec.rate,
        .channels = info->sample_spec.channels,
    });
}

void by_index(std::vector<Device>& devices) {
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.index < b.index; });
}

// Compares the kind as well as the name, so an output is not taken for the default input if the
// two share a name. An empty name, from a server without a default, finds nothing.
std::optional<std::size_t> position_of(const std::vector<Device>& devices, DeviceKind kind,
                                       const std::string& server_name) {
    if (server_name.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].kind == kind && devices[i].server_name == server_name)
            return i;
    }
    return std::nullopt;
}

// Takes the device's own rate and channel count, but asks for 32-bit floats whatever its native
// sample format is.
StreamConfig float_config(const Device& device) {
    return StreamConfig{device.sample_rate, device.channels, SampleFormat::F32};
}

}  // namespace

core::Result<DeviceList> list_devices() {
    Query query;
    ORVEL_TRY_VOID(query.connect());
    Answers answers;
    // The three requests go out together; nothing is filled in until run_until drives the loop.
    pa_operation* operations[] = {
        pa_context_get_server_info(query.context(), on_server, &answers),
        pa_context_get_sink_info_list(query.context(), on_sink, &answers),
        pa_context_get_source_info_list(query.context(), on_source, &answers),
    };
    bool started = true;
    for (pa_operation* operation : operations) {
        if (!operation)
            started = false;
    }
    // A request that could not be made would never lower the count, so in that case there is no
    // wait.
    auto done = started ? query.run_until([&] { return answers.pending == 0; })
                        : core::Result<void>(pulse_error(query.context(), "cannot list devices"));
    for (pa_operation* operation : operations) {
        if (!operation)
            continue;
        // After a failure, requests may still be open. They are cancelled so that no callback
        // writes to answers, which is destroyed before query closes the connection.
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!done)
        return std::move(done).error().context("cannot list audio devices");

    by_index(answers.outputs);
    by_index(answers.inputs);
    DeviceList list;
    list.devices = std::move(answers.outputs);
    list.devices.insert(list.devices.end(), answers.inputs.begin(), answers.inputs.end());
    // Positions count in the joined list, so they are looked up after the inputs are added: behind
    // two outputs, the first input is at 2.
    list.default_output = position_of(list.devices, DeviceKind::Output, answers.default_sink);
    list.default_input = position_of(list.devices, DeviceKind::Input, answers.default_source);
    return list;
}

core::Result<StreamConfig> input_config(const Device& device) {
    if (device.kind != DeviceKind::Input)
        return core::AppError("Device does not support input");
    return float_config(device);
}

core::Result<StreamConfig> output_config(const Device& device) {
    if (device.kind != DeviceKind::Output)
        return core::AppError("Device does not support output");
    return float_config(device);
}

}  // namespace platform::audio
