// The window's thread and the runtime's workers never wait on the disk: a
// recording's record written or removed, and its scratch audio removed, are
// flushed on the blocking pool. Each flush here is held until the test lets
// it go; meanwhile the command that caused it has left the window's thread
// and the runtime still runs what comes next.
#include "capture/recording_records.h"
#include "core/paths.h"
#include "library_home.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/file_call_seam.h"
#include "support/killed_recording.h"
#include "support/temp_dir.h"
#include "wired_app.h"

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::write_file;

// Holds every flush made on the runtime's worker or its blocking pool until
// it is let go, and notes one made on the window's thread (this test's).
class FlushGate {
  public:
    FlushGate(std::thread::id window, std::thread::id worker, std::thread::id pool)
        : window_(window), worker_(worker), pool_(pool) {
        testing_support::before_fsync([this](int) { before_flush(); });
    }
    ~FlushGate() {
        let_go();
        testing_support::before_fsync({});
    }
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    bool flushed_on_window_thread() {
        std::lock_guard lock(mutex_);
        return on_window_;
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    void before_flush() {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(mutex_);
        if (me == window_) {
            on_window_ = true;
            return;
        }
        if (open_ || (me != worker_ && me != pool_))
            return;
        held_ = true;
        changed_.wait(lock, [this] { return open_; });
    }

    const std::thread::id window_, worker_, pool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
    bool on_window_ = false;
};

class DiskWaits : public app_test::WiredApp {
  public:
    DiskWaits() {
        app_test::home_with_library(env, tmp, app);
        records = app.state<capture::RecordingRecords>();
    }

    std::thread::id thread_of(auto& executor) {
        std::promise<std::thread::id> id;
        asio::post(executor, [&id] { id.set_value(std::this_thread::get_id()); });
        return id.get_future().get();
    }
    // Whether a task posted to the runtime now runs.
    bool runtime_runs() {
        auto ran = std::make_shared<std::promise<void>>();
        auto future = ran->get_future();
        asio::post(runtime.executor(), [ran] { ran->set_value(); });
        return future.wait_for(testing_support::kHangBound) == std::future_status::ready;
    }
    // A dictation stopped with its audio in scratch, its page driving it.
    void dictation_stopped(std::uint64_t id) {
        auto raw = paths::capture_wav_path("dictation");
        write_file(raw, testing_support::killed_recording());
        records->started(id, false, false, {raw});
        capture::RecordingRecords::Stopped stopped;
        stopped.files = {paths::temp_wav_path()};
        write_file(stopped.files.front(), testing_support::killed_recording());
        stopped.duration_sec = 2;
        ASSERT_TRUE(records->stopped(id, std::move(stopped), records->generation()));
    }
    // The page's command, dispatched on the window's thread; whether it
    // was answered yet.
    std::shared_ptr<std::atomic<bool>> dispatch(std::string name, core::Json args) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(dispatcher.dispatch(core::Invocation{
            std::move(name), std::move(args), "main",
            core::Responder([answered](core::Answer) { answered->store(true); })}));
        return answered;
    }

    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    std::shared_ptr<capture::RecordingRecords> records;
};

TEST_F(DiskWaits, NoThreadButTheBlockingPoolsWaitsOnARecordsFlush) {
    struct Case {
        std::string name;
        // Sets the recording up, before flushes are held.
        std::function<void(DiskWaits&)> prepare;
        // What makes the flushes; on the window's thread. Gives the page's
        // answer, if a command of the page's asked.
        std::function<std::shared_ptr<std::atomic<bool>>(DiskWaits&)> act;
    };
    const Case cases[] = {
        {"a cancelled dictation released by its page", [](DiskWaits& t) { t.dictation_stopped(1); },
         [](DiskWaits& t) {
             return t.dispatch("capture_release", core::Json{{"captureId", 1}});
         }},
        {"a dictation's transcription begins", [](DiskWaits& t) { t.dictation_stopped(1); },
         [](DiskWaits& t) {
             const auto wav = t.tmp / "dictation.wav";
             write_file(wav, testing_support::killed_recording());
             return t.dispatch("engine_transcribe",
                               core::Json{{"opts", {{"wavPath", wav.string()}, {"captureId", 1}}}});
         }},
        {"a dictation transcribed to nothing, completed once its page was lost",
         [](DiskWaits& t) {
             t.dictation_stopped(1);
             t.records->transcribing(1);
             t.records->transcribed(1, "");
         },
         [](DiskWaits& t) {
             std::thread([&t] { t.records->page_lost(); }).join();
             return nullptr;
         }},
        {"a meeting deleted while it finished",
         [](DiskWaits& t) {
             t.records->started(1, true, false, {});
             ASSERT_TRUE(t.records->stopped(1, {}, t.records->generation()));
         },
         [](DiskWaits& t) {
             const std::string row = t.records->claim_row(1, 0);
             std::thread([&t, row] { t.records->row_deleted(row); }).join();
             return nullptr;
         }},
    };
    const auto window = std::this_thread::get_id();
    const auto worker = thread_of(runtime.io());
    const auto pool = thread_of(runtime.blocking_pool());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        std::shared_ptr<std::atomic<bool>> answered;
        {
            FlushGate gate(window, worker, pool);
            answered = c.act(*this);
            const bool held = eventually([&] { return gate.held(); });
            EXPECT_TRUE(held) << "no flush was made off the window's thread";
            if (held) {
                EXPECT_TRUE(runtime_runs()) << "the runtime ran nothing while a flush was held";
                if (answered)
                    EXPECT_FALSE(answered->load()) << "the page heard before its work was done";
            }
            gate.let_go();
            EXPECT_TRUE(eventually([&] { return records->open_count() == 0; }));
            EXPECT_FALSE(gate.flushed_on_window_thread()) << "the window's thread flushed";
        }
        if (answered)
            EXPECT_TRUE(eventually([&] { return answered->load(); })) << "the page never heard";
    }
}

}  // namespace
