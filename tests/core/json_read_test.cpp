/*
 * Reads strictly parsed JSON into C++ types and compares either the value or the exact error text.
 * Single values and lists run through one table, with read_as turning both outcomes into a string.
 * Records go through JsonObjectReader: open checks that the value is an object, required and
 * optional then take members by key, and finish_no_unknown_keys, if wanted, comes last because it
 * judges the object by the keys asked for so far. Errors gain a prefix at each level on the way
 * out, so a message reads from the outermost element down to the fault.
 */
#include "core/json_read.h"
#include "core/json_strict.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using core::Json;
using core::JsonObjectReader;
using core::Result;

// The value read as T, as text, or "error: " and the error text.
template <typename T>
std::string read_as(const Json& value) {
    // Both outcomes end up in one string, so a table row needs a single expected text whether the
    // read succeeds or fails.
    auto read = core::read_json<T>(value);
    if (!read)
        return "error: " + read.error().chain();
    if constexpr (std::is_same_v<T, std::string>) {
        return *read;
    } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::uint8_t>) {
        // These types are normally aliases of character types; widening to int settles that 255 is
        // printed as digits and not as a character.
        return std::to_string(static_cast<int>(*read));
    } else {
        // fmt prints floating point in the shortest form that reads back the same, so the float
        // nearest 0.1 gives "0.1" and the double 3 gives "3". Vectors print as "[1, 2, 65535]"
        // through fmt/ranges.
        return fmt::format("{}", *read);
    }
}

// One row of the table. Since read is a plain function pointer, instances of read_as for different
// types fit in the same array; type merely labels a failure and has to be kept in step with read
// by hand.
struct ValueCase {
    const char* type;
    std::string (*read)(const Json&);
    const char* json;
    std::string expected;  // the value as text, or "error: ..."
};

