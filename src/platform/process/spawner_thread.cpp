#include "platform/process/spawner_thread.h"

#include "core/thread_name.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform::process {

namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
    bool done = false;
};

// The queue of one spawner thread. It is never destroyed: the thread lives
// until the process ends.
class Spawner {
  public:
    Spawner() {
        std::thread([this] {
            core::set_thread_name("orvel-spawner");
            serve();
        }).detach();
    }

    void run(const std::function<void()>& work) {
        Job job{&work, nullptr, false};
        std::unique_lock lock(mutex_);
        jobs_.push_back(&job);
        wake_.notify_all();
        done_.wait(lock, [&] { return job.done; });
        if (job.failure)
            std::rethrow_exception(job.failure);
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            try {
                (*job->work)();
            } catch (...) {
                job->failure = std::current_exception();
            }
            lock.lock();
            job->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job*> jobs_;
};

std::mutex g_spawner_mutex;
Spawner* g_spawner = nullptr;
pid_t g_spawner_pid = 0;

// The spawner of this process. A forked child inherits the pointer but not
// the thread, so it starts its own (the inherited one is left alone).
Spawner& spawner() {
    std::lock_guard lock(g_spawner_mutex);
    if (!g_spawner || g_spawner_pid != ::getpid()) {
        g_spawner = new Spawner();
        g_spawner_pid = ::getpid();
    }
    return *g_spawner;
}

}  // namespace

void run_on_spawner_thread(const std::function<void()>& work) {
    spawner().run(work);
}

}  // namespace platform::process
