/*
 * Pins down the exact text of a log event as a timestamp, a JSON line and a plain line. The
 * functions under test return strings, so no logger has to be set up, and a fixed time lets the
 * results be compared with literals.
 */
#include "core/log_format.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace std::chrono;
using core::log::Event;
using core::log::Fields;
using core::log::Level;

// 2026-12-13T08:05:09Z plus 42 µs and 999 ns (below the microsecond, cut).
const system_clock::time_point kTime =
    system_clock::from_time_t(1797149109) + microseconds(42) + nanoseconds(999);

// Checks the shape alone, for the current time, whose value a test cannot know.
const std::regex kRfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z)");

TEST(LogTimestamp, IsUtcWithSixFractionalDigits) {
    EXPECT_EQ(core::log::utc_timestamp(kTime), "2026-12-13T08:05:09.000042Z");
    EXPECT_EQ(core::log::utc_timestamp(system_clock::from_time_t(0)),
              "1970-01-01T00:00:00.000000Z");
    // The last microsecond of 2026 in UTC. A conversion to a local zone ahead of UTC would already
    // show 2027.
    EXPECT_EQ(
        core::log::utc_timestamp(system_clock::from_time_t(1798761599) + microseconds(999999)),
        "2026-12-31T23:59:59.999999Z");
    EXPECT_TRUE(std::regex_match(core::log::utc_timestamp(system_clock::now()), kRfc3339));
}

TEST(LogJsonLine, HasTheMembersInOrderAndParsesBack) {
    Fields fields{{"port", "8080"}, {"model", "tiny"}};
    std::string line = core::log::json_line(
        Event{kTime, Level::Warn, "halvorn::engine", "slow \"start\"\nsecond line", fields});

    ASSERT_EQ(line.back(), '\n');
    // The message contains a line break. It must be written as an escape, so the first raw line
    // break is the one that ends the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one event, one line";
    // The ordered type keeps the members as they were written; the plain json type sorts them by
    // name and would hide a wrong order.
    auto json = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
    EXPECT_EQ(json["timestamp"], "2026-12-13T08:05:09.000042Z");
    EXPECT_EQ(json["level"], "WARN");
    EXPECT_EQ(json["target"], "halvorn::engine");
    EXPECT_EQ(json["fields"].dump(),
              R"({"message":"slow \"start\"\nsecond line","port":"8080","model":"tiny"})");
}

// A lone \xe9 or \xff is not valid UTF-8, and the JSON library throws on such text by default.
// Each bad byte must become U+FFFD, the bytes EF BF BD.
TEST(LogJsonLine, ReplacesInvalidUtf8InsteadOfFailing) {
    Fields fields{{"file", "caf\xe9.wav"}};
    std::string line;
    ASSERT_NO_THROW(line = core::log::json_line(
                        Event{kTime, Level::Error, "halvorn::library", "bad \xff byte", fields}));
    auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json["fields"]["message"], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(json["fields"]["file"], "caf\xEF\xBF\xBD.wav");
}

TEST(LogPlainLine, HoldsTimestampLevelTargetMessageAndFields) {
    Fields fields{{"port", "8080"}, {"model", "tiny"}};
    // Levels are padded on the left to five characters, so INFO follows two blanks and ERROR one.
    // Without fields nothing trails the message.
    EXPECT_EQ(core::log::plain_line(Event{kTime, Level::Info, "halvorn::engine", "ready", fields}),
              "2026-12-13T08:05:09.000042Z  INFO halvorn::engine: ready port=8080 model=tiny\n");
    EXPECT_EQ(core::log::plain_line(Event{kTime, Level::Error, "halvorn", "failed", {}}),
              "2026-12-13T08:05:09.000042Z ERROR halvorn: failed\n");
}

}  // namespace