// "Invalid type" means the wrong kind of JSON value, "invalid value" the right kind out of range.
// An integer past 64 bits falls under the first, because the parser has already made it a double:
// 18446744073709551616 is reported as 1.8446744073709552e+19. Errors quote the parsed value, not
// the source, so 1e2 shows as 100.0. For floats, 3.4028235e38 as a double lies slightly above the
// largest float but is that float's shortest text, so comparing the double with the maximum would
// wrongly refuse it. Too small is no error: 1e-50 reads as 0.
const ValueCase kValueCases[] = {
    // Each integer kind at and just past its edges.
    {"uint8", read_as<std::uint8_t>, "0", "0"},
    {"uint8", read_as<std::uint8_t>, "255", "255"},
    {"uint8", read_as<std::uint8_t>, "256",
     "error: invalid value: integer `256`, expected an unsigned integer in range 0 to 255"},
    {"uint8", read_as<std::uint8_t>, "-1",
     "error: invalid value: integer `-1`, expected an unsigned integer in range 0 to 255"},
    {"int8", read_as<std::int8_t>, "-128", "-128"},
    {"int8", read_as<std::int8_t>, "127", "127"},
    {"int8", read_as<std::int8_t>, "-129",
     "error: invalid value: integer `-129`, expected an integer in range -128 to 127"},
    {"int8", read_as<std::int8_t>, "128",
     "error: invalid value: integer `128`, expected an integer in range -128 to 127"},
    {"int32", read_as<std::int32_t>, "-2147483648", "-2147483648"},
    {"int32", read_as<std::int32_t>, "2147483647", "2147483647"},
    {"int32", read_as<std::int32_t>, "-2147483649",
     "error: invalid value: integer `-2147483649`, expected an integer in range -2147483648 to "
     "2147483647"},
    {"int32", read_as<std::int32_t>, "2147483648",
     "error: invalid value: integer `2147483648`, expected an integer in range -2147483648 to "
     "2147483647"},
    {"uint32", read_as<std::uint32_t>, "4294967295", "4294967295"},
    {"uint32", read_as<std::uint32_t>, "4294967296",
     "error: invalid value: integer `4294967296`, expected an unsigned integer in range 0 to "
     "4294967295"},
    {"uint32", read_as<std::uint32_t>, "-1",
     "error: invalid value: integer `-1`, expected an unsigned integer in range 0 to 4294967295"},
    {"int64", read_as<std::int64_t>, "-9223372036854775808", "-9223372036854775808"},
    {"int64", read_as<std::int64_t>, "9223372036854775807", "9223372036854775807"},
    {"int64", read_as<std::int64_t>, "9223372036854775808",
     "error: invalid value: integer `9223372036854775808`, expected an integer in range "
     "-9223372036854775808 to 9223372036854775807"},
    {"int64", read_as<std::int64_t>, "-9223372036854775809",
     "error: invalid type: floating point `-9.223372036854776e+18`, expected an integer"},
    {"uint64", read_as<std::uint64_t>, "18446744073709551615", "18446744073709551615"},
    {"uint64", read_as<std::uint64_t>, "18446744073709551616",
     "error: invalid type: floating point `1.8446744073709552e+19`, expected an unsigned integer"},
    {"uint64", read_as<std::uint64_t>, "-9223372036854775808",
     "error: invalid value: integer `-9223372036854775808`, expected an unsigned integer in range "
     "0 to 18446744073709551615"},
    {"uint64", read_as<std::uint64_t>, "1e30",
     "error: invalid type: floating point `1e+30`, expected an unsigned integer"},
    // No fraction or exponent form where an integer is due, even of a whole value.
    {"int32", read_as<std::int32_t>, "1.0",
     "error: invalid type: floating point `1.0`, expected an integer"},
    {"int32", read_as<std::int32_t>, "1e2",
     "error: invalid type: floating point `100.0`, expected an integer"},
    {"int32", read_as<std::int32_t>, "1.5",
     "error: invalid type: floating point `1.5`, expected an integer"},
    {"uint32", read_as<std::uint32_t>, "-0.0",
     "error: invalid type: floating point `-0.0`, expected an unsigned integer"},
    {"int64", read_as<std::int64_t>, "-0", "0"},
    // Booleans, strings and null are not numbers; numbers are not booleans or strings.
    {"int32", read_as<std::int32_t>, "true",
     "error: invalid type: boolean `true`, expected an integer"},
    {"int32", read_as<std::int32_t>, "\"1\"",
     "error: invalid type: string \"1\", expected an integer"},
    {"uint8", read_as<std::uint8_t>, "null",
     "error: invalid type: null, expected an unsigned integer"},
    {"double", read_as<double>, "false", "error: invalid type: boolean `false`, expected a number"},
    {"double", read_as<double>, "\"1.5\"",
     "error: invalid type: string \"1.5\", expected a number"},
    {"bool", read_as<bool>, "1", "error: invalid type: integer `1`, expected a boolean"},
    {"bool", read_as<bool>, "\"true\"", "error: invalid type: string \"true\", expected a boolean"},
    {"string", read_as<std::string>, "1.5",
     "error: invalid type: floating point `1.5`, expected a string"},
    {"string", read_as<std::string>, "[]", "error: invalid type: a sequence, expected a string"},
    {"string", read_as<std::string>, "{}", "error: invalid type: a map, expected a string"},
    {"string", read_as<std::string>, "\"é\"", "é"},
    {"bool", read_as<bool>, "false", "false"},
    // Floats take integers and fractions.
    {"double", read_as<double>, "3", "3"},
    {"double", read_as<double>, "-2.5e-3", "-0.0025"},
    {"double", read_as<double>, "18446744073709551615", "1.8446744073709552e+19"},
    {"double", read_as<double>, "1e308", "1e+308"},
    {"float", read_as<float>, "0.1", "0.1"},
    {"float", read_as<float>, "16000", "16000"},
    {"float", read_as<float>, "3.4028235e38", "3.4028235e+38"},
    {"float", read_as<float>, "-3.4028235e38", "-3.4028235e+38"},
    {"float", read_as<float>, "3.5e38",
     "error: invalid value: floating point `3.5e+38`, expected a number in the 32-bit float "
     "range"},
    {"float", read_as<float>, "1e300",
     "error: invalid value: floating point `1e+300`, expected a number in the 32-bit float range"},
    {"float", read_as<float>, "1e-50", "0"},
    // Lists read element by element.
    {"list", read_as<std::vector<std::uint16_t>>, "[1,2,65535]", "[1, 2, 65535]"},
    {"list", read_as<std::vector<std::uint16_t>>, "[1,2,65536]",
     "error: element 2: invalid value: integer `65536`, expected an unsigned integer in range 0 "
     "to 65535"},
    {"list", read_as<std::vector<std::string>>, R"(["a",null])",
     "error: element 1: invalid type: null, expected a string"},
    {"list", read_as<std::vector<std::string>>, R"({"0":"a"})",
     "error: invalid type: a map, expected a sequence"},
    {"list", read_as<std::vector<std::vector<int>>>, R"([[],[1,"x"]])",
     "error: element 1: element 1: invalid type: string \"x\", expected an integer"},
};

TEST(ReadJson, ValuesOfEachKind) {
    for (const auto& c : kValueCases) {
        auto parsed = core::parse_json_strict(c.json);
        // Stops the test here if the text does not parse, since the next line dereferences the
        // result. A mismatch there is merely recorded, and the remaining rows still run.
        ASSERT_TRUE(parsed.ok()) << c.json;
        EXPECT_EQ(c.read(*parsed), c.expected) << c.type << " from " << c.json;
    }
}

