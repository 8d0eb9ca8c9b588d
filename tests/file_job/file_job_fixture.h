// What the file job tests share: media made with espeak-ng and ffmpeg, and
// an application as set-up makes it (shared states, library, command table)
// over an engine fixture, with the job's commands, events and leftovers at
// hand.
#pragma once

#include "api/command_table.h"
#include "app/shared_states.h"
#include "capture/capture_state.h"
#include "core/db.h"
#include "core/library_file.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "engine/engine_fixture.h"
#include "engine/prepare_model.h"
#include "engine/thread_choice.h"
#include "file_job/file_job_state.h"
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace file_job_test {

namespace fs = std::filesystem;
using core::Answer;
using core::Json;

inline constexpr auto kJobBound = std::chrono::minutes(5);
inline constexpr const char* kUnreadable = "ORVEL couldn't read this file.";

inline bool on_path(const std::string& program) {
    return paths::find_executable(program).has_value();
}

// Runs the program (found on PATH) to its end; a failure fails the test.
inline void run_or_fail(std::vector<std::string> argv) {
    auto program = paths::find_executable(argv[0]);
    ASSERT_TRUE(program) << argv[0] << " is not on PATH";
    argv[0] = program->string();
    auto done = testing_support::run_child(argv, "");
    ASSERT_EQ(done.exit_code, 0) << argv[0] << ": " << done.err;
}

// ffmpeg writing `output` from the given inputs and options, quietly.
inline void ffmpeg(std::vector<std::string> args, const fs::path& output) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
    args.push_back(output.string());
    run_or_fail(args);
}

inline std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_directory())
            out.push_back(entry.path());
    }
    return out;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The speech every test file is made from, made once per run.
class Media {
  public:
    static Media& get() {
        static Media media;
        return media;
    }
    inline const fs::path& dir() const { return dir_.path(); }
    fs::path speech() const { return dir() / "speech.wav"; }
    // The speech as a dictation records it: 16 kHz mono.
    fs::path dictation() const { return dir() / "dictation.wav"; }
    // `seconds` of the speech looped, as MP3 (made once).
    fs::path long_mp3(int seconds) {
        fs::path out = dir() / ("long " + std::to_string(seconds) + ".mp3");
        if (!fs::exists(out)) {
            ffmpeg({"-stream_loop", "-1", "-i", speech().string(), "-t", std::to_string(seconds),
                    "-ac", "1", "-ar", "16000", "-b:a", "32k"},
                   out);
        }
        return out;
    }

  private:
    Media() {
        run_or_fail({"espeak-ng", "-w", speech().string(),
                     "We agreed to ship the release on Friday. Anna will write the notes, "
                     "and Ben checks the installer on a clean machine."});
        ffmpeg({"-i", speech().string(), "-ar", "16000", "-ac", "1"}, dictation());
    }
    testing_support::TempDir dir_;
};

