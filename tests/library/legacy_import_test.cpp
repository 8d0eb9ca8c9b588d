/*
 * Checks the import of records in an older JSON form into the library database. The first tests
 * cover the small field readers for durations, ids, speakers and texts, which turn odd input into
 * a fallback value instead of an error. The fixture tests then send whole payloads through parsing
 * and import and read the stored rows back. Unreadable entries are skipped, but a database error
 * undoes the entire import, so a payload either goes in completely or leaves the library as it
 * was.
 */
#include "library/legacy_import.h"

#include "library/store.h"
#include "library_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <regex>

namespace {

using core::Json;
using library_testing::library_error_text;

TEST(LegacyFieldsTest, ClockTexts) {
    // Up to three fields are read as hours, minutes and seconds: "1:02:03" is 3600 + 120 + 3 =
    // 3723. An unreadable or empty field counts as zero while the others still count, so "x:30"
    // gives 30 and "1:" gives 60. A number too large for 64 bits is unreadable and gives 0, but
    // one that fits and overflows when multiplied stops at the limit of the type.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"1:02:03", 3723},
        {"02:03", 123},
        {"45", 45},
        {"1:2:3:4", 0},
        {"x:30", 30},
        {"1:", 60},
        {" +5 ", 5},
        {"-1:00", -60},
        {"1.5", 0},
        {"", 0},
        {"99999999999999999999", 0},
        {"9223372036854775807:0:0", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775807:0:0", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(data::import::clock_seconds(text), seconds) << text;
    }
}

TEST(LegacyFieldsTest, CreationTimesFromIds) {
    // An id is taken as milliseconds since 1970, with blanks around it ignored, and the fraction
    // is written when it is not zero. The two years beyond 9999 mark the ends of the accepted
    // range; one millisecond further on either side gives no time, although the number itself
    // still fits 64 bits.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"1700000000000", "2023-11-14T22:13:20+00:00"},
        {" 1700000000123 ", "2023-11-14T22:13:20.123+00:00"},
        {"0", "1970-01-01T00:00:00+00:00"},
        {"-1", "1969-12-31T23:59:59.999+00:00"},
        {"+5", "1970-01-01T00:00:00.005+00:00"},
        {"-62135596800000", "0001-01-01T00:00:00+00:00"},
        {"8210298412799999", "+262143-12-31T23:59:59.999+00:00"},
        {"-8334632851200000", "-262144-01-01T00:00:00+00:00"},
        {"8210298412800000", std::nullopt},
        {"-8334632851200001", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [id, time] : cases) {
        EXPECT_EQ(data::import::created_at_from_id(id), time) << id;
    }
}

TEST(LegacyFieldsTest, SpeakersAndTextFields) {
    // The number in the text is counted from 1 and stored from 0, so "Speaker 2" becomes 1. Other
    // characters are ignored, even a minus sign: "-4" gives 3. Zero, no digits or too many digits
    // mean no speaker.
    const std::pair<std::string, std::optional<std::int64_t>> speakers[] = {
        {"3", 2},  {"Speaker 2", 1}, {"1", 0}, {"007", 6},
        {"0", {}}, {"You", {}},      {"", {}}, {"99999999999999999999", {}},
        {"-4", 3},
    };
    for (const auto& [text, speaker] : speakers) {
        EXPECT_EQ(data::import::legacy_speaker(text), speaker) << text;
    }
    Json record = Json::parse(R"({"a": "  x  ", "b": "   ", "c": 5, "d": null, "e": ["x"]})");
    EXPECT_EQ(data::import::text_field(record, "a"), "x");
    // A blank text counts as missing, and values of other types are not converted to text.
    for (const char* field : {"b", "c", "d", "e", "missing"}) {
        EXPECT_EQ(data::import::text_field(record, field), std::nullopt) << field;
    }
    // A record that is not an object has no fields and must not cause an exception.
    EXPECT_EQ(data::import::text_field(Json("a"), "a"), std::nullopt);
}

class LegacyImportTest : public library_testing::LibraryTest {
  protected:
    // Parses the text and imports it into the fixture's database. The text must be a payload the
    // parser accepts; refusals are checked separately in LegacyPayloadTest.
    core::Result<data::import::LegacyImportResult> run(const char* json) {
        auto payload = data::import::LegacyPayload::from_json(Json::parse(json));
        EXPECT_TRUE(payload.ok()) << payload.error().chain();
        return data::import::import_legacy(db, *payload);
    }
    // Counts meetings and dictations together, to show whether an import left anything behind.
    std::size_t stored() {
        return library::list_meetings(db)->size() + library::list_dictations(db)->size();
    }
};

TEST_F(LegacyImportTest, ImportsWhatItCanReadAndSkipsTheRest) {
    auto result = run(R"({
      "meetings": [
        {"title": "  Standup  "},
        {"desc": "no title"},
        5,
        {"title": "Full", "id": "1700000000123", "duration": "1:02:03", "desc": "  ",
         "summaryDetails": {"summary": "From details", "actionItems": ["Send notes", 4, "  "]},
         "transcriptions": [{"text": " hi ", "speaker": "3", "timestamp": "00:01:05"},
                            {"speaker": "1"},
                            {"text": "no speaker", "speaker": 2},
                            {"text": "you", "speaker": "You", "timestamp": "x"},
                            "junk"]}
      ],
      "transcripts": [{"text": " dictated ", "id": "1700000000000"}, {"id": "x"}, "junk",
                      {"text": "plain", "id": "note-1"}]
    })");
    ASSERT_TRUE(result.ok()) << library_error_text(result);
    // Two entries in each list are dropped: a meeting without a title, the number 5, a transcript
    // without text and a bare string.
    EXPECT_EQ(result->to_json().dump(), R"({"imported":4,"meetings":2,"dictations":2})");

