// Splitting the engine's answer stream into lines across arbitrary chunks.
#include "engine/stream_lines.h"

#include <gtest/gtest.h>

namespace {

using engine::client::split_lines;
using Lines = std::vector<std::string>;

TEST(SplitLines, ReassemblesLinesAcrossChunks) {
    // Carries the unfinished tail from call to call, so the same string must be passed for the
    // whole stream.
    std::string pending;
    EXPECT_EQ(split_lines(pending, R"({"type":"segm)"), Lines{});
    EXPECT_EQ(split_lines(pending, R"(ent","text":"a"})"
                                   "\r\n\r\n  \n{\"b\":1}\n{\"c\""),
              (Lines{R"({"type":"segment","text":"a"})", R"({"b":1})"}));
    // No newline has arrived yet, so the text waits in `pending`. The call without a chunk marks
    // the end of the stream: it hands over that last line and empties the buffer.
    EXPECT_EQ(split_lines(pending, ":2}"), Lines{});
    EXPECT_EQ(split_lines(pending), std::optional<std::string>(R"({"c":2})"));
    EXPECT_EQ(pending, "");
    EXPECT_EQ(split_lines(pending), std::nullopt);
}

TEST(SplitLines, ReplacesInvalidBytesAndDropsBlankLines) {
    std::string pending;
    // 0xFF can't occur in UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(split_lines(pending, "\n \t \nbad \xFF\n"), (Lines{"bad \xEF\xBF\xBD"}));
    pending = " \r\n ";
    EXPECT_EQ(split_lines(pending), std::nullopt);
}

}  // namespace
