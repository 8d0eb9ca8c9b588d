// A lost page is heard of on the main thread, which never waits on a disk:
// its generation ends there at once, while what the page left (records
// handed to the completer and written so, released ones removed) is settled
// on the blocking pool. A completer that does not answer, or a disk that is
// slow to flush, leaves the window's thread free.
#include "app/page_lost.h"
#include "capture/recording_records.h"
#include "core/json.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "wired_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class PageLost : public app_test::WiredApp {
  protected:
    PageLost() {
        env_.set("HOME", tmp_.path().string());
        env_.set("XDG_CACHE_HOME", (tmp_ / "cache").string());
        env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string());
    }
    testing_support::TempDir tmp_;
    testing_support::EnvGuard env_;
};

TEST_F(PageLost, WhatThePageLeftIsSettledOffTheThreadThatHeardOfTheLoss) {
    auto records = app.state<capture::RecordingRecords>();
    ASSERT_TRUE(records);
    std::promise<void> let_go;
    std::shared_future<void> released = let_go.get_future().share();
    std::mutex handed_mutex;
    std::vector<std::uint64_t> handed;
    records->set_completer([&, released](std::uint64_t id, capture::RecordingJournal) {
        released.wait();
        std::lock_guard held(handed_mutex);
        handed.push_back(id);
    });
    // A dictation the page stopped and was transcribing, and a meeting the
    // page was still finishing.
    records->started(1, false, false, {});
    ASSERT_TRUE(records->stopped(1, {}, records->generation()));
    records->started(2, true, false, {});
    records->line_delivered(2, core::Json{{"startCs", 0}, {"text", "Words."}});
    ASSERT_TRUE(records->stopped(2, {}, records->generation()));
    records->live_finished(2, true, 0.0);

    const auto generation = records->generation();
    auto lost = std::async(std::launch::async, [&] { app::on_page_lost(app, "main"); });
    const bool returned = lost.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the page's loss waited for what it left to be settled";
    EXPECT_EQ(records->generation(), generation + 1);

    let_go.set_value();
    lost.wait();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        {
            std::lock_guard held(handed_mutex);
            if (handed.size() == 2 || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard held(handed_mutex);
    EXPECT_EQ(handed.size(), 2u) << "each recording the page left goes to the completer";
}

}  // namespace
