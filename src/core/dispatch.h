// Command dispatch: one table of named commands, each run either at once on
// the calling (main) thread or as a task of its own on the runtime. The
// transport (the web-view bridge or the test driver) hands in the name, the
// JSON arguments and a responder that takes exactly one answer.
#pragma once

#include "core/app.h"
#include "core/command_error.h"
#include "core/error.h"
#include "core/json_read.h"

#include <fmt/format.h>
#include <asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace core {

// One answer to an invocation. A rejection carries either a CommandError
// object (a command's own failure) or a text (the shell refused the call).
struct Answer {
    bool ok = true;
    Json value;

    static Answer success(Json value) { return {true, std::move(value)}; }
    static Answer rejected(Json reason) { return {false, std::move(reason)}; }
};

// Takes exactly one answer; later calls are ignored.
class Responder {
  public:
    Responder() = default;
    explicit Responder(std::function<void(Answer)> send) : send_(std::move(send)) {}
    void operator()(Answer answer) {
        if (!send_)
            return;
        auto send = std::move(send_);
        send_ = nullptr;
        send(std::move(answer));
    }

  private:
    std::function<void(Answer)> send_;
};

struct Invocation {
    std::string name;
    Json args;  // an object, possibly empty
    std::string window;
    Responder respond;
};

// The shell's text for a name outside the table.
std::string command_not_found_text(std::string_view name);

// A missing or malformed argument, or a missing managed state: the shell
// answers it with its own text and the command's body never runs.
class ArgumentError : public std::exception {
  public:
    explicit ArgumentError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

// Reads one JSON argument as T with the shared conversions of core/json_read.h:
// basic types are built in; other types provide
// `static core::Result<T> from_json(const Json&)`.
template <typename T>
struct ArgReader {
    static Result<T> read(const Json& value) { return read_json<T>(value); }
};

// What a command's body hands back: a JSON value, or its CommandError.
class CommandResult {
  public:
    CommandResult(Json value) : ok_(true), value_(std::move(value)) {}
    CommandResult(api::CommandError error) : ok_(false), error_(std::move(error)) {}

    bool ok() const { return ok_; }
    const Json& value() const { return value_; }
    const api::CommandError& error() const { return error_; }
    Answer to_answer() &&;

  private:
    bool ok_;
    Json value_;
    api::CommandError error_;
};

// One invocation as a command body sees it.
class Call {
  public:
    Call(App& app, std::string_view command, Json args, std::string window)
        : app_(app), command_(command), args_(std::move(args)), window_(std::move(window)) {}

    App& app() const { return app_; }
    std::string_view command() const { return command_; }
    const std::string& window() const { return window_; }
    const Json& args() const { return args_; }

    // A managed state; throws ArgumentError when set-up did not create it.
    template <typename T>
    std::shared_ptr<T> state(std::string_view param) const {
        auto s = app_.template state<T>();
        if (!s) {
            throw ArgumentError(
                fmt::format("state not managed for field `{}` on command `{}`", param, command_));
        }
        return s;
    }

    // A required JSON argument: missing, null or malformed throws ArgumentError.
    template <typename T>
    T arg(std::string_view key) const {
        auto v = optional_arg<T>(key);
        if (!v)
            throw argument_error(key, fmt::format("missing required key {}", key));
        return std::move(*v);
    }

    // An optional JSON argument: missing or null is none; malformed throws.
    template <typename T>
    std::optional<T> optional_arg(std::string_view key) const {
        const Json* v = member(key);
        if (!v || v->is_null())
            return std::nullopt;
        auto read = ArgReader<T>::read(*v);
        if (!read)
            throw argument_error(key, read.error().chain());
        return std::move(read).value();
    }

  private:
    const Json* member(std::string_view key) const;
    ArgumentError argument_error(std::string_view key, std::string_view detail) const;

    App& app_;
    std::string_view command_;
    Json args_;
    std::string window_;
};

using SyncHandler = std::function<CommandResult(Call&)>;
// Called on the dispatching thread; a coroutine's body then runs as a task on
// the runtime. A plain function that returns a coroutine's awaitable reads
// what holds as the command arrives before its body runs.
using AsyncHandler = std::function<asio::awaitable<CommandResult>(Call&)>;

// The commands that exist. Each area adds its own rows at start.
class CommandTable {
  public:
    void add_sync(std::string name, SyncHandler handler);
    void add_async(std::string name, AsyncHandler handler);
    bool contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

  private:
    friend class Dispatcher;
    struct Entry {
        SyncHandler sync;
        AsyncHandler async;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;
};

class Dispatcher {
  public:
    Dispatcher(App& app, CommandTable table) : app_(app), table_(std::move(table)) {}

    // False only for a name outside the table (then nothing is answered and
    // the transport answers command_not_found_text). A synchronous command has
    // answered when this returns; an asynchronous one has been started.
    bool dispatch(Invocation invocation);

  private:
    App& app_;
    CommandTable table_;
};

}  // namespace core
