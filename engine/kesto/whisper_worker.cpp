/*
 * Runs jobs one at a time, in the order they were queued, on a single thread. load() queues a job
 * and waits for its outcome; submit() returns at once and lets one transcription hold the slot,
 * turning down another unless the holder is cancelled or its client has left. mutex_ guards the
 * queue, holder_ and stopping_.
 */
#include "whisper_worker.h"

#include <pthread.h>

#include <future>

namespace kesto {

WhisperWorker::WhisperWorker() : thread_([this] { run(); }) {}

WhisperWorker::~WhisperWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (holder_) {
            holder_->cancel();
        }
    }
    jobs_changed_.notify_all();
    thread_.join();
}

void WhisperWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    jobs_changed_.notify_one();
}

void WhisperWorker::run() {
    pthread_setname_np(pthread_self(), "kesto-whisper");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            jobs_changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty after the wait means stopping_ is set. Jobs still queued at that moment run
            // first, so a waiting load() gets its outcome.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void WhisperWorker::load(const LoadOptions& options) {
    std::promise<void> done;
    std::future<void> outcome = done.get_future();
    // The references stay valid because load() waits in get() until the job has set the promise;
    // get() also rethrows the engine's error to the caller.
    post([this, &options, &done] {
        try {
            engine_.load(options);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    outcome.get();
}

bool WhisperWorker::submit(const std::shared_ptr<Transcription>& transcription) {
    {
        std::lock_guard lock(mutex_);
        if (holder_) {
            // The holder's connection keeps its socket open until the holder
            // has finished, which happens only after it leaves this slot.
            if (!holder_->cancelled() && !holder_->client_gone()) {
                return false;
            }
            holder_->cancel();
        }
        holder_ = transcription;
        jobs_.push_back([this, transcription] { this->transcribe(transcription); });
    }
    jobs_changed_.notify_one();
    return true;
}

void WhisperWorker::transcribe(const std::shared_ptr<Transcription>& transcription) {
    // It may have been cancelled while queued; the slot is still cleared and finish() still
    // called.
    if (!transcription->cancelled()) {
        engine_.transcribe(*transcription);
    }
    {
        std::lock_guard lock(mutex_);
        // A later submit() may have put its own request in the slot, and that one must stay.
        if (holder_ == transcription) {
            holder_.reset();
        }
    }
    transcription->finish();
}

}  // namespace kesto
