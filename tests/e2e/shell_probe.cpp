// The real application with test pages in place of the front end, and a few
// commands of its own, so tests can drive its windows and bridge from outside:
//   probe_report {...}      prints the arguments as one line "PROBE {json}"
//   probe_scenario          the value of $ORVEL_PROBE_SCENARIO
//   probe_attach            starts reading standard input: each line is JSON
//                           text sent to the pages as the event "probe:do"
//   probe_windows           the X11 ids of the windows by label
//   probe_fail              fails with a command error
//   probe_emit_sequence {count}  emits "probe:seq" {index} count times from
//                           a runtime thread
//   probe_panic             a panic on a runtime thread
//   probe_heap_in_use       the bytes the process's allocator holds in use
//   probe_tray_recording {on}  switches the tray's look
//   probe_pending_work      the unsaved work the pages have listed
//   probe_fake_engines {busy?}  a sleeping process in each place that holds
//                           engine processes (main, live, polish, file job);
//                           their pids. Busy: the engine lock stays held, as
//                           during a model load
// With $ORVEL_PROBE_LINGER_MS set, the process waits that long after the
// application's run has returned before it ends, as one whose libraries take
// their time to tear down does: a thread of the application still running
// then meets what the run has already destroyed.
#include "app/entry.h"
#include "core/json_dump.h"
#include "core/panic.h"
#include "desktop/pending_work.h"
#include "desktop/tray.h"
#include "engine/engine_state.h"
#include "engine/polish_slot.h"
#include "file_job/file_job_state.h"
#include "meet/live_meeting_state.h"
#include "platform/process/child.h"
#include "platform/shell.h"
#include "platform/windows.h"
#include "support/beside_self.h"

#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace probe {
platform::AssetTable pages();
}

namespace {

struct StdinReader {
    core::App* app = nullptr;
    std::string pending;
};

StdinReader reader;

gboolean on_stdin(gint fd, GIOCondition, gpointer) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return G_SOURCE_REMOVE;
    reader.pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = reader.pending.find('\n')) != std::string::npos) {
        std::string line = reader.pending.substr(0, newline);
        reader.pending.erase(0, newline + 1);
        core::Json message = core::Json::parse(line, nullptr, false);
        if (!message.is_discarded())
            reader.app->emit("probe:do", message);
    }
    return G_SOURCE_CONTINUE;
}

engine::sidecar::Sidecar sleeping_engine() {
    platform::process::Command sleep;
    sleep.program = "/bin/sleep";
    sleep.args = {"600"};
    auto child = platform::process::spawn(sleep);
    if (!child)
        core::panic("cannot start a sleeping process");
    return engine::sidecar::Sidecar(std::move(child).value(),
                                    std::make_shared<engine::sidecar::StderrTail>(), 0);
}

void add_probe_commands(core::CommandTable& table) {
    table.add_sync("probe_report", [](core::Call& call) -> core::CommandResult {
        core::Json line = core::Json::object();
        line["window"] = call.window();
        line["report"] = call.args();
        std::string text = "PROBE " + core::dump_json(line) + "\n";
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return core::Json(nullptr);
    });
    table.add_sync("probe_scenario", [](core::Call&) -> core::CommandResult {
        const char* scenario = std::getenv("ORVEL_PROBE_SCENARIO");
        return core::Json(scenario ? scenario : "");
    });
    table.add_sync("probe_attach", [](core::Call& call) -> core::CommandResult {
        if (!reader.app) {
            reader.app = &call.app();
            g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_stdin, nullptr);
        }
        return core::Json(nullptr);
    });
    table.add_sync("probe_windows", [](core::Call& call) -> core::CommandResult {
        auto windows = call.app().state<platform::Windows>();
        core::Json ids = core::Json::object();
        for (const char* label : {"main", "hud", "meeting-popup"}) {
            auto id = windows->native_id(label);
            ids[label] = id ? core::Json(*id) : core::Json(nullptr);
        }
        return ids;
    });
    table.add_sync("probe_pending_work", [](core::Call& call) -> core::CommandResult {
        core::Json items = core::Json::array();
        for (const auto& work : call.app().state<tray::PendingWorkRegistry>()->all())
            items.push_back(work.to_json());
        return items;
    });
    table.add_sync("probe_fail", [](core::Call&) -> core::CommandResult {
        return api::command_error("probe_failed", "the probe failed on purpose");
    });
    table.add_async("probe_emit_sequence",
                    [](core::Call& call) -> asio::awaitable<core::CommandResult> {
                        auto count = call.arg<int>("count");
                        for (int i = 0; i < count; ++i) {
                            core::Json payload = core::Json::object();
                            payload["index"] = i;
                            call.app().emit("probe:seq", payload);
                        }
                        co_return core::Json(nullptr);
                    });
    table.add_sync("probe_panic", [](core::Call& call) -> core::CommandResult {
        call.app().runtime().spawn([]() -> asio::awaitable<void> {
            core::panic("the probe panicked on purpose");
            co_return;
        }());
        return core::Json(nullptr);
    });
    table.add_sync("probe_heap_in_use", [](core::Call&) -> core::CommandResult {
        const struct mallinfo2 heap = mallinfo2();
        return core::Json(heap.uordblks + heap.hblkhd);
    });
    table.add_sync("probe_tray_recording", [](core::Call& call) -> core::CommandResult {
        tray::update_tray_recording(call.app(), call.arg<bool>("on"));
        return core::Json(nullptr);
    });
    table.add_sync("probe_fake_engines", [](core::Call& call) -> core::CommandResult {
        core::App& app = call.app();
        core::Json pids = core::Json::array();
        {
            auto engine = app.state<engine::EngineState>()->try_lock();
            (*engine)->process = sleeping_engine();
            pids.push_back((*engine)->process->pid());
            // Never released, not even after the state is gone at exit.
            if (call.optional_arg<bool>("busy").value_or(false))
                new engine::EngineState::Lock(std::move(*engine));
        }
        auto live = app.state<meet::LiveMeetingState>()->engine_slot->lock();
        *live = sleeping_engine();
        pids.push_back((*live)->pid());
        for (auto* slot : {app.state<engine::polish::MeetingPolishState>().get(),
                           &app.state<file_job::FileTranscribeState>()->job_slot}) {
            engine::polish::PolishJob job;
            job.engines->sidecars.push_back(sleeping_engine());
            pids.push_back(job.engines->sidecars.back().pid());
            std::lock_guard held(slot->mutex);
            slot->job = job;
        }
        return pids;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int code = app::run(argc, argv,
                        app::EntryOptions{probe::pages(), add_probe_commands, nullptr,
                                          [](platform::ShellContext& context) {
                                              context.web_extensions_dir = ORVEL_WEB_EXTENSIONS_DIR;
                                          }});
    if (const char* linger = std::getenv("ORVEL_PROBE_LINGER_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
    return code;
}
