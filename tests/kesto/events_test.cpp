// The event lines of a transcription stream.
#include "events.h"

#include <gtest/gtest.h>

namespace kesto {
namespace {

TEST(KestoEvents, LinesHaveTheStreamShapes) {
    EXPECT_EQ(progress_event(42), "{\"type\":\"progress\",\"progress\":42}\n");
    EXPECT_EQ(
        segment_event(1.23, 4.5, " Hello \"you\""),
        "{\"type\":\"segment\",\"start\":1.23,\"end\":4.5,\"text\":\" Hello \\\"you\\\"\"}\n");
    EXPECT_EQ(result_event(""), "{\"type\":\"result\",\"text\":\"\"}\n");
    EXPECT_EQ(error_event("busy", "line\nbreak"),
              "{\"type\":\"error\",\"code\":\"busy\",\"message\":\"line\\nbreak\"}\n");
    // Bytes that are not UTF-8 are replaced instead of breaking the line.
    EXPECT_EQ(result_event("a\xFF"), "{\"type\":\"result\",\"text\":\"a\xEF\xBF\xBD\"}\n");
}

TEST(KestoEvents, TextSplitInsideACharacterIsJoined) {
    // "é" is C3 A9, "€" E2 82 AC, "😀" F0 9F 98 80.
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> out;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {{" caf\xC3", "\xA9 ok"}, {" caf", "\xC3\xA9 ok"}, ""},
        {{"\xE2", "\x82", "\xAC!"}, {"", "", "\xE2\x82\xAC!"}, ""},
        {{"a\xF0\x9F\x98", "\x80"}, {"a", "\xF0\x9F\x98\x80"}, ""},
        {{"plain", " text"}, {"plain", " text"}, ""},
        {{"end\xF0\x9F"}, {"end"}, "\xF0\x9F"},
        // A stray continuation byte or an invalid lead is passed on as it is.
        {{"x\x80", "y\xFF"}, {"x\x80", "y\xFF"}, ""},
    };
    for (const Case& c : cases) {
        Utf8Joiner joiner;
        std::vector<std::string> out;
        for (const std::string& piece : c.pieces) {
            out.push_back(joiner.take(piece));
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(joiner.rest(), c.rest);
    }
}

}  // namespace
}  // namespace kesto
