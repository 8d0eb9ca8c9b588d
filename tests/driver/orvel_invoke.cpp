// orvel-invoke: the back end without windows, for integration tests.
//
// Reads one command per line on standard input, {"cmd": NAME, "args": {...}}
// (an optional "id" is echoed in the answer), and prints JSON lines on
// standard output: {"ok": value} or {"err": reason} for each answer and
// {"event": NAME, "payload": value} for each event. Folders come from the
// usual environment (HOME, XDG_*). Exits when input has ended and every
// command has answered, or when a command asks the app to quit.
#include "api/command_table.h"
#include "capture/capture_state.h"
#include "core/db.h"
#include "core/dispatch.h"
#include "core/library_file.h"
#include "core/observability.h"
#include "core/panic.h"
#include "engine/engine_state.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using core::Json;

// The driver's main thread: runs posted work in order until asked to stop.
class MainQueue {
public:
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    void stop(int code) {
        {
            std::lock_guard lock(mutex_);
            if (!stopped_) exit_code_ = code;
            stopped_ = true;
        }
        wake_.notify_one();
    }
    int run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
            if (stopped_) return exit_code_;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    int exit_code_ = 0;
};

// Standard output, one whole line at a time.
class LineWriter {
public:
    void write(const Json& line) {
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        std::cout << text << '\n' << std::flush;
    }

private:
    std::mutex mutex_;
};

}  // namespace

int main() {
    if (auto logging = observability::init_logging(); !logging) {
        std::cerr << "orvel-invoke: logging could not start: " << logging.error().chain() << '\n';
        return 1;
    }
    core::install_terminate_hook();
    LineWriter out;
    MainQueue main_queue;
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    core::Runtime runtime(std::min(cores, 4u), 16);

    core::App app(runtime, core::App::Hooks{
                               .emit =
                                   [&](std::string_view event, const Json& payload) {
                                       out.write(Json{{"event", event}, {"payload", payload}});
                                   },
                               .run_on_main = [&](std::function<void()> work) {
                                   main_queue.post(std::move(work));
                               },
                               .exit = [&](int code) { main_queue.stop(code); },
                           });
    auto library = data::init::open_library();
    if (!library) {
        std::cerr << "orvel-invoke: library init failed: " << library.error().chain() << '\n';
        return 1;
    }
    app.manage(std::make_shared<core::Db>(std::move(library).value()));
    app.manage(std::make_shared<capture::CaptureState>());
    app.manage(std::make_shared<engine::EngineState>());
    core::Dispatcher dispatcher(app, api::command_table());

    // Commands still owed an answer, and whether input has ended.
    std::mutex pending_mutex;
    int pending = 0;
    bool input_ended = false;
    auto finish_if_done = [&] {
        std::lock_guard lock(pending_mutex);
        if (input_ended && pending == 0) main_queue.stop(0);
    };

    auto handle_line = [&](const std::string& line) {
        Json request = Json::parse(line, nullptr, false);
        Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
        auto answer_line = [id](Json answer) {
            if (!id.is_null()) answer["id"] = id;
            return answer;
        };
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            out.write(answer_line(Json{{"err", "malformed request line: " + line}}));
            return;
        }
        Json args = request.value("args", Json::object());
        if (args.is_null()) args = Json::object();
        std::string name = request["cmd"].get<std::string>();
        {
            std::lock_guard lock(pending_mutex);
            ++pending;
        }
        core::Responder respond([&, answer_line](core::Answer answer) {
            out.write(answer_line(answer.ok ? Json{{"ok", std::move(answer.value)}}
                                            : Json{{"err", std::move(answer.value)}}));
            {
                std::lock_guard lock(pending_mutex);
                --pending;
            }
            finish_if_done();
        });
        if (!args.is_object()) {
            respond(core::Answer::rejected(
                "invalid args for command `" + name + "`: the arguments must be an object"));
            return;
        }
        bool handled = dispatcher.dispatch({name, std::move(args), "main", std::move(respond)});
        if (!handled) {
            out.write(answer_line(Json{{"err", core::command_not_found_text(name)}}));
            std::lock_guard lock(pending_mutex);
            --pending;
        }
    };

    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            main_queue.post([&handle_line, line] { handle_line(line); });
        }
        main_queue.post([&] {
            {
                std::lock_guard lock(pending_mutex);
                input_ended = true;
            }
            finish_if_done();
        });
    });

    int code = main_queue.run();
    runtime.shutdown();
    // Standard input may still be open when a command asked to quit.
    if (reader.joinable()) reader.detach();
    std::cout.flush();
    std::_Exit(code);
}