    auto full = **library::load_meeting(db, "1700000000123");
    EXPECT_EQ(full.meeting.title, "Full");
    EXPECT_EQ(full.meeting.created_at, "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(full.meeting.duration_sec, 3723);
    // The blank "desc" counts as missing, so the summary comes from the details.
    EXPECT_EQ(full.meeting.summary, "From details");
    EXPECT_EQ(full.meeting.source, "meeting");
    std::vector<std::string> lines;
    for (const auto& segment : full.segments) {
        lines.push_back(fmt::format("{}-{} {} {}", segment.start_cs, segment.stop_cs,
                                    segment.speaker ? std::to_string(*segment.speaker) : "none",
                                    segment.text));
    }
    // Lines come back by start time, not in payload order: 00:01:05 is 65 seconds, or 6500
    // hundredths, and so goes last. A missing or unreadable timestamp gives 0. The speaker given
    // as the number 2 is not a text and is lost, whereas the text "3" becomes 2.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"0-0 none no speaker", "0-0 none you", "6500-6500 2 hi"}));
    ASSERT_EQ(full.action_items.size(), 1u);
    EXPECT_EQ(full.action_items[0].text, "Send notes");
    EXPECT_FALSE(full.action_items[0].is_done);

    auto meetings = *library::list_meetings(db);
    ASSERT_EQ(meetings.size(), 2u);
    // The row is picked by title because this meeting has no id to take a time from, so its place
    // in the list is not fixed here.
    const auto& standup = meetings[0].title == "Standup" ? meetings[0] : meetings[1];
    EXPECT_EQ(standup.title, "Standup");
    // Without an id in the payload the meeting gets a generated one of 36 characters.
    EXPECT_TRUE(std::regex_match(standup.id, std::regex("[0-9a-f-]{36}")));
    EXPECT_EQ(standup.duration_sec, 0);
    EXPECT_EQ(standup.summary, std::nullopt);

    auto dictations = *library::list_dictations(db);
    ASSERT_EQ(dictations.size(), 2u);
    const auto& dictated = dictations[0].id == "1700000000000" ? dictations[0] : dictations[1];
    const auto& plain = dictations[0].id == "note-1" ? dictations[0] : dictations[1];
    EXPECT_EQ(dictated.text, "dictated");
    EXPECT_EQ(dictated.created_at, "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(plain.text, "plain");
    // "note-1" holds no time, so just the UTC offset of the substitute can be checked.
    EXPECT_NE(plain.created_at.find("+00:00"), std::string::npos);
}

TEST_F(LegacyImportTest, AnEmptyPayloadImportsNothing) {
    for (const char* json : {"{}", R"({"meetings": [], "transcripts": []})", "[]"}) {
        auto result = run(json);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->to_json().dump(), R"({"imported":0,"meetings":0,"dictations":0})");
    }
}

TEST_F(LegacyImportTest, AFailureHalfWayStoresNothingSoTheImportCanRunAgain) {
    // The planted trigger rejects the line "boom" of the second meeting, while the first meeting
    // has nothing that would fail.
    plant_failing_line();
    const char* payload = R"({"meetings": [{"title": "one", "id": "m1"},
                                           {"title": "two", "transcriptions": [{"text": "boom"}]}],
                              "transcripts": [{"text": "d"}]})";
    auto failed = run(payload);
    EXPECT_EQ(library_error_text(failed), "database error: planted failure");
    EXPECT_EQ(stored(), 0u);

    // The name must match the trigger that the fixture creates.
    ASSERT_TRUE(db.exec("DROP TRIGGER fail_line").ok());
    auto retried = run(payload);
    ASSERT_TRUE(retried.ok()) << library_error_text(retried);
    // Two meetings and one dictation. Had the failed run left "m1" behind, this run would break on
    // the duplicate id.
    EXPECT_EQ(stored(), 3u);
}

TEST_F(LegacyImportTest, ADuplicateIdFailsTheWholeImport) {
    const char* payload =
        R"({"meetings": [{"title": "a", "id": "m1"}], "transcripts": [{"text": "d", "id": "d1"}]})";
    ASSERT_TRUE(run(payload).ok());
    auto again = run(payload);
    EXPECT_EQ(library_error_text(again), "database error: UNIQUE constraint failed: meetings.id");
    EXPECT_EQ(stored(), 2u);

    auto twice_in_one =
        run(R"({"transcripts": [{"text": "x", "id": "d2"}, {"text": "y", "id": "d2"}]})");
    EXPECT_EQ(library_error_text(twice_in_one),
              "database error: UNIQUE constraint failed: dictations.id");
    // The first "d2" was acceptable by itself, yet it is not kept once the second one fails.
    EXPECT_EQ(stored(), 2u);
}

TEST(LegacyPayloadTest, ListsOnly) {
    // In the array form the position decides: meetings first, transcripts second. Parsing does not
    // check the entries, so numbers and strings are counted here and skipped later by the import.
    auto array = data::import::LegacyPayload::from_json(Json::parse(R"([[1, 2], ["x"]])"));
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->meetings.size(), 2u);
    EXPECT_EQ(array->transcripts.size(), 1u);
    auto refused = data::import::LegacyPayload::from_json(Json::parse(R"({"meetings": {}})"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain(),
              "struct LegacyPayload: key `meetings`: invalid type: a map, expected a sequence");
}

}  // namespace
