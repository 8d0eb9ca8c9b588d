#include "core/dispatch.h"

#include "core/panic.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <memory>
#include <optional>

namespace core {

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

Answer CommandResult::to_answer() && {
    if (ok_)
        return Answer::success(std::move(value_));
    return Answer::rejected(api::command_error_json(error_));
}

const Json* Call::member(std::string_view key) const {
    if (!args_.is_object())
        return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

ArgumentError Call::argument_error(std::string_view key, std::string_view detail) const {
    return ArgumentError(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

void CommandTable::add_sync(std::string name, SyncHandler handler) {
    entries_[std::move(name)] = Entry{std::move(handler), nullptr};
}

void CommandTable::add_async(std::string name, AsyncHandler handler) {
    entries_[std::move(name)] = Entry{nullptr, std::move(handler)};
}

namespace {

// The answer for an exception that ended a command: an argument error is the
// shell's text; anything else is a panic, and the caller still gets an answer
// so that it does not wait forever. Call only inside a catch block.
Answer answer_for_current_exception(std::string_view command) {
    try {
        throw;
    } catch (const ArgumentError& e) {
        return Answer::rejected(e.what());
    } catch (...) {
        report_panic_from(std::current_exception());
        return Answer::rejected(api::command_error_json(api::command_error(
            "internal_error", fmt::format("the command {} failed unexpectedly", command))));
    }
}

// Awaits a command made on the dispatching thread; `call` is what it refers to.
asio::awaitable<void> run_async_command(std::unique_ptr<Call> call,
                                        asio::awaitable<CommandResult> command,
                                        std::string_view name, Responder respond) {
    Answer answer;
    try {
        answer = (co_await std::move(command)).to_answer();
    } catch (...) {
        answer = answer_for_current_exception(name);
    }
    respond(std::move(answer));
}

}  // namespace

bool Dispatcher::dispatch(Invocation invocation) {
    auto it = table_.entries_.find(std::string_view(invocation.name));
    if (it == table_.entries_.end())
        return false;
    std::string_view name = it->first;  // lives as long as the table
    const auto& entry = it->second;

    if (entry.sync) {
        Answer answer;
        try {
            Call call(app_, name, std::move(invocation.args), std::move(invocation.window));
            answer = entry.sync(call).to_answer();
        } catch (...) {
            answer = answer_for_current_exception(name);
        }
        invocation.respond(std::move(answer));
        return true;
    }

    // The handler is called here, on the dispatching thread: a coroutine's
    // body runs on the runtime, but a handler may first read what holds when
    // the command arrives.
    auto call = std::make_unique<Call>(app_, name, std::move(invocation.args),
                                       std::move(invocation.window));
    std::optional<asio::awaitable<CommandResult>> command;
    try {
        command.emplace(entry.async(*call));
    } catch (...) {
        invocation.respond(answer_for_current_exception(name));
        return true;
    }
    asio::co_spawn(app_.runtime().io(),
                   run_async_command(std::move(call), std::move(*command), name,
                                     std::move(invocation.respond)),
                   asio::detached);
    return true;
}

}  // namespace core
