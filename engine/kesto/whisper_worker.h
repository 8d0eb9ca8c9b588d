// The one long-lived thread that makes every whisper call of the process.
// (ggml's OpenMP build starts a thread team per calling thread; calls from
// changing request threads pile teams up and slow every later request.)
// Requests hand it their work: loads queue behind whatever runs, and only one
// transcription may hold the engine at a time.
#pragma once

#include "load_options.h"
#include "transcription.h"
#include "whisper_engine.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kesto {

class WhisperWorker {
  public:
    WhisperWorker();
    ~WhisperWorker();
    WhisperWorker(const WhisperWorker&) = delete;
    WhisperWorker& operator=(const WhisperWorker&) = delete;

    // Loads a model once the work queued before it is done. Throws
    // RequestError when the load fails.
    void load(const LoadOptions& options);

    // Queues a transcription, unless another one holds the engine: then
    // false. A transcription whose client has gone no longer holds it.
    bool submit(const std::shared_ptr<Transcription>& transcription);

  private:
    void post(std::function<void()> job);
    void run();
    void transcribe(const std::shared_ptr<Transcription>& transcription);

    WhisperEngine engine_;  // used on the worker thread only

    std::mutex mutex_;
    std::condition_variable jobs_changed_;
    std::deque<std::function<void()>> jobs_;
    std::shared_ptr<Transcription> holder_;  // the transcription that holds the engine
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kesto
