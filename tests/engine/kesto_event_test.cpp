// Strict reading of the engine's event lines and error bodies.
#include "engine/kesto_event.h"

#include <gtest/gtest.h>

namespace {

using namespace engine::client;

TEST(KestoEvent, ReadsEachEventType) {
    auto progress = parse_kesto_event(R"({"type":"progress","progress":42})");
    ASSERT_TRUE(progress.ok());
    EXPECT_EQ(std::get<ProgressEvent>(*progress).progress, 42);

    // Several tolerances in one line: spaces around the object, an unknown field "p", a whole
    // number where a fraction is allowed (2 reads as 2.0) and a null speaker, which reads as none.
    // The text keeps its leading space.
    auto segment = parse_kesto_event(
        R"( {"type":"segment","start":1.25,"end":2,"text":" hi","speaker":null,"p":[1]} )");
    ASSERT_TRUE(segment.ok()) << segment.error().chain();
    const auto& s = std::get<SegmentEvent>(*segment);
    EXPECT_EQ(s.start, 1.25);
    EXPECT_EQ(s.end, 2.0);
    EXPECT_EQ(s.text, " hi");
    EXPECT_EQ(s.speaker, std::nullopt);
    // Zero times and an empty text are valid values, not missing ones.
    auto spoken =
        parse_kesto_event(R"({"type":"segment","start":0,"end":1,"text":"","speaker":3})");
    ASSERT_TRUE(spoken.ok());
    EXPECT_EQ(std::get<SegmentEvent>(*spoken).speaker, 3);

    auto result = parse_kesto_event(R"({"type":"result","text":"all"})");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(std::get<ResultEvent>(*result).text, "all");

    auto error = parse_kesto_event(R"({"type":"error","code":null,"message":"boom"})");
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(std::get<ErrorEvent>(*error).code, std::nullopt);
    EXPECT_EQ(std::get<ErrorEvent>(*error).message, "boom");
}

TEST(KestoEvent, RefusesMalformedLines) {
    // Each entry breaks one rule, such as a missing or unknown type, a missing field, a wrong
    // value type, a repeated key, text after the object, or an array in place of an object.
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
    const char* refused[] = {
        R"({"progress":1})",
        R"({"type":"finished"})",
        R"({"type":"progress"})",
        R"({"type":"progress","progress":2147483648})",
        R"({"type":"progress","progress":1.5})",
        R"({"type":"segment","start":"1","end":2,"text":"a"})",
        R"({"type":"segment","start":1,"end":2,"text":"a","text":"b"})",
        R"({"type":"segment","start":1,"end":2,"text":"a","speaker":1.5})",
        R"({"type":"error","code":7,"message":"m"})",
        R"({"type":"error"})",
        R"({"type":"result","text":"a"} x)",
        R"(["type","result"])",
    };
    for (const char* line : refused)
        EXPECT_FALSE(parse_kesto_event(line).ok()) << line;
    // The wording is pinned in full, so adding or renaming an event type means changing this text
    // too.
    auto unknown = parse_kesto_event(R"({"type":"finished"})");
    EXPECT_EQ(unknown.error().chain(),
              "kesto event: unknown variant `finished`, expected one of `progress`, `segment`, "
              "`result`, `error`");
}

// Unknown fields are ignored at both levels. The code may be missing, in which case the text shows
// internal_error, but the message may not. A body that is not JSON, or whose "error" is not an
// object, gives nothing instead of a partly filled answer.
TEST(KestoErrorResponse, ReadsTheEnginesErrorObject) {
    auto busy = parse_error_response(
        R"({"error":{"code":"busy","message":"another transcription is running","x":1},"y":2})");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->code, "busy");
    EXPECT_EQ(busy->to_string(), "[busy] another transcription is running");
    auto uncoded = parse_error_response(R"({"error":{"message":"m"}})");
    ASSERT_TRUE(uncoded);
    EXPECT_EQ(uncoded->to_string(), "[internal_error] m");
    EXPECT_FALSE(parse_error_response("Service Unavailable"));
    EXPECT_FALSE(parse_error_response(R"({"error":"busy"})"));
    EXPECT_FALSE(parse_error_response(R"({"error":{"code":"busy"}})"));
}

}  // namespace
