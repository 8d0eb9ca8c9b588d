/*
 * Pins down the text dump_json writes. Where nlohmann's own dump is already right, the two are
 * compared on the same parsed document; where they differ, in digits of doubles or in values
 * nlohmann rejects, the expected text is spelled out.
 */
#include "core/json_dump.h"
#include "core/json_strict.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using core::dump_json;
using core::Json;

// Documents whose numbers nlohmann already writes in shortest form: the two
// writers agree byte for byte, compact and indented.
TEST(DumpJson, LaysOutLikeNlohmann) {
    const char* documents[] = {
        R"({"b":1,"a":[true,null,"x\u0001\"\\/é",-2,18446744073709551615,-9223372036854775808],"c":{"z":{},"y":[]}})",
        R"([0.0,-0.0,1.5,100.0,1e+16,123456789012345.0,1234567890123456.0,0.0001,1e-05,-2.5e-300,1.7976931348623157e+308])",
        R"({"timings":[[4,10.0],[7,8.0],[9,8.300000190734863]]})",
        R"([])",
        R"({})",
        R"("text")",
        R"(-7)",
    };
    for (const char* document : documents) {
        auto parsed = core::parse_json_strict(document);
        ASSERT_TRUE(parsed.ok()) << document;
        // Indent -1 means compact; 0 still breaks lines but adds no spaces, so it is a layout of
        // its own.
        for (int indent : {-1, 0, 2, 4}) {
            EXPECT_EQ(dump_json(*parsed, indent), parsed->dump(indent))
                << document << " indent " << indent;
        }
    }
}

TEST(DumpJson, PrettyLayoutWithTwoSpaces) {
    // The outer braces become an object because each element is a pair led by a string.
    // Json::array keeps the inner lists from that deduction.
    Json choice = {{"machine", "8 logical / cpu"},
                   {"threads", 7},
                   {"timings", Json::array({Json::array({4, 10.0})})}};
    EXPECT_EQ(dump_json(choice, 2),
              "{\n"
              "  \"machine\": \"8 logical / cpu\",\n"
              "  \"threads\": 7,\n"
              "  \"timings\": [\n"
              "    [\n"
              "      4,\n"
              "      10.0\n"
              "    ]\n"
              "  ]\n"
              "}");
}

TEST(DumpJson, DoublesInShortestForm) {
    // nlohmann's writer spends 17 digits on some doubles that need fewer.
    EXPECT_EQ(dump_json(Json(1.0000637)), "1.0000637");
    EXPECT_EQ(dump_json(Json(1.1755086e-38)), "1.1755086e-38");
    EXPECT_EQ(dump_json(Json::array({0.1, 1e21, 5e-324})), "[0.1,1e+21,5e-324]");
}

TEST(DumpJson, WritesWhatNlohmannWouldRefuse) {
    // The byte FF cannot occur in UTF-8, so U+FFFD (EF BF BD) replaces it, where nlohmann's dump
    // throws by default. NaN has no JSON form and becomes null.
    EXPECT_EQ(dump_json(Json{{"bad", "a\xFF"}, {"nan", std::numeric_limits<double>::quiet_NaN()}}),
              "{\"bad\":\"a\xEF\xBF\xBD\",\"nan\":null}");
}

}  // namespace
