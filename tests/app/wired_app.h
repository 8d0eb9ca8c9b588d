// An application as set-up wires it (its shared states, then the desktop
// services) with the command table, recording the events it emits and the
// exit codes it asks for.
#pragma once

#include "api/command_table.h"
#include "app/desktop_services.h"
#include "app/shared_states.h"
#include "core/dispatch.h"
#include "core/json.h"
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace app_test {

class WiredApp : public testing::Test {
  protected:
    WiredApp()
        : app(runtime, core::App::Hooks{[this](std::string_view event, const core::Json& payload) {
                                            std::lock_guard held(mutex);
                                            events.emplace_back(std::string(event), payload);
                                        },
                                        nullptr,
                                        [this](int code) {
                                            std::lock_guard held(mutex);
                                            exit_codes.push_back(code);
                                        }}) {
        app::create_shared_states(app);
        app::register_desktop_services(app, platform::ShellContext{});
    }
    ~WiredApp() override { runtime.shutdown(); }

    core::Runtime runtime{1, 1};
    core::App app;
    core::Dispatcher dispatcher{app, api::command_table()};
    std::mutex mutex;  // guards events and exit_codes
    std::vector<std::pair<std::string, core::Json>> events;
    std::vector<int> exit_codes;
};

}  // namespace app_test
