#include "core/json_strict.h"
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::Json;
using core::parse_json_strict;
using namespace std::string_literals;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST(ParseJsonStrict, KeepsMemberOrderAndValuesAtEveryDepth) {
    auto parsed = parse_json_strict(
        " \n{\"b\":1,\"a\":[true,null,\"x\",-2,2.5],\"c\":{\"z\":{},\"y\":[]}}\r\n\t");
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ(keys_of(*parsed), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(keys_of((*parsed)["c"]), (std::vector<std::string>{"z", "y"}));
    EXPECT_EQ(parsed->dump(), R"({"b":1,"a":[true,null,"x",-2,2.5],"c":{"z":{},"y":[]}})");
}

TEST(ParseJsonStrict, SameKeyInDifferentObjectsIsNoDuplicate) {
    for (const char* text :
         {R"([{"a":1},{"a":2}])", R"({"a":{"a":{"a":1}}})", R"({"a":{"k":1},"b":{"k":2}})"}) {
        auto parsed = parse_json_strict(text);
        EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error().chain();
    }
}

TEST(ParseJsonStrict, IntegersKeepTheirKindUpToTheSixtyFourBitLimits) {
    struct Case {
        const char* text;
        Json::value_t kind;
    };
    const Case cases[] = {
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"-9223372036854775808", Json::value_t::number_integer},
        // Past the 64-bit range nlohmann falls back to a double; the typed
        // reader then refuses it where an integer is due.
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
        {"1.0", Json::value_t::number_float},
        {"1e2", Json::value_t::number_float},
        {"-0", Json::value_t::number_integer},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed->type(), c.kind) << c.text;
    }
}

TEST(ParseJsonStrict, RefusesWithAClearMessage) {
    struct Case {
        std::string text;
        std::string message;  // the whole error text, or a part of it
    };
    const Case cases[] = {
        // Duplicate keys, named with the JSON pointer of their object.
        {R"({"a":1,"a":2})", "duplicate key \"a\""},
        {R"({"a":1,"b":{},"a":1})", "duplicate key \"a\""},
        {R"({"x":{"k":1,"k":2}})", "duplicate key \"k\" in the object at /x"},
        {R"({"x":[{},{"k":1,"k":2}]})", "duplicate key \"k\" in the object at /x/1"},
        {R"({"a/b~":{"k":0,"k":{}}})", "duplicate key \"k\" in the object at /a~1b~0"},
        {R"([[{"q\n":0,"q\n":0}]])", "duplicate key \"q\\n\" in the object at /0/0"},
        // Anything but white space after the document.
        {"{} x", "parse error at line 1, column 4"},
        {"{}{}", "expected end of input"},
        {"[1] 2", "expected end of input"},
        // nlohmann alone would stop reading at a NUL byte.
        {"1 \0"s, "parse error at line 1, column 3: unexpected NUL byte"},
        {"{\"a\":1}\n\0{\"a\":2}"s, "parse error at line 2, column 1: unexpected NUL byte"},
        {"\0"s, "parse error at line 1, column 1: unexpected NUL byte"},
        // No document at all.
        {"", "unexpected end of input"},
        {" \n ", "unexpected end of input"},
        // Not JSON, though some readers take it.
        {"[1,]", "unexpected ']'"},
        {R"({"a":1,})", "expected string literal"},
        {"01", "expected end of input"},
        {"+1", "invalid literal"},
        {".5", "invalid literal"},
        {"NaN", "invalid literal"},
        {"'a'", "invalid literal"},
        {"/* note */ {}", "invalid literal"},
        {"{} // note", "invalid literal"},
        {"\"a\tb\"", "control character U+0009"},
        {"1e400", "number overflow parsing '1e400'"},
        {"-1e400", "number overflow"},
        {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: unexpected byte order mark"},
        // Invalid UTF-8 in strings and keys; lone surrogates as escapes.
        {"\"\xFF\"", "ill-formed UTF-8 byte"},
        {"\"\xC0\xAF\"", "ill-formed UTF-8 byte"},        // overlong "/"
        {"[\"\xED\xA0\x80\"]", "ill-formed UTF-8 byte"},  // encoded surrogate
        {"\"\xE2\x82\"", "ill-formed UTF-8 byte"},        // cut short
        {"{\"\xFE\":1}", "ill-formed UTF-8 byte"},
        {R"("\ud800")", "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {R"("\udc00")", "surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text << " parsed as " << parsed->dump();
        std::string message(parsed.error().message());
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
        // nlohmann's own tag is not part of the text.
        EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
        // The text may quote the input; it is still valid UTF-8 for logs and answers.
        EXPECT_TRUE(core::unicode::is_valid_utf8(message)) << message;
    }
}

TEST(ParseJsonStrict, SyntaxErrorsCarryLineAndColumn) {
    auto parsed = parse_json_strict("{\"a\": 1,\n \"b\": tru}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(),
              "parse error at line 2, column 10: syntax error while parsing value - invalid "
              "literal; last read: '\"b\": tru}'");
}

TEST(ParseJsonStrict, AcceptsValidUtf8AndEscapes) {
    auto parsed = parse_json_strict(R"({"é€😀":"\u00e9\ud83d\ude00\n"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
    EXPECT_EQ((*parsed)["é€😀"].get<std::string>(), "é😀\n");
}

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJsonStrict, NestingIsBounded) {
    EXPECT_TRUE(parse_json_strict(nested_arrays(core::kJsonMaxDepth)).ok());
    auto too_deep = parse_json_strict(nested_arrays(core::kJsonMaxDepth + 1));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().message(), "JSON nested deeper than 128 levels");
    // A document far deeper than any stack would take is refused, not built.
    EXPECT_FALSE(parse_json_strict(nested_arrays(1'000'000)).ok());
}

}  // namespace