// Values built in code carry signed integers even when not negative, and
// unsigned ones beyond the signed range.
TEST(ReadJson, IntegersBuiltInCode) {
    // Parsing "200" yields an unsigned number, but this one is stored as signed. The reader has to
    // judge the value and not the stored kind, or it would refuse numbers that fit.
    EXPECT_EQ(read_as<std::uint8_t>(Json(std::int64_t{200})), "200");
    EXPECT_EQ(read_as<std::uint8_t>(Json(-1)),
              "error: invalid value: integer `-1`, expected an unsigned integer in range 0 to 255");
    EXPECT_EQ(read_as<std::uint64_t>(Json(std::uint64_t{18446744073709551615u})),
              "18446744073709551615");
    // 9223372036854775808 is 2^63, one more than int64 can hold. Converting before the range check
    // would turn it negative; the error has to show the original number.
    EXPECT_EQ(read_as<std::int64_t>(Json(std::uint64_t{9223372036854775808u})),
              "error: invalid value: integer `9223372036854775808`, expected an integer in range "
              "-9223372036854775808 to 9223372036854775807");
    EXPECT_EQ(read_as<std::int16_t>(Json(std::uint64_t{7})), "7");
}

// 7.038531e-26 is the shortest text of a float, but its nearest double lies
// so close to the midpoint between that float and the next that a plain cast
// of the double lands on the neighbour.
TEST(ReadJson, FloatIsTheOneItsShortestTextNames) {
    auto parsed = core::parse_json_strict("7.038531e-26");
    ASSERT_TRUE(parsed.ok());
    auto read = core::read_json<float>(*parsed);
    ASSERT_TRUE(read.ok());
    // Comparing bits demands exactly this float and leaves no room for a neighbour whose printed
    // value looks much the same.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*read), 0x15ae43fdu);
    // Guards the test itself: if the plain cast gave the same bits, this input would no longer
    // tell a correct reader from a naive one.
    EXPECT_NE(std::bit_cast<std::uint32_t>(static_cast<float>(parsed->get<double>())), 0x15ae43fdu);
}

// A record shaped like the ones later readers build on.
struct Segment {
    double start = 0;
    std::string text;
    // Empty both when the key is absent and when it is null; a value of the wrong type is an
    // error, not an empty speaker.
    std::optional<std::int32_t> speaker;

    // The hook through which read_json builds a Segment, alone or as a list element. A value that
    // is not an object fails in open, before any key is looked up.
    static Result<Segment> from_json(const Json& value) {
        auto reader = JsonObjectReader::open(value, "segment");
        if (!reader)
            return std::move(reader).error();
        Segment s;
        // ORVEL_TRY yields the value or returns the error from this function, so the first failing
        // read decides what is reported. With both start and text bad, the error names start.
        s.start = ORVEL_TRY(reader->required<double>("start"));
        s.text = ORVEL_TRY(reader->required<std::string>("text"));
        s.speaker = ORVEL_TRY(reader->optional<std::int32_t>("speaker"));
        return s;
    }
};

Result<Segment> segment_from(std::string_view text) {
    auto parsed = core::parse_json_strict(text);
    if (!parsed)
        return std::move(parsed).error();
    // The Segment is returned by value and owns its text, so it can outlive the parsed document,
    // which ends with this function.
    return core::read_json<Segment>(*parsed);
}

TEST(JsonObjectReader, ReadsRequiredAndOptionalMembers) {
    struct Case {
        const char* json;
        std::optional<std::int32_t> speaker;
    };
    // Members may come in any order, and an absent speaker equals a null one. The key extra is
    // ignored because Segment::from_json does not call finish_no_unknown_keys.
    const Case cases[] = {
        {R"({"text":" hi","start":1.25})", std::nullopt},
        {R"({"start":1.25,"text":" hi","speaker":null})", std::nullopt},
        {R"({"start":1.25,"text":" hi","speaker":-3,"extra":[1]})", -3},
    };
    for (const auto& c : cases) {
        auto s = segment_from(c.json);
        ASSERT_TRUE(s.ok()) << c.json << ": " << s.error().chain();
        // 1.25 is exact in binary, so plain equality is enough here.
        EXPECT_EQ(s->start, 1.25);
        EXPECT_EQ(s->text, " hi");
        EXPECT_EQ(s->speaker, c.speaker) << c.json;
    }
}

