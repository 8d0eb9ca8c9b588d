// The application handle every command and service receives: the runtime,
// the shared state objects, the event emitter and the way to reach the main
// thread. The desktop shell (or the test driver) fills in the hooks.
#pragma once

#include "core/json.h"
#include "core/runtime.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace core {

class App {
  public:
    struct Hooks {
        // Sends an event with its payload to every window.
        std::function<void(std::string_view event, const Json& payload)> emit;
        // Runs a function on the main thread (FIFO, never inline).
        std::function<void(std::function<void()>)> run_on_main;
        // Ends the event loop; the process exits with `code`.
        std::function<void(int code)> exit;
    };

    App(Runtime& runtime, Hooks hooks) : runtime_(runtime), hooks_(std::move(hooks)) {}

    Runtime& runtime() const { return runtime_; }

    void emit(std::string_view event, const Json& payload) const {
        if (hooks_.emit)
            hooks_.emit(event, payload);
    }
    // The same for an event whose loss the caller survives: a failure to
    // deliver it is caught, and its text is the answer (none once sent).
    std::optional<std::string> emit_caught(std::string_view event, const Json& payload) const {
        try {
            emit(event, payload);
            return std::nullopt;
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        } catch (...) {
            return std::string("unknown failure");
        }
    }
    void run_on_main(std::function<void()> work) const {
        if (hooks_.run_on_main)
            hooks_.run_on_main(std::move(work));
    }
    void exit(int code) const {
        if (hooks_.exit)
            hooks_.exit(code);
    }

    // Shared state objects, one per type, created at set-up and kept until exit.
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(states_mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

  private:
    Runtime& runtime_;
    Hooks hooks_;
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace core
