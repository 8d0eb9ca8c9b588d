// The desktop service tests' application: a runtime, recorded events and
// exit requests, the loopback server's certificate trusted, and the commands
// called through the application's command table as the front end does.
#pragma once

#include "api/command_table.h"
#include "core/app.h"
#include "core/async_test_support.h"
#include "core/dispatch.h"
#include "desktop/https_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace desktop_test {

// Runs commands against a real application object inside a test and records what that application
// reports. A command goes through the dispatcher and the caller blocks until the responder fulfils
// a promise, while the hooks append events and exit codes to two vectors. A hook may fire on
// another thread, so writers and readers of the vectors both take the mutex. A test that talks to
// the loopback server has to trust its certificate before sending.
class DesktopApp {
  public:
    DesktopApp()
        : runtime_(2, 2),
          app_(runtime_,
               core::App::Hooks{[this](std::string_view event, const core::Json& payload) {
                                    std::lock_guard lock(mutex_);
                                    events_.emplace_back(std::string(event), payload);
                                },
                                [](std::function<void()> work) { work(); },
                                [this](int code) {
                                    // An exit request is only noted, so the test process keeps
                                    // running and can check the code.
                                    std::lock_guard lock(mutex_);
                                    exit_codes_.push_back(code);
                                }}),
          dispatcher_(app_, api::command_table()) {}

    core::App& app() { return app_; }

    void trust(const std::filesystem::path& ca_file) {
        app_.manage(std::make_shared<desktop::https::Trust>(desktop::https::Trust{ca_file}));
    }

    core::Answer call(const std::string& name, core::Json args) {
        // Shared ownership keeps the promise alive as long as the responder exists, whether or not
        // this function has returned.
        auto answer = std::make_shared<std::promise<core::Answer>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_.dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}));
        return async_test::await_future(future, name.c_str());
    }

    // Returns copies in the order of emission, so the caller can examine them without holding the
    // lock.
    std::vector<core::Json> payloads(const std::string& event) const {
        std::lock_guard lock(mutex_);
        std::vector<core::Json> found;
        for (const auto& [name, payload] : events_) {
            if (name == event)
                found.push_back(payload);
        }
        return found;
    }
    std::vector<int> exit_codes() const {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

  private:
    // Members are built in declaration order: app_ takes runtime_ and dispatcher_ takes app_, so
    // these three must stay in this order.
    core::Runtime runtime_;
    core::App app_;
    core::Dispatcher dispatcher_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, core::Json>> events_;
    std::vector<int> exit_codes_;
};

inline core::Json command_error(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
}

}  // namespace desktop_test
