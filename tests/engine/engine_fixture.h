// What the tests of model preparation and final passes share: an application
// whose events are recorded, a private data folder, the engine found on PATH
// (the real one or a fake), the process's log file, and a way to run a task
// to its end from the test thread.
#pragma once

#include "core/async_test_support.h"
#include "core/json.h"
#include "core/log.h"
#include "core/runtime.h"
#include "engine/engine_state.h"
#include "engine/stop_engine.h"
#include "engine/thread_choice.h"
#include "support/build_files.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine_test {

namespace fs = std::filesystem;

// Events the application emitted, in order.
class EventLog {
  public:
    void record(std::string_view name, const core::Json& payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload);
    }
    // The payloads of one event, in order.
    std::vector<core::Json> payloads(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<core::Json> out;
        for (const auto& [n, payload] : events_) {
            if (n == name)
                out.push_back(payload);
        }
        return out;
    }
    // "name payload" of every event but "engine:segment", in order.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [n, payload] : events_) {
            if (n != "engine:segment")
                out.push_back(n + " " + payload.dump());
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, core::Json>> events_;
};

struct LogLine {
    std::string level;
    std::string target;
    std::string message;
};

// The test process's log file (the logger is set up once per process, with
// its default filter: every line of the program's modules from DEBUG up).
class ProcessLog {
  public:
    static ProcessLog& get() {
        static ProcessLog log;
        return log;
    }
    // Where the next line will be; lines(mark) gives what came after it.
    std::size_t mark() const { return read().size(); }
    std::vector<LogLine> lines(std::size_t from = 0) const {
        auto all = read();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    // The messages of lines at `level` from `mark` on.
    std::vector<std::string> messages(std::size_t from, std::string_view level) const {
        std::vector<std::string> out;
        for (const auto& line : lines(from)) {
            if (line.level == level)
                out.push_back(line.message);
        }
        return out;
    }

  private:
    ProcessLog() {
        auto started = core::log::init(dir_ / "log.txt");
        if (!started)
            ADD_FAILURE() << "logging: " << started.error().chain();
    }
    std::vector<LogLine> read() const {
        std::ifstream in(dir_ / "log.txt");
        std::vector<LogLine> out;
        for (std::string text; std::getline(in, text);) {
            auto json = core::Json::parse(text, nullptr, false);
            if (!json.is_object())
                continue;
            out.push_back({json.value("level", ""), json.value("target", ""),
                           json["fields"].value("message", "")});
        }
        return out;
    }
    testing_support::TempDir dir_;
};

// An application with a runtime, recorded events, a private data folder and
// the engine state; the engine is stopped and the runtime ended afterwards.
class EngineFixture : public ::testing::Test {
  protected:
    EngineFixture() {
        ProcessLog::get();
        env_.set("XDG_DATA_HOME", (tmp_ / "data").string());
        fs::create_directories(models_dir());
        app_.manage(state_);
    }
    ~EngineFixture() override {
        engine::sidecar::stop_engine(*state_);
        runtime_.shutdown();
    }

    // Puts `dir` first on PATH, where the engine is looked for.
    void put_on_path(const fs::path& dir) {
        const char* path = std::getenv("PATH");
        env_.set("PATH", dir.string() + ":" + (path ? path : ""));
    }
    fs::path models_dir() const { return tmp_ / "data" / "com.orvel.app" / "models"; }
    // The real engine first on PATH, the generated script model installed as
    // "script-tiny", and `threads` engine threads kept as this machine's choice
    // (so that no thread probe runs).
    void use_script_model(std::uint32_t threads) {
        put_on_path(testing_support::binary_dir());
        fs::create_symlink(testing_support::kScriptModel, models_dir() / "ggml-script-tiny.bin");
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});
    }

    // Runs the task on the runtime and waits here for its result.
    template <typename T>
    T run(asio::awaitable<T> task) {
        auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(inner);
        };
        return std::move(*async_test::run(runtime_.executor(), wrapped(std::move(task))));
    }

    void run(asio::awaitable<void> task) { async_test::run(runtime_.executor(), std::move(task)); }

    testing_support::TempDir tmp_;
    testing_support::EnvGuard env_;
    core::Runtime runtime_{4, 4};
    EventLog events_;
    core::App app_{runtime_,
                   core::App::Hooks{[this](std::string_view name, const core::Json& payload) {
                                        events_.record(name, payload);
                                    },
                                    nullptr, nullptr}};
    std::shared_ptr<engine::EngineState> state_ = std::make_shared<engine::EngineState>();
};

// The engine's process id, or -1 without one.
inline pid_t engine_pid(engine::EngineState& state) {
    auto engine = state.try_lock();
    if (!engine || !(*engine)->process)
        return -1;
    return (*engine)->process->pid();
}

}  // namespace engine_test
