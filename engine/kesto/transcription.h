// One transcription request, shared by the connection that received it and
// the whisper worker that runs it. The worker either refuses it (the
// connection answers with an error) or opens its stream and emits event lines;
// it always finishes it. The connection cancels it when its client goes away.
#pragma once

#include "request_error.h"
#include "transcribe_options.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesto {

class Transcription {
  public:
    // `client_gone` tells, without blocking, whether the client has left.
    Transcription(TranscribeOptions options, std::function<bool()> client_gone);
    ~Transcription();
    Transcription(const Transcription&) = delete;
    Transcription& operator=(const Transcription&) = delete;

    const TranscribeOptions& options() const { return options_; }

    // Worker side.
    void refuse(const RequestError& error);
    void open_stream();
    void emit(std::string line);
    void finish();
    bool cancelled() const { return cancelled_.load(); }

    // Connection side.
    void cancel() { cancelled_.store(true); }
    bool client_gone() const { return client_gone_(); }
    // Readable whenever take() has something new.
    int wake_fd() const { return wake_fd_; }

    struct Update {
        std::optional<RequestError> refusal;
        bool stream_open = false;
        std::vector<std::string> lines;
        bool finished = false;
    };
    Update take();
    void wait_finished();

  private:
    void wake();

    const TranscribeOptions options_;
    const std::function<bool()> client_gone_;
    std::atomic<bool> cancelled_{false};
    int wake_fd_;

    std::mutex mutex_;
    std::condition_variable finished_changed_;
    std::optional<RequestError> refusal_;
    bool stream_open_ = false;
    std::vector<std::string> lines_;
    bool finished_ = false;
};

}  // namespace kesto