TEST(JsonObjectReader, ErrorsNameTheRecordTheKeyAndWhatWasExpected) {
    struct Case {
        const char* json;
        std::string error;
    };
    // For a required key, absence and null give different errors: "missing key" against "invalid
    // type: null". An optional key that is present must still have the right type, so speaker 1.0
    // is refused. When the value is not an object at all, the record name appears as what was
    // expected and not as a prefix.
    const Case cases[] = {
        {R"({"start":1})", "segment: missing key `text`"},
        {R"({"start":1,"text":null})",
         "segment: key `text`: invalid type: null, expected a string"},
        {R"({"start":"1","text":""})",
         "segment: key `start`: invalid type: string \"1\", expected a number"},
        {R"({"start":1,"text":"","speaker":1.0})",
         "segment: key `speaker`: invalid type: floating point `1.0`, expected an integer"},
        {R"({"start":1,"text":"","speaker":2147483648})",
         "segment: key `speaker`: invalid value: integer `2147483648`, expected an integer in "
         "range -2147483648 to 2147483647"},
        {R"([1,"x"])", "invalid type: a sequence, expected segment"},
        {"null", "invalid type: null, expected segment"},
    };
    for (const auto& c : cases) {
        auto s = segment_from(c.json);
        ASSERT_FALSE(s.ok()) << c.json;
        // Uses message() and not chain(): the record and key prefixes must be part of the message
        // itself.
        EXPECT_EQ(s.error().message(), c.error) << c.json;
    }
}

TEST(JsonObjectReader, ListsOfRecordsNameTheElement) {
    auto parsed = core::parse_json_strict(R"([{"start":0,"text":"a"},{"start":1}])");
    ASSERT_TRUE(parsed.ok());
    auto list = core::read_json<std::vector<Segment>>(*parsed);
    ASSERT_FALSE(list.ok());
    // Elements count from 0, so the second record is element 1. One bad record fails the whole
    // list, although the first one is complete.
    EXPECT_EQ(list.error().message(), "element 1: segment: missing key `text`");
}

// A call report that refuses keys it does not know.
Result<void> read_call_report(const Json& value) {
    auto reader = JsonObjectReader::open(value, "call report");
    if (!reader)
        return std::move(reader).error();
    // The values are dropped on purpose: each call checks its member's type and also makes the key
    // known to the reader. Removing one of these lines would make its key count as unknown below.
    ORVEL_TRY(reader->required<std::string>("state"));
    ORVEL_TRY(reader->required<std::int64_t>("tsMs"));
    ORVEL_TRY(reader->optional<std::string>("reason"));
    ORVEL_TRY(reader->optional<std::uint32_t>("count"));
    // Has to follow all the reads above, as a key asked for later would still be unknown at this
    // point. The error lists the known keys in the order they were asked for: state, tsMs, reason,
    // count.
    return reader->finish_no_unknown_keys();
}

TEST(JsonObjectReader, UnknownKeysRefusedOnlyWhenAsked) {
    struct Case {
        const char* json;
        std::string error;  // empty when accepted
    };
    // A null count is accepted because its key was asked for, while a null extra is refused, since
    // the check looks at keys and not values. With two unknown keys, extra and more, the first in
    // the document is named.
    const Case cases[] = {
        {R"({"state":"joined","tsMs":5})", ""},
        {R"({"count":null,"state":"left","reason":"explicit","tsMs":-5})", ""},
        {R"({"state":"joined","tsMs":5,"extra":1,"more":2})",
         "call report: unknown key `extra`, expected one of `state`, `tsMs`, `reason`, `count`"},
        {R"({"extra":null,"state":"joined","tsMs":5})",
         "call report: unknown key `extra`, expected one of `state`, `tsMs`, `reason`, `count`"},
    };
    for (const auto& c : cases) {
        auto parsed = core::parse_json_strict(c.json);
        ASSERT_TRUE(parsed.ok());
        auto read = read_call_report(*parsed);
        EXPECT_EQ(read.ok() ? "" : read.error().chain(), c.error) << c.json;
    }
    // The same object read without the check takes its extra keys.
    auto parsed = core::parse_json_strict(R"({"start":0,"text":"a","extra":1})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(core::read_json<Segment>(*parsed).ok());
}

TEST(JsonObjectReader, RecordWithoutKeysRefusesAnyMember) {
    auto empty_record = [](const Json& value) -> Result<void> {
        auto reader = JsonObjectReader::open(value, "nothing");
        if (!reader)
            return std::move(reader).error();
        // No key has been asked for when the check runs, so an empty object passes and one with
        // any member fails.
        return reader->finish_no_unknown_keys();
    };
    EXPECT_TRUE(empty_record(Json::object()).ok());
    auto read = empty_record(Json{{"x", 1}});
    ASSERT_FALSE(read.ok());
    // With no known keys to offer, the message ends after the unknown key and leaves out the
    // "expected one of" part.
    EXPECT_EQ(read.error().message(), "nothing: unknown key `x`");
}

}  // namespace
