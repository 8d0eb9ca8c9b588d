/*
 * Runs the autostart_set command through a real dispatcher and checks its answers and the desktop
 * entry it writes or removes under a temporary config folder.
 */
#include "api/desktop_api.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>

namespace {

namespace fs = std::filesystem;
using core::Json;

class AutostartCommandTest : public ::testing::Test {
  protected:
    AutostartCommandTest() : runtime(1, 1), app(runtime, {}) {
        // Sends the entry to the temporary folder instead of the user's own autostart folder.
        env.set("XDG_CONFIG_HOME", tmp.path().string());
        core::CommandTable table;
        api::add_desktop_commands(table);
        dispatcher.emplace(app, std::move(table));
    }
    core::Answer call(Json args) {
        core::Answer answer;
        // The responder writes to the local answer by reference, so it must run before call()
        // returns.
        EXPECT_TRUE(dispatcher->dispatch({"autostart_set", std::move(args), "main",
                                          core::Responder([&](core::Answer a) { answer = a; })}));
        return answer;  // synchronous: answered already
    }
    fs::path entry() const { return tmp / "autostart" / "com.orvel.app.desktop"; }

    // Members are destroyed in reverse: the dispatcher before the app and runtime it was built on,
    // and tmp last.
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    core::Runtime runtime;
    core::App app;
    // Filled in the constructor body, once the command table is built.
    std::optional<core::Dispatcher> dispatcher;
};

TEST_F(AutostartCommandTest, TurnsOnAndOff) {
    auto on = call(Json{{"enabled", true}});
    EXPECT_TRUE(on.ok);
    EXPECT_EQ(on.value, nullptr);
    EXPECT_TRUE(fs::exists(entry()));

    EXPECT_TRUE(call(Json{{"enabled", false}}).ok);
    EXPECT_FALSE(fs::exists(entry()));
    // Off again with no entry: nothing to do, still a success.
    EXPECT_TRUE(call(Json{{"enabled", false}}).ok);
}

TEST_F(AutostartCommandTest, FailureIsAutostartErrorWithTheWholeChain) {
    // A file where the autostart folder should be makes writing fail.
    testing_support::write_file(tmp / "autostart", "in the way");
    auto answer = call(Json{{"enabled", true}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "autostart_error");
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with(
        "writing the autostart entry: creating folder "))
        << answer.value;
}

TEST_F(AutostartCommandTest, EnabledIsRequired) {
    auto answer = call(Json::object());
    EXPECT_FALSE(answer.ok);
    // Bad arguments are answered with a plain string, not with the code and message object of a
    // failed write.
    EXPECT_EQ(answer.value,
              "invalid args `enabled` for command `autostart_set`: missing required key enabled");
}

}  // namespace