// Holds the first open of a file in a folder (a fanotify permission check)
// until release(): a job that writes there waits at that point.
class HeldOpen {
  public:
    explicit HeldOpen(const fs::path& folder) {
        fs::create_directories(folder);
        watch_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
        if (watch_ >= 0 && ::fanotify_mark(watch_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                                           AT_FDCWD, folder.c_str()) != 0) {
            ::close(std::exchange(watch_, -1));
        }
    }
    ~HeldOpen() {
        release();
        if (watch_ >= 0)
            ::close(watch_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    bool available() const { return watch_ >= 0; }
    // Waits for the open; false when none came within the job bound.
    bool wait() {
        pollfd ready{watch_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kJobBound).count())) != 1)
            return false;
        alignas(fanotify_event_metadata) char buffer[4096];
        if (::read(watch_, buffer, sizeof buffer) <
            static_cast<ssize_t>(sizeof(fanotify_event_metadata)))
            return false;
        held_ = reinterpret_cast<const fanotify_event_metadata*>(buffer)->fd;
        return true;
    }
    void release() {
        if (held_ < 0)
            return;
        fanotify_response allow{held_, FAN_ALLOW};
        EXPECT_EQ(::write(watch_, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        ::close(std::exchange(held_, -1));
        // Later opens pass unchecked.
        ::fanotify_mark(watch_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    }

  private:
    int watch_ = -1;
    int held_ = -1;
};

template <class Base>
class FileJobFixture : public Base {
  protected:
    // The application as set-up makes it, with the fixture's engine state, a
    // library and an export folder in the test's folder, the engine on one
    // CPU thread and `model_id` prepared on the main engine process.
    void start_app(const std::string& model_id) {
        this->env_.set("HOME", this->tmp_.path().string());
        this->env_.set("XDG_CACHE_HOME", (this->tmp_ / "cache").string());
        fs::create_directories(this->tmp_ / "run");
        fs::permissions(this->tmp_ / "run", fs::perms::owner_all);
        this->env_.set("XDG_RUNTIME_DIR", (this->tmp_ / "run").string());
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()), 1, {}});
        auto store = core::settings_store();
        ASSERT_TRUE(store.ok());
        (*store)->set("engine", Json{{"computeDevice", "cpu"}});
        (*store)->set("storage", Json{{"exportDir", export_dir().string()}});

        app::create_shared_states(this->app_);
        this->app_.manage(this->state_);
        auto library = data::init::open_library();
        ASSERT_TRUE(library.ok()) << library.error().chain();
        db_ = std::make_shared<core::Db>(std::move(library).value());
        this->app_.manage(db_);
        dispatcher_.emplace(this->app_, api::command_table());

        auto prepared = this->run(engine::prepare_model(this->state_, this->app_, model_id, "cpu"));
        ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
        scratch_ = paths::temp_dir();
    }
    void TearDown() override {
        // No job outlives its test.
        if (dispatcher_)
            call("file_transcribe_cancel", Json::object());
    }

    fs::path export_dir() const { return this->tmp_ / "export"; }
    fs::path media(const std::string& name) const { return this->tmp_ / "media" / name; }

    Answer call(const std::string& name, Json args) {
        auto answer = std::make_shared<std::promise<Answer>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_->dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](Answer a) { answer->set_value(std::move(a)); })}));
        return async_test::await_future(future, name.c_str());
    }
    Answer start(const fs::path& path, Json more = Json::object()) {
        more["path"] = path.string();
        return call("file_transcribe_start", Json{{"opts", more}});
    }
    std::string start_ok(const fs::path& path, Json more = Json::object()) {
        auto answer = start(path, std::move(more));
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        return answer.ok ? answer.value.template get<std::string>() : "";
    }

    std::vector<Json> events_of(const char* event, const std::string& job) const {
        std::vector<Json> out;
        for (auto& payload : this->events_.payloads(event)) {
            if (payload["jobId"] == job)
                out.push_back(payload);
        }
        return out;
    }
    // The job's final event: "file-transcribe:finished" or ":failed".
    std::pair<std::string, Json> wait_end(const std::string& job) {
        auto give_up = std::chrono::steady_clock::now() + kJobBound;
        while (std::chrono::steady_clock::now() < give_up) {
            for (const char* name : {"file-transcribe:finished", "file-transcribe:failed"}) {
                auto found = events_of(name, job);
                if (!found.empty())
                    return {name, found.front()};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job " << job << " did not end";
        return {"", Json()};
    }
    // Waits for a progress event of the job that `wanted` accepts.
    void wait_progress(const std::string& job, const std::function<bool(const Json&)>& wanted) {
        auto give_up = std::chrono::steady_clock::now() + kJobBound;
        while (std::chrono::steady_clock::now() < give_up) {
            auto found = events_of("file-transcribe:progress", job);
            if (std::any_of(found.begin(), found.end(), wanted))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "job " << job << " did not report the progress awaited";
    }

    Json meetings() { return call("library_list_meetings", Json::object()).value; }
    // What the failed or cancelled jobs must leave: no scratch audio or log,
    // no kept copy, no meeting.
    void expect_nothing_left() {
        EXPECT_EQ(files_in(scratch_), std::vector<fs::path>{});
        EXPECT_EQ(files_in(export_dir() / "Recordings"), std::vector<fs::path>{});
        EXPECT_EQ(meetings(), Json::array());
    }

    std::shared_ptr<core::Db> db_;
    std::optional<core::Dispatcher> dispatcher_;
    fs::path scratch_;
};

}  // namespace file_job_test
