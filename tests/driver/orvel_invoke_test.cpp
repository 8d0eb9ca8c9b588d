/*
 * Runs the built driver as a separate program and checks what comes back. Each test hands over all
 * its request lines and an environment at once, so input ends and the driver exits by itself; only
 * then are exit code, output and error text compared. The fixture points the home and XDG folders
 * into a temporary folder, which gives a test a new library and daily log of its own.
 */
#include "core/json.h"
#include "core/time_text.h"
#include "support/build_files.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using core::Json;
using testing_support::run_child;
using testing_support::TempDir;

const std::string kDriver = testing_support::binary_dir().string() + "/orvel-invoke";

// Throws on a line that is not JSON, so stray text in the output fails the test. Empty text gives
// an empty list.
std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(Json::parse(line));
    }
    return lines;
}

class DriverTest : public ::testing::Test {
  protected:
    // ORVEL_LOG enters the map only when a filter is passed.
    std::map<std::string, std::string> env(std::optional<std::string> filter = std::nullopt) {
        std::map<std::string, std::string> vars = {
            {"HOME", tmp.path().string()},
            {"XDG_DATA_HOME", (tmp / "data").string()},
            {"XDG_RUNTIME_DIR", (tmp / "run").string()},
            {"XDG_CACHE_HOME", (tmp / "cache").string()},
        };
        if (filter)
            vars["ORVEL_LOG"] = *filter;
        return vars;
    }
    // Uses the local date at the moment of the call, so it names the driver's file as long as both
    // fall on the same day. The timestamps inside the log are in UTC.
    std::filesystem::path log_file() const {
        return tmp / "data" / "com.orvel.app" /
               ("log_" + core::time_text::local("%Y-%m-%d") + ".txt");
    }

    TempDir tmp;
};

TEST_F(DriverTest, AnswersUnknownCommandsAndMalformedLines) {
    auto result = run_child({kDriver},
                            "{\"cmd\": \"Engine_list_devices\", \"args\": {}, \"id\": 7}\n"
                            "not json\n",
                            env());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // The id returns even though the command is unknown, because the line itself could be parsed.
    EXPECT_EQ(lines[0], (Json{{"err", "Command Engine_list_devices not found"}, {"id", 7}}));
    EXPECT_TRUE(lines[1]["err"].get<std::string>().starts_with("malformed request line"));
}

// Request lines go through the strict reader: nesting past its limit, even far
// past it, is refused with the reason, and the next line is still served.
TEST_F(DriverTest, RefusesNestingPastTheStrictReadersLimit) {
    // The brackets are balanced, so the line is valid JSON and its depth is the one reason to
    // refuse it.
    std::string deep =
        "{\"cmd\": \"library_list_meetings\", \"args\": {\"x\": " + std::string(1000000, '[') +
        std::string(1000000, ']') + "}}\n";
    auto result =
        run_child({kDriver}, deep + "{\"cmd\": \"library_list_meetings\", \"id\": 2}\n", env());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto lines = json_lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out.substr(0, 300);
    EXPECT_TRUE(lines[0]["err"].get<std::string>().starts_with("malformed request line: "))
        << lines[0];
    // A new library holds no meetings, hence the empty array. This request has no "args", which
    // the driver takes as an empty object.
    EXPECT_EQ(lines[1], (Json{{"ok", Json::array()}, {"id", 2}}));
}

// Away from the build folder the driver says where it looked for the engine
// and the voice-activity model.
TEST_F(DriverTest, SaysWhereItLookedForTheEngineAndTheModels) {
    auto elsewhere = tmp / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(kDriver, elsewhere / "orvel-invoke");
    auto vars = env();
    // The driver searches PATH too; an engine installed elsewhere on the tester's PATH would keep
    // the message from appearing.
    vars["PATH"] = "/usr/bin:/bin";
    auto result = run_child({(elsewhere / "orvel-invoke").string()}, "", vars);
    // Missing tools are only reported; the run still ends with 0.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The driver puts one space before each folder it lists, so this text matches only if the
    // folder of the copied program comes first.
    EXPECT_NE(
        result.err.find("kesto not found: looked for bin/kesto and kesto in " + elsewhere.string()),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("voice-activity model not found: looked for"), std::string::npos)
        << result.err;

    // From the build folder both are found, without PATH.
    auto found = run_child({kDriver}, "", vars);
    // Empty error output also rules out complaints about logging or the display.
    EXPECT_EQ(found.err, "");
}

TEST_F(DriverTest, RunWritesTheDailyLogAsJsonLines) {
    testing_support::EnvGuard guard;
    // Clears the variable in this process, where a child could inherit it; the map alone does not
    // show that it is unset.
    guard.unset("ORVEL_LOG");
    auto vars = env();
    vars.erase("ORVEL_LOG");
    auto result = run_child({kDriver}, "", vars);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string text = testing_support::read_file(log_file());
    auto lines = json_lines(text);
    ASSERT_FALSE(lines.empty());
    const Json& first = lines.front();
    // The whole text has to fit: a time ending in .000123Z passes, one with three decimals or an
    // offset such as +01:00 does not.
    EXPECT_TRUE(std::regex_match(first["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    EXPECT_EQ(first["level"], "INFO");
    EXPECT_EQ(first["target"], "halvorn::observability");
    EXPECT_TRUE(first["fields"]["message"].get<std::string>().starts_with("logging to "));
    // Without the variable standard output shows errors only.
    EXPECT_EQ(result.out, "");
}

TEST_F(DriverTest, FilterVariableSteersBothOutputs) {
    auto result = run_child({kDriver}, "", env("halvorn=info"));
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("logging to"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("(directive: halvorn=info)"), std::string::npos);

    // "warn" filters both outputs: the INFO line reaches neither.
    TempDir other;
    auto quiet_env = env("warn");
    // The first run already wrote its INFO line to the daily log under tmp. A second data folder
    // is needed for the file to be empty.
    quiet_env["XDG_DATA_HOME"] = other.path().string();
    auto quiet = run_child({kDriver}, "", quiet_env);
    ASSERT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(testing_support::read_file(other / "com.orvel.app" / log_file().filename().string()),
              "");
}

}  // namespace
