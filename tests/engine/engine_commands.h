// Calling the engine commands through the dispatcher, as the front end does.
#pragma once

#include "api/engine_api.h"
#include "core/async_test_support.h"
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace engine_test {

class EngineCommands {
  public:
    explicit EngineCommands(core::App& app) : dispatcher_(app, table()) {}

    // Starts the command; its answer comes through the future.
    std::future<core::Answer> start(const std::string& name, core::Json args) {
        auto answer = std::make_shared<std::promise<core::Answer>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_.dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}));
        return future;
    }
    core::Answer call(const std::string& name, core::Json args) {
        auto future = start(name, std::move(args));
        return async_test::await_future(future, name.c_str());
    }

  private:
    static core::CommandTable table() {
        core::CommandTable table;
        api::engine_api::add_engine_commands(table);
        return table;
    }
    core::Dispatcher dispatcher_;
};

}  // namespace engine_test
