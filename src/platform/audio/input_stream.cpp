/*
 * Records from a PulseAudio source and hands the samples to a callback. open_input checks the
 * format and picks the source, then start() brings up an event loop, a context and a stream in
 * that order, and close() takes them down in reverse. The calling thread and the loop's thread
 * share these objects under the loop's lock: a caller that needs an answer waits, a callback
 * signals, and the caller checks the state again. Samples go from on_read through deliver() to the
 * data callback on the loop's thread.
 */
#include "platform/audio/input_stream.h"

#include "platform/audio/pulse_error.h"

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <optional>
#include <string>

namespace platform::audio {

namespace {

// Blocks of about 20 ms keep the level meter and the taps current.
constexpr pa_usec_t kFragmentUsec = 20'000;

std::optional<pa_sample_format_t> server_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return PA_SAMPLE_S16LE;
        case SampleFormat::I32:
            return PA_SAMPLE_S32LE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32LE;
        default:
            return std::nullopt;
    }
}

// A recording stream on a threaded loop of its own: the server's thread runs
// the callbacks; every other call takes the loop's lock.
class PulseInputStream final : public InputStream {
  public:
    PulseInputStream(SampleFormat format, DataCallback on_data, ErrorCallback on_error)
        : format_(format), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}
    // The library's callbacks hold a plain pointer to this object, so the loop's thread has to end
    // before the members go.
    ~PulseInputStream() override { close(); }

    // A failure returns with whatever was built still in the members; close(), which the
    // destructor also runs, tests each one and frees only what exists.
    core::Result<void> start(const std::string& source, const pa_sample_spec& spec) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return core::AppError("cannot create an audio event loop");
        pa_threaded_mainloop_set_name(loop_, "audio-capture");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvel");
        if (!context_)
            return core::AppError("cannot create an audio client");
        pa_context_set_state_callback(context_, on_context_state, this);
        // The null server name means the library's default server. Connecting before the loop's
        // thread exists needs no lock; the result arrives later, through on_context_state.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return pulse_error(context_, "cannot connect to the sound server");
        }
        if (pa_threaded_mainloop_start(loop_) < 0) {
            return core::AppError("cannot start the audio event loop");
        }
        running_ = true;

        pa_threaded_mainloop_lock(loop_);
        auto built = connect_stream(source, spec);
        pa_threaded_mainloop_unlock(loop_);
        return built;
    }

    core::Result<void> play() override { return cork(false); }
    core::Result<void> pause() override { return cork(true); }

    // Must not be called from a data or error callback: those run on the loop's thread, which
    // would then wait for itself to end.
    void close() override {
        if (!loop_)
            return;
        if (running_)
            pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            // Callbacks go first, so that the state changes caused by disconnecting do not call
            // back into this object.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (running_) {
            // The lock is released before the join because the loop's thread needs it to finish.
            pa_threaded_mainloop_unlock(loop_);
            // Joins the loop's thread: no callback runs after this.
            pa_threaded_mainloop_stop(loop_);
            running_ = false;
        }
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

  private:
    // Called with the loop's lock held.
    core::Result<void> connect_stream(const std::string& source, const pa_sample_spec& spec) {
        // The state is tested before each wait, so a connection that became ready before the lock
        // was taken is not missed. Waiting releases the lock, which lets the loop's thread run the
        // callback that signals.
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                return pulse_error(context_, "cannot connect to the sound server");
            }
            pa_threaded_mainloop_wait(loop_);
        }
        stream_ = pa_stream_new(context_, "Orvel recording", &spec, nullptr);
        if (!stream_)
            return pulse_error(context_, "cannot create a recording stream");
        pa_stream_set_state_callback(stream_, on_stream_state, this);
        pa_stream_set_read_callback(stream_, on_read, this);
        pa_buffer_attr attr{};
        // The value -1 leaves a field to the server. Of these four only maxlength matters to a
        // recording stream; the others govern playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // For 48000 Hz stereo floats, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // Starting corked holds samples back until play(); the latency flag asks the server to fit
        // the device's latency to fragsize.
        auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
            return pulse_error(context_, "cannot connect the recording stream");
        }
        while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                return pulse_error(context_, "cannot connect the recording stream");
            }
            pa_threaded_mainloop_wait(loop_);
        }
        return core::Ok{};
    }

    // Waits for the server, so like close() it cannot be used from a callback on the loop's
    // thread.
    core::Result<void> cork(bool paused) {
        if (!loop_)
            return core::AppError("the stream is closed");
        pa_threaded_mainloop_lock(loop_);
        auto done = cork_locked(paused);
        pa_threaded_mainloop_unlock(loop_);
        return done;
    }

    core::Result<void> cork_locked(bool paused) {
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return core::AppError("the stream is not running");
        }
        // Lives on this stack frame while on_done writes to it, so the function must not return
        // while the operation is running. A cancelled operation ends without on_done and leaves
        // success false.
        Completion completion{loop_};
        pa_operation* operation = pa_stream_cork(stream_, paused ? 1 : 0, on_done, &completion);
        if (!operation)
            return pulse_error(context_, "cannot change the stream's state");
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop_);
        }
        pa_operation_unref(operation);
        if (!completion.success)
            return pulse_error(context_, "cannot change the stream's state");
        return core::Ok{};
    }

    struct Completion {
        pa_threaded_mainloop* loop;
        bool success = false;
    };

    static void on_done(pa_stream*, int success, void* data) {
        auto* completion = static_cast<Completion*>(data);
        completion->success = success != 0;
        pa_threaded_mainloop_signal(completion->loop, 0);
    }

    // Passes on only the first failure: a lost connection also fails the stream, and both state
    // callbacks land here.
    void report(const std::string& text) {
        if (reported_)
            return;
        reported_ = true;
        if (on_error_)
            on_error_(text);
    }

    static void on_context_state(pa_context* context, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        auto state = pa_context_get_state(context);
        // Before a stream exists, the failure goes back through start() as its result instead.
        if (state == PA_CONTEXT_FAILED && self->stream_) {
            self->report(pulse_error(context, "the sound server connection failed").chain());
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_stream_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
            self->report(pulse_error(self->context_, "the recording stream failed").chain());
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0) {
                self->report(pulse_error(self->context_, "cannot read the recording").chain());
                return;
            }
            // An empty buffer must not be dropped, so this leaves without the drop below.
            if (length == 0)
                return;
            // A hole (no bytes, a length) carries no samples.
            if (bytes)
                self->deliver(bytes, length);
            // Each peeked fragment, a hole included, must be dropped to reach the next. The bytes
            // are invalid afterwards, so on_data_ has to copy what it keeps.
            pa_stream_drop(stream);
        }
    }

    void deliver(const void* bytes, std::size_t length) {
        if (!on_data_)
            return;
        // The length counts bytes and the spans count samples: 7680 bytes of floats become 1920
        // samples, or 960 stereo frames.
        switch (format_) {
            case SampleFormat::I16:
                on_data_(std::span(static_cast<const std::int16_t*>(bytes), length / 2));
                break;
            case SampleFormat::I32:
                on_data_(std::span(static_cast<const std::int32_t*>(bytes), length / 4));
                break;
            // server_format lets only three formats through, so what remains here is F32.
            default:
                on_data_(std::span(static_cast<const float*>(bytes), length / 4));
                break;
        }
    }

    SampleFormat format_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    bool reported_ = false;
};

}  // namespace

core::Result<std::unique_ptr<InputStream>> open_input(const Device& device,
                                                      const StreamConfig& config,
                                                      DataCallback on_data,
                                                      ErrorCallback on_error) {
    auto format = server_format(config.format);
    if (!format) {
        return core::AppError::format("unsupported stream format: {}",
                                      sample_format_name(config.format));
    }
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) {
        return core::AppError::format("unsupported stream configuration: {} Hz, {} ch",
                                      config.sample_rate, config.channels);
    }
    const std::string& source =
        device.kind == DeviceKind::Output ? device.monitor_source : device.server_name;
    auto stream =
        std::make_unique<PulseInputStream>(config.format, std::move(on_data), std::move(on_error));
    ORVEL_TRY_VOID(stream->start(source, spec));
    return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace platform::audio
