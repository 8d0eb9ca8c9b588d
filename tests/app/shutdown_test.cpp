// The exit handling stops every engine process the application holds, without
// waiting for anyone who uses one, and ends any wait for the clipboard.
#include "app/shutdown.h"
#include "app/shared_states.h"
#include "engine/engine_state.h"
#include "engine/polish_slot.h"
#include "file_job/file_job_state.h"
#include "meet/live_meeting_state.h"
#include "platform/process/child.h"
#include "platform/x11/clipboard_text.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

using engine::sidecar::Sidecar;

// A process standing in for an engine: it only sleeps.
Sidecar fake_engine() {
    platform::process::Command sleep;
    sleep.program = "/bin/sleep";
    sleep.args = {"600"};
    auto child = platform::process::spawn(sleep);
    EXPECT_TRUE(child.ok());
    return Sidecar(std::move(child).value(), std::make_shared<engine::sidecar::StderrTail>(), 0);
}

bool running(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class ShutdownTest : public testing::Test {
  protected:
    ShutdownTest() : runtime(1, 1), app(runtime, core::App::Hooks{}) {
        app::create_shared_states(app);
        engine = app.state<engine::EngineState>();
        live = app.state<meet::LiveMeetingState>();
        polish = app.state<engine::polish::MeetingPolishState>();
        files = app.state<file_job::FileTranscribeState>();
    }

    // One engine process in each of the four places; their pids in that order.
    std::vector<pid_t> hold_engines() {
        std::vector<pid_t> pids;
        {
            auto held = engine->try_lock();
            (*held)->process = fake_engine();
            (*held)->model_id = "base";
            pids.push_back((*held)->process->pid());
        }
        *live->engine_slot->lock() = fake_engine();
        pids.push_back((*live->engine_slot->lock())->pid());
        for (engine::polish::MeetingPolishState* slot : {polish.get(), &files->job_slot}) {
            engine::polish::PolishJob job;
            job.generation = 1;
            job.engines->sidecars.push_back(fake_engine());
            pids.push_back(job.engines->sidecars.back().pid());
            slot->job = job;
        }
        return pids;
    }

    core::Runtime runtime;
    core::App app;
    std::shared_ptr<engine::EngineState> engine;
    std::shared_ptr<meet::LiveMeetingState> live;
    std::shared_ptr<engine::polish::MeetingPolishState> polish;
    std::shared_ptr<file_job::FileTranscribeState> files;
};

TEST_F(ShutdownTest, TheExitRequestKillsEveryEngineAndTheExitFindsNothingMore) {
    auto pids = hold_engines();
    for (pid_t pid : pids)
        ASSERT_TRUE(running(pid));

    app::on_run_event(app, platform::RunEvent::ExitRequested);

    // The quit has begun: transfers and a capture stop's preparation give up.
    EXPECT_TRUE(runtime.stopping());
    for (pid_t pid : pids)
        EXPECT_FALSE(running(pid)) << pid;
    {
        auto held = engine->try_lock();
        ASSERT_TRUE(held);
        EXPECT_FALSE((*held)->process);
        EXPECT_FALSE((*held)->model_id) << "the next preparation loads again";
    }
    EXPECT_FALSE(*live->engine_slot->lock());
    for (engine::polish::MeetingPolishState* slot : {polish.get(), &files->job_slot}) {
        ASSERT_TRUE(slot->job) << "the job stays, cancelled, for its own task to finish";
        EXPECT_TRUE(slot->job->cancel->load());
        EXPECT_TRUE(slot->job->engines->sidecars.empty());
    }

    // No read of the clipboard waits from now on: a paste under way gives up
    // on what the clipboard held instead of holding the quit.
    auto read = platform::x11::read_clipboard_text(std::chrono::minutes(10));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("the application is quitting"), std::string::npos)
        << read.error().message();

    app::on_run_event(app, platform::RunEvent::Exit);
    EXPECT_FALSE(*live->engine_slot->lock());
}

TEST_F(ShutdownTest, EnginesInUseAtThatInstantAreLeftRunning) {
    auto pids = hold_engines();
    {
        auto engine_busy = engine->try_lock();  // a model load or transcription runs
        std::lock_guard polish_busy(polish->mutex);
        std::lock_guard list_busy(files->job_slot.job->engines->mutex);

        app::stop_engines(app);

        EXPECT_TRUE(running(pids[0])) << "main engine";
        EXPECT_FALSE(running(pids[1])) << "live engine";
        EXPECT_TRUE(running(pids[2])) << "polish engine";
        EXPECT_FALSE(polish->job->cancel->load()) << "the slot was not even looked at";
        EXPECT_TRUE(running(pids[3])) << "file job engine";
        EXPECT_TRUE(files->job_slot.job->cancel->load()) << "cancelled all the same";
    }

    app::stop_engines(app);  // the exit itself, once they were let go
    for (pid_t pid : pids)
        EXPECT_FALSE(running(pid)) << pid;
}

TEST(Shutdown, WithoutStatesOrEnginesNothingHappens) {
    core::Runtime runtime(1, 1);
    core::App app(runtime, core::App::Hooks{});
    app::stop_engines(app);
    app::create_shared_states(app);
    app::stop_engines(app);
    app::stop_engines(app);
}

}  // namespace
