// orvel-invoke: the back end without windows, for integration tests and for
// trying the app from a terminal.
//
// Reads one command per line on standard input, {"cmd": NAME, "args": {...}}
// (an optional "id" is echoed in the answer), and prints JSON lines on
// standard output: {"ok": value} or {"err": reason} for each answer and
// {"event": NAME, "payload": value} for each event. Lines are read by the
// strict reader (no repeated names, bounded nesting).
//
// It runs as the app does: built beside `orvel` and `kesto`, it finds the
// engine and the voice-activity models the way the app does, with the same
// shared states, and with a GLib main loop on the main thread (GTK too when
// there is a display), so shortcut presses arrive as events and typing uses
// the clipboard as in the app. Folders come from the usual environment
// (HOME, XDG_*).
//
// At the end of input it waits for the commands still running, at most
// --wait-limit seconds (default 600), then exits: 0, or 1 when it gave up
// waiting. A command that asks the app to quit ends it at once.
#include "api/command_table.h"
#include "app/shared_states.h"
#include "core/db.h"
#include "core/dispatch.h"
#include "core/json_strict.h"
#include "core/library_file.h"
#include "core/observability.h"
#include "core/panic.h"
#include "core/paths.h"
#include "platform/main_queue.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using core::Json;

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

// The commands still owed an answer, by a number of their own.
class Pending {
  public:
    std::uint64_t add(std::string name) {
        std::lock_guard lock(mutex_);
        running_.emplace(next_, std::move(name));
        return next_++;
    }
    void done(std::uint64_t number) {
        std::lock_guard lock(mutex_);
        running_.erase(number);
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return running_.empty();
    }
    std::string names() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [number, name] : running_)
            out += (out.empty() ? "" : ", ") + name;
        return out;
    }

  private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::string> running_;
    std::uint64_t next_ = 0;
};

// Says on standard error where the engine and the voice-activity model were
// looked for when they are not where the app would find them.
void report_missing_tools() {
    std::string folders;
    for (const auto& dir : paths::tool_dirs())
        folders += " " + dir.string();
    if (!paths::find_executable("kesto")) {
        std::cerr << "orvel-invoke: kesto not found: looked for bin/kesto and kesto in" << folders
                  << " and on PATH; engine commands will fail\n";
    }
    if (!paths::vad_model_path()) {
        std::cerr << "orvel-invoke: voice-activity model not found: looked for "
                     "vad/ggml-silero-v5.1.2.bin and resources/vad/ggml-silero-v5.1.2.bin in"
                  << folders << "\n";
    }
}

std::optional<unsigned> wait_limit_from(int argc, char** argv) {
    unsigned seconds = 600;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--wait-limit" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || value == 0 || value > 86400)
                return std::nullopt;
            seconds = static_cast<unsigned>(value);
        } else {
            return std::nullopt;
        }
    }
    return seconds;
}

struct Driver {
    LineWriter out;
    Pending pending;
    platform::MainQueue main_queue;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int exit_code = 0;
    bool input_ended = false;  // main thread only
    unsigned wait_limit = 600;

    void quit(int code) {
        exit_code = code;
        g_main_loop_quit(loop);
    }

    // Main thread: ends the run once input has ended and nothing is owed.
    void finish_if_done() {
        if (input_ended && pending.empty())
            quit(0);
    }

    void handle_line(core::Dispatcher& dispatcher, const std::string& line) {
        auto parsed = core::parse_json_strict(line);
        Json request = parsed ? std::move(parsed).value() : Json();
        Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
        auto answer_line = [id](Json answer) {
            if (!id.is_null())
                answer["id"] = id;
            return answer;
        };
        if (!parsed) {
            out.write(
                answer_line(Json{{"err", "malformed request line: " + parsed.error().chain()}}));
            return;
        }
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            out.write(answer_line(Json{{"err", "malformed request line: needs a \"cmd\" text"}}));
            return;
        }
        Json args = request.value("args", Json::object());
        if (args.is_null())
            args = Json::object();
        std::string name = request["cmd"].get<std::string>();
        if (!args.is_object()) {
            out.write(answer_line(Json{{"err", "invalid args for command `" + name +
                                                   "`: the arguments must be an object"}}));
            return;
        }
        std::uint64_t number = pending.add(name);
        core::Responder respond([this, answer_line, number](core::Answer answer) {
            out.write(answer_line(answer.ok ? Json{{"ok", std::move(answer.value)}}
                                            : Json{{"err", std::move(answer.value)}}));
            pending.done(number);
            main_queue.post([this] { finish_if_done(); });
        });
        if (!dispatcher.dispatch({name, std::move(args), "main", std::move(respond)})) {
            out.write(answer_line(Json{{"err", core::command_not_found_text(name)}}));
            pending.done(number);
        }
    }

    // Main thread: input has ended; waits for what is still running, at most
    // the wait limit.
    void end_of_input() {
        input_ended = true;
        if (pending.empty())
            return quit(0);
        g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, wait_limit,
            [](void* data) -> gboolean {
                auto* self = static_cast<Driver*>(data);
                std::cerr << "orvel-invoke: gave up after " << self->wait_limit
                          << " s waiting for: " << self->pending.names() << "\n";
                self->quit(1);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
};

}  // namespace

int main(int argc, char** argv) {
    auto wait_limit = wait_limit_from(argc, argv);
    if (!wait_limit) {
        std::cerr << "usage: orvel-invoke [--wait-limit SECONDS]\n";
        return 2;
    }
    if (auto logging = observability::init_logging(); !logging) {
        std::cerr << "orvel-invoke: logging could not start: " << logging.error().chain() << '\n';
        return 1;
    }
    core::install_terminate_hook();
    report_missing_tools();
    // The clipboard and the shortcuts need the display, as in the app; the
    // other commands work without one.
    if (std::getenv("DISPLAY") && !gtk_init_check(nullptr, nullptr))
        std::cerr << "orvel-invoke: cannot open the display; typing and shortcuts will fail\n";

    Driver driver;
    driver.wait_limit = *wait_limit;
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    core::Runtime runtime(std::min(cores, 4u), 16);
    core::App app(
        runtime,
        core::App::Hooks{
            .emit =
                [&driver](std::string_view event, const Json& payload) {
                    driver.out.write(Json{{"event", event}, {"payload", payload}});
                },
            .run_on_main =
                [&driver](std::function<void()> work) { driver.main_queue.post(std::move(work)); },
            .exit =
                [&driver](int code) {
                    driver.main_queue.post([&driver, code] { driver.quit(code); });
                },
        });
    auto library = data::init::open_library();
    if (!library) {
        std::cerr << "orvel-invoke: library init failed: " << library.error().chain() << '\n';
        return 1;
    }
    app::create_shared_states(app);
    app.manage(std::make_shared<core::Db>(std::move(library).value()));
    core::Dispatcher dispatcher(app, api::command_table());

    std::thread reader([&driver, &dispatcher] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            driver.main_queue.post(
                [&driver, &dispatcher, line] { driver.handle_line(dispatcher, line); });
        }
        driver.main_queue.post([&driver] { driver.end_of_input(); });
    });

    g_main_loop_run(driver.loop);
    runtime.shutdown();
    // Standard input may still be open when a command asked to quit.
    reader.detach();
    std::cout.flush();
    std::_Exit(driver.exit_code);
}
