/*
 * Pins how meeting JSON is read into input structs and how a stored record is written back as
 * JSON. The reading tests parse a literal, hand it to from_json and check either the fields or the
 * whole error chain; the writing test fills a record by hand and compares its exact dump. No
 * database is opened, so the tests share nothing and can run in any order. Error texts and key
 * order are compared as complete strings, so a reworded message or a moved key fails here.
 */
#include "library/records.h"

#include <gtest/gtest.h>

namespace {

using core::Json;

TEST(RecordsTest, AMeetingReadsFromAnObjectOrAnArrayAndIgnoresUnknownKeys) {
    auto object = library::MeetingInput::from_json(Json::parse(R"({
        "id": null, "title": "T", "createdAt": "2024-05-02T10:00:00Z", "durationSec": 61,
        "language": "", "modelId": "base", "audioPath": null, "summary": "S",
        "segments": [{"startCs": -5, "stopCs": 9223372036854775807, "speaker": null, "text": ""},
                     [100, 200, 3, "array form"]],
        "actionItems": [{"text": "a"}, {"text": "b", "isDone": true}, ["c", false]],
        "source": "file", "colour": "blue", "extra": {"deep": [1.5]}})"));
    ASSERT_TRUE(object.ok()) << object.error().chain();
    EXPECT_EQ(object->id, std::nullopt);
    EXPECT_EQ(object->title, "T");
    EXPECT_EQ(object->duration_sec, 61);
    // An empty string stays an empty string, while the null id and audioPath become nullopt; the
    // two must not be merged.
    EXPECT_EQ(object->language, "");
    EXPECT_EQ(object->audio_path, std::nullopt);
    ASSERT_EQ(object->segments.size(), 2u);
    // Reading checks type and range, not meaning: a negative start and the largest 64-bit stop
    // both come through unclamped.
    EXPECT_EQ(object->segments[0].start_cs, -5);
    EXPECT_EQ(object->segments[0].stop_cs, 9223372036854775807);
    EXPECT_EQ(object->segments[0].speaker, std::nullopt);
    EXPECT_EQ(object->segments[1].speaker, 3);
    EXPECT_EQ(object->segments[1].text, "array form");
    ASSERT_EQ(object->action_items.size(), 3u);
    // The first item leaves out isDone, which then reads as false.
    EXPECT_FALSE(object->action_items[0].is_done);
    EXPECT_TRUE(object->action_items[1].is_done);
    EXPECT_EQ(object->source, "file");

    // The array form goes by position and may stop early: null fills the first place, the title
    // the second, and the places left out take their defaults.
    auto array = library::MeetingInput::from_json(Json::parse(R"([null, "Only title"])"));
    ASSERT_TRUE(array.ok()) << array.error().chain();
    EXPECT_EQ(array->title, "Only title");
    EXPECT_EQ(array->duration_sec, 0);
    EXPECT_TRUE(array->segments.empty());
}

TEST(RecordsTest, WrongTypesFractionsAndOutOfRangeNumbersAreRefused) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Messages run from the outermost struct to the innermost key, and element numbers count from
    // 0, so the 2.5 in the second segment is reported at element 1. A whole number written as 1.0
    // is still refused, and 9223372036854775808 is one past the largest signed 64-bit value. The
    // array of 12 is refused by its length alone, with no struct or key named.
    const Case cases[] = {
        {R"({})", "struct MeetingInput: missing key `title`"},
        {R"("title")", "invalid type: string \"title\", expected struct MeetingInput"},
        {R"({"title": 5})",
         "struct MeetingInput: key `title`: invalid type: integer `5`, expected a string"},
        {R"({"title": "t", "durationSec": 1.0})",
         "struct MeetingInput: key `durationSec`: invalid type: floating point `1.0`, expected "
         "an integer"},
        {R"({"title": "t", "durationSec": 9223372036854775808})",
         "struct MeetingInput: key `durationSec`: invalid value: integer `9223372036854775808`, "
         "expected an integer in range -9223372036854775808 to 9223372036854775807"},
        {R"({"title": "t", "id": 7})",
         "struct MeetingInput: key `id`: invalid type: integer `7`, expected a string"},
        {R"({"title": "t", "segments": {}})",
         "struct MeetingInput: key `segments`: invalid type: a map, expected a sequence"},
        {R"({"title": "t", "segments": [{"startCs": 0, "stopCs": 1, "text": "x"}, {"startCs": 0, "stopCs": 2.5, "text": "y"}]})",
         "struct MeetingInput: key `segments`: element 1: struct SegmentInput: key `stopCs`: "
         "invalid type: floating point `2.5`, expected an integer"},
        {R"({"title": "t", "segments": [{"startCs": 0, "stopCs": 1, "speaker": "1", "text": "x"}]})",
         "struct MeetingInput: key `segments`: element 0: struct SegmentInput: key `speaker`: "
         "invalid type: string \"1\", expected an integer"},
        {R"({"title": "t", "actionItems": [{"text": "x", "isDone": 1}]})",
         "struct MeetingInput: key `actionItems`: element 0: struct ActionItemInput: key "
         "`isDone`: invalid type: integer `1`, expected a boolean"},
        {R"([1, "t", null, 0, null, null, null, null, [], [], null, "extra"])",
         "invalid length 12, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto read = library::MeetingInput::from_json(Json::parse(c.json));
        ASSERT_FALSE(read.ok()) << c.json;
        EXPECT_EQ(read.error().chain(), c.error) << c.json;
    }
    // A bare list has no struct around it, so its chain starts at the element.
    auto list = library::SegmentList::from_json(Json::parse(R"([{"startCs": 1, "text": "x"}])"));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().chain(), "element 0: struct SegmentInput: missing key `stopCs`");
}

TEST(RecordsTest, OutputRecordsWriteEveryKeyInOrder) {
    library::MeetingRecord record;
    // Aggregate initialisation follows declaration order, so a field added among these twelve
    // shifts the values after it. The two polish flags are not given and appear in the dump as
    // false.
    record.meeting = {"id",         "T", "2024",       5, std::nullopt, "m",
                      std::nullopt, "s", std::nullopt, 1, "file",       12.5};
    record.segments = {{7, 0, 10, std::nullopt, "x"}, {8, 10, 20, 2, "y"}};
    record.action_items = {{3, "do", true}};
    record.speaker_names = {{2, "Bo"}};
    EXPECT_EQ(record.to_json().dump(),
              R"({"id":"id","title":"T","createdAt":"2024","durationSec":5,"language":null,)"
              R"("modelId":"m","audioPath":null,"summary":"s","exportedPath":null,)"
              R"("speakerCount":1,"source":"file","untranscribedSec":12.5,"polished":false,)"
              R"("polishAsked":false,)"
              R"("segments":[{"id":7,"startCs":0,"stopCs":10,)"
              R"("speaker":null,"text":"x"},{"id":8,"startCs":10,"stopCs":20,"speaker":2,)"
              R"("text":"y"}],"actionItems":[{"id":3,"text":"do","isDone":true}],)"
              R"("speakerNames":[{"speaker":2,"name":"Bo"}]})");
}

}  // namespace
