/*
 * Exercises the library's store against a real SQLite database supplied by the fixture: saving,
 * loading, listing, editing and deleting meetings, and the smaller set of dictation calls. Most
 * tests save a meeting, act on it through the store functions and load it again, so they check
 * what was stored rather than what a call returned. Failures are provoked with a taken id or a
 * planted failing line, to show that a write made of several rows is kept whole or not at all.
 * Several tests build on their own earlier steps, so the order of statements and table rows within
 * them matters.
 */
#include "library/store.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using library_testing::kFailingLine;
using library_testing::library_error_text;
using library_testing::line;
using library_testing::meeting_titled;

// Accepts only version 4 UUIDs in lower case: the third group starts with 4 and the fourth with 8,
// 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// The fraction may be missing or have 3, 6 or 9 digits, and UTC must be written as +00:00, not Z.
const std::regex kUtcNow(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// Adds helpers that report a failed call and then return an empty value, so a test can use their
// result inside an expression. The database and the row counter come from the base fixture.
class StoreTest : public library_testing::LibraryTest {
  protected:
    // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one. After a failure the id is empty.
    std::string save(const library::MeetingInput& meeting) {
        auto id = library::insert_meeting(db, meeting);
        EXPECT_TRUE(id.ok()) << library_error_text(id);
        return id.ok() ? *id : std::string();
    }
    // There are two ways to have no record: the call can fail, or it can succeed and find no such
    // meeting. Both are reported here, and the empty record returned keeps the caller from
    // dereferencing nothing.
    library::MeetingRecord load(const std::string& id) {
        auto record = library::load_meeting(db, id);
        EXPECT_TRUE(record.ok() && record->has_value()) << library_error_text(record);
        return record.ok() && record->has_value() ? **record : library::MeetingRecord{};
    }
    // Keeps the order load_meeting gives, so comparing the result also checks the order of the
    // lines.
    std::vector<std::string> texts_of(const std::string& id) {
        std::vector<std::string> texts;
        for (const auto& segment : load(id).segments)
            texts.push_back(segment.text);
        return texts;
    }
};

TEST_F(StoreTest, TitleOnlyMeetingGetsANewIdTheCurrentTimeAndDefaults) {
    auto id = save(meeting_titled("Standup"));
    EXPECT_TRUE(std::regex_match(id, kUuid)) << id;

    auto json = load(id).to_json();
    EXPECT_TRUE(std::regex_match(json["createdAt"].get<std::string>(), kUtcNow)) << json.dump();
    // The time differs on every run, so it is matched by pattern first and then taken out, which
    // lets the rest be compared as one exact string.
    json.erase("createdAt");
    EXPECT_EQ(json.dump(),
              R"({"id":")" + id +
                  R"(","title":"Standup","durationSec":0,"language":null,)"
                  R"("modelId":null,"audioPath":null,"summary":null,)"
                  R"("exportedPath":null,"speakerCount":0,"source":"meeting",)"
                  R"("untranscribedSec":0.0,"polished":false,"polishAsked":false,"segments":[],)"
                  R"("actionItems":[],"speakerNames":[]})");
}

TEST_F(StoreTest, GivenIdsTimesAndSourcesFollowTheirRules) {
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> created_at;
        std::optional<std::string> source;
        std::optional<std::string> stored_id;    // none: a new UUID
        std::optional<std::string> stored_time;  // none: the current time
        std::string stored_source;
    };
    // A blank id or time counts as not given, but one with any text is kept as it stands: " a b "
    // keeps its blanks, and "yesterday" is stored although it is no date. The source is trimmed,
    // then compared with case, so " file " becomes file while File and FILE fall back to meeting.
    const Case cases[] = {
        {"   ", "", std::nullopt, std::nullopt, std::nullopt, "meeting"},
        {" a b ", "yesterday", " file ", " a b ", "yesterday", "file"},
        {"\t\n", "2024-05-02T12:30:00+00:00", "File", std::nullopt, "2024-05-02T12:30:00+00:00",
         "meeting"},
        {"m-1", " ", "FILE", "m-1", std::nullopt, "meeting"},
        {"m-2", std::nullopt, "meeting", "m-2", std::nullopt, "meeting"},
        {"m-3", std::nullopt, "", "m-3", std::nullopt, "meeting"},
        {"m-4", std::nullopt, "file", "m-4", std::nullopt, "file"},
    };
    for (const auto& c : cases) {
        auto input = meeting_titled("t");
        input.id = c.id;
        input.created_at = c.created_at;
        input.source = c.source;
        auto id = save(input);
        auto row = load(id).meeting;
        if (c.stored_id) {
            EXPECT_EQ(id, *c.stored_id);
        } else {
            EXPECT_TRUE(std::regex_match(id, kUuid)) << id;
        }
        if (c.stored_time) {
            EXPECT_EQ(row.created_at, *c.stored_time);
        } else {
            EXPECT_TRUE(std::regex_match(row.created_at, kUtcNow)) << row.created_at;
        }
        EXPECT_EQ(row.source, c.stored_source) << (c.source ? *c.source : "(none)");
    }
}

// Saving a whole meeting trims none of these texts and keeps an empty language distinct from a
// missing one. The separate set_audio_path call does trim, so the two paths must not be assumed to
// agree.
TEST_F(StoreTest, OptionalTextsAreStoredUnchanged) {
    auto input = meeting_titled("  Title with blanks  ");
    input.language = "";
    input.model_id = "base.en";
    input.audio_path = " /a/b.wav ";
    input.summary = "line one\nline two";
    input.duration_sec = 3725;
    input.action_items = {{"Send notes", false}, {"Book room", true}};
    auto record = load(save(input));
    EXPECT_EQ(record.meeting.title, "  Title with blanks  ");
    EXPECT_EQ(record.meeting.language, "");
    EXPECT_EQ(record.meeting.model_id, "base.en");
    EXPECT_EQ(record.meeting.audio_path, " /a/b.wav ");
    EXPECT_EQ(record.meeting.summary, "line one\nline two");
    EXPECT_EQ(record.meeting.duration_sec, 3725);
    ASSERT_EQ(record.action_items.size(), 2u);
    // The database chooses the item's id, so the expected text is built from the loaded one.
    EXPECT_EQ(record.action_items[0].to_json().dump(),
              R"({"id":)" + std::to_string(record.action_items[0].id) +
                  R"(,"text":"Send notes","isDone":false})");
    EXPECT_TRUE(record.action_items[1].is_done);
}

TEST_F(StoreTest, SavingWithATakenIdFailsAndLeavesTheExistingMeeting) {
    auto first = meeting_titled("First");
    first.id = "same";
    first.segments = {line(0, 0, "kept")};
    save(first);

    auto second = meeting_titled("Second");
    second.id = "same";
    second.segments = {line(0, 1, "new"), line(100, 1, "new too")};
    second.action_items = {{"item", false}};
    auto failed = library::insert_meeting(db, second);
    ASSERT_FALSE(failed.ok());
    // The lower-level message is part of what callers see, under the library's own prefix.
    EXPECT_EQ(library_error_text(failed), "database error: UNIQUE constraint failed: meetings.id");

    auto record = load("same");
    EXPECT_EQ(record.meeting.title, "First");
    // Both meetings use the same id, so any line or item left over from the failed save would show
    // up under the first one.
    EXPECT_EQ(texts_of("same"), std::vector<std::string>{"kept"});
    EXPECT_EQ(rows_of("action_items", "same"), 0);
}

TEST_F(StoreTest, AMeetingWhoseLineFailsIsNotStoredAtAll) {
    // From here on, storing a line with the text kFailingLine fails, so this must come before the
    // save it is meant to break.
    plant_failing_line();
    auto input = meeting_titled("Half");
    input.id = "half";
    // The good line comes first, so the failure strikes when part of the meeting has already been
    // written, and the row and that line must both be undone.
    input.segments = {line(0, 0, "fine"), line(100, 0, kFailingLine)};
    auto failed = library::insert_meeting(db, input);
    EXPECT_EQ(library_error_text(failed), "database error: planted failure");
    EXPECT_FALSE(*library::meeting_exists(db, "half"));
    EXPECT_EQ(rows_of("meeting_segments", "half"), 0);
}

TEST_F(StoreTest, ListsAreNewestFirstWithSpeakerCounts) {
    auto older = meeting_titled("older");
    older.created_at = "2024-05-01T10:00:00+00:00";
    // The count covers distinct speakers and leaves out lines without one: 0, 0, 1 and none make
    // 2.
    older.segments = {line(0, 0, "a"), line(100, 0, "b"), line(200, 1, "c"), line(300, {}, "d")};
    auto newer = meeting_titled("newer");
    newer.created_at = "2024-05-02T10:00:00+00:00";
    save(older);
    save(newer);

    auto rows = *library::list_meetings(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "newer");
    EXPECT_EQ(rows[0].speaker_count, 0);
    EXPECT_EQ(rows[1].title, "older");
    EXPECT_EQ(rows[1].speaker_count, 2);

    ASSERT_TRUE(library::insert_dictation(db, "first", "2024-05-01T09:00:00+00:00", "d1").ok());
    // With no time given, this dictation gets the current one, which puts it ahead of d1 from
    // 2024. Its text keeps its blanks, and its missing id becomes a UUID.
    ASSERT_TRUE(library::insert_dictation(db, " second ", std::nullopt, std::nullopt).ok());
    ASSERT_TRUE(library::set_dictation_exported_path(db, "d1", "/x/Dictation.txt").ok());
    auto dictations = *library::list_dictations(db);
    ASSERT_EQ(dictations.size(), 2u);
    EXPECT_EQ(dictations[0].text, " second ");
    EXPECT_TRUE(std::regex_match(dictations[0].id, kUuid));
    EXPECT_EQ(dictations[1].to_json().dump(),
              R"({"id":"d1","createdAt":"2024-05-01T09:00:00+00:00","text":"first",)"
              R"("exportedPath":"/x/Dictation.txt"})");
}

// The listing reads the meetings in their order from an index: it sorts
// nothing, where a sort held every listed row's columns in memory at once.
TEST_F(StoreTest, ListingMeetingsSortsNothing) {
    for (const char* title : {"a", "b", "c"})
        save(meeting_titled(title));
    std::vector<std::string> statements;
    // SQLite takes a plain function pointer, so the lambda captures nothing and reaches the vector
    // through the context argument. The statement's text is copied because it belongs to the
    // statement and goes away with it.
    auto record = [](unsigned, void* into, void* statement, void*) {
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
            static_cast<std::vector<std::string>*>(into)->emplace_back(sql);
        return 0;
    };
    // Tracing starts after the saves, so only the statements of the listing itself are collected.
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, record, &statements);
    ASSERT_EQ(library::list_meetings(db)->size(), 3u);
    // Tracing must stop before the loop below: the plan queries run on the same connection and
    // would be added to the vector while it is being walked, which can invalidate the loop's
    // iterators.
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);

    // With nothing recorded the loop would check nothing and the test would pass for no reason.
    ASSERT_FALSE(statements.empty());
    for (const auto& sql : statements) {
        SCOPED_TRACE(sql);
        // The fourth column of a query plan, index 3, describes the step in words. SQLite names a
        // TEMP B-TREE there when it has to sort rows itself.
        auto plan = db.prepare("EXPLAIN QUERY PLAN " + sql);
        ASSERT_TRUE(plan.ok()) << plan.error().chain();
        while (*plan->step())
            EXPECT_EQ(plan->column_text(3).find("TEMP B-TREE"), std::string::npos);
    }
}

TEST_F(StoreTest, ReplacingGivesOnlyTheNewLinesInStartOrderWithNewIds) {
    auto input = meeting_titled("m");
    input.segments = {line(0, 0, "old one"), line(100, 0, "old two")};
    auto id = save(input);
    // The lines load in start order and were saved in that order, so the last one has the highest
    // id so far. It is read now because the replacement removes these lines.
    auto old_max_id = load(id).segments.back().id;

    // Lines are given out of order on purpose: they come back by start, and the two that share
    // start 100 keep the order in which they were given.
    auto count = library::replace_segments(
        db, id, {line(500, 1, "late"), line(100, 0, "tie first"), line(100, 1, "tie second")});
    ASSERT_TRUE(count.ok()) << library_error_text(count);
    EXPECT_EQ(*count, 3u);
    auto record = load(id);
    EXPECT_EQ(texts_of(id), (std::vector<std::string>{"tie first", "tie second", "late"}));
    // Ids of replaced lines are not handed out again, so an old id can never point to a new line.
    for (const auto& segment : record.segments)
        EXPECT_GT(segment.id, old_max_id);
}

TEST_F(StoreTest, AReplaceOrAppendFailingHalfWayKeepsTheOldTranscript) {
    auto input = meeting_titled("m");
    input.segments = {line(0, 0, "old one"), line(100, 0, "old two")};
    auto id = save(input);
    plant_failing_line();

    // Two good lines come before the failing one, so by then the replacement is well under way;
    // the old transcript must come back complete, with neither a nor b in it.
    auto replaced = library::replace_segments(
        db, id, {line(0, 1, "a"), line(1, 1, "b"), line(2, 1, kFailingLine)});
    EXPECT_EQ(library_error_text(replaced), "database error: planted failure");
    EXPECT_EQ(texts_of(id), (std::vector<std::string>{"old one", "old two"}));

    auto appended =
        library::append_segments(db, id, {line(300, 1, "c"), line(400, 1, kFailingLine)});
    EXPECT_FALSE(appended.ok());
    EXPECT_EQ(texts_of(id), (std::vector<std::string>{"old one", "old two"}));

    // The same line that was part of the failed append now goes in, which shows that the failure
    // left no copy behind to be taken as already held, and that the database still accepts writes.
    ASSERT_TRUE(library::append_segments(db, id, {line(300, 1, "c")}).ok());
    EXPECT_EQ(texts_of(id), (std::vector<std::string>{"old one", "old two", "c"}));
}

// Two writers may append the same finishing lines: a page whose append was
// under way when it was lost, with its lines as it shaped them, and the
// application completing its meeting, with the engine's. A line the meeting
// holds (its start and speaker) is not stored twice.
TEST_F(StoreTest, AnAppendLeavesOutTheLinesTheMeetingHolds) {
    auto input = meeting_titled("m");
    input.segments = {line(0, 0, "a"), line(100, 0, "b"), line(150, {}, "x")};
    auto id = save(input);
    struct Case {
        std::string name;
        std::vector<library::SegmentInput> lines;
        std::size_t appended;
        std::vector<std::string> held;
    };
    // The cases run in order on one meeting, so each expected list includes what earlier cases
    // added. In the second, " A." is left out although its text differs, because start 0 and
    // speaker 0 are already held. The line at 150 has no speaker on either side and must still
    // match, which a plain SQL equality between two nulls would not do.
    const Case cases[] = {
        {"a line it holds, then a new one",
         {line(100, 0, "b"), line(200, 0, "c")},
         1,
         {"a", "b", "x", "c"}},
        {"lines it holds, shaped otherwise",
         {line(0, 0, " A."), line(150, {}, "X"), line(200, 0, "C")},
         0,
         {"a", "b", "x", "c"}},
        {"the same words later", {line(300, 0, "a")}, 1, {"a", "b", "x", "c", "a"}},
        {"another speaker at a held start", {line(300, 1, "d")}, 1, {"a", "b", "x", "c", "a", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto appended = library::append_segments(db, id, c.lines);
        ASSERT_TRUE(appended.ok()) << library_error_text(appended);
        EXPECT_EQ(*appended, c.appended);
        EXPECT_EQ(texts_of(id), c.held);
    }
}

// A polished transcript holds every word of the meeting's audio in lines of
// its own: a live line appended later (by a page, or by the completion of
// its recording) would say twice what it says, and no cut-short mark holds.
TEST_F(StoreTest, APolishedTranscriptTakesNoLiveLineAndIsNeverCutShort) {
    auto input = meeting_titled("m");
    input.segments = {line(100, 0, "live one"), line(200, 0, "live two")};
    const auto id = save(input);
    // The input has no id, so saving it again makes a second, separate meeting, which serves as
    // the one that is never polished.
    const auto other = save(input);
    ASSERT_TRUE(library::mark_untranscribed(db, id, 30).ok());
    // Replacing the lines is what marks a meeting as polished, and it also clears the 30 s
    // recorded just before.
    ASSERT_TRUE(
        library::replace_segments(db, id, {line(150, 1, "polished one"), line(900, 2, "two")})
            .ok());
    EXPECT_EQ(load(id).meeting.untranscribed_sec, 0.0);

    // None of these starts matches the polished lines at 150 and 900, so the rule about lines
    // already held cannot be what keeps them out.
    const std::vector<library::SegmentInput> live = {
        line(100, 0, "live one"), line(200, 0, "live two"), line(300, 0, "live three")};
    auto appended = library::append_segments(db, id, live);
    ASSERT_TRUE(appended.ok()) << library_error_text(appended);
    EXPECT_EQ(*appended, 0u);
    EXPECT_EQ(texts_of(id), (std::vector<std::string>{"polished one", "two"}));
    // The call succeeds but stores nothing, so a late reporter gets no error for a meeting that
    // has been polished meanwhile.
    ASSERT_TRUE(library::mark_untranscribed(db, id, 20).ok());
    EXPECT_EQ(load(id).meeting.untranscribed_sec, 0.0);

    // A meeting never polished still takes its lines.
    EXPECT_EQ(library::append_segments(db, other, live).value_or(0), 1u);
    // Two of the three lines were already held here, so only one was added above, and the figure
    // is kept as given.
    ASSERT_TRUE(library::mark_untranscribed(db, other, 20).ok());
    EXPECT_EQ(load(other).meeting.untranscribed_sec, 20.0);
}

// A recording that held no speech is removed with its row when the row
// holds no line; not as the user's deletion: its id stays free.
TEST_F(StoreTest, AMeetingWithoutLinesIsRemovedAsSilentAndItsIdStaysFree) {
    struct Case {
        std::string name;
        std::vector<library::SegmentInput> lines;
        bool removed;
    };
    const Case cases[] = {{"no line", {}, true}, {"one line", {line(0, 0, "hi")}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = meeting_titled("m");
        input.segments = c.lines;
        const auto id = save(input);
        // The value tells whether the meeting is gone; a meeting with lines gives false, which is
        // an answer and not an error.
        auto removed = library::remove_meeting_without_lines(db, id);
        ASSERT_TRUE(removed.ok()) << library_error_text(removed);
        EXPECT_EQ(*removed, c.removed);
        EXPECT_EQ(*library::meeting_exists(db, id), !c.removed);
        // A removal of this kind must leave no trace of a deletion, or the id could not be told
        // apart from one the user deleted.
        EXPECT_FALSE(*library::row_deleted(db, id));
        if (c.removed) {
            // Saving under the same id again proves that it is free, not merely absent from the
            // listing.
            input.id = id;
            EXPECT_EQ(save(input), id) << "the id is free again";
        }
    }
    // An id without a row counts as removed. The fallback is false, so a failed call cannot pass
    // for that answer.
    EXPECT_TRUE(library::remove_meeting_without_lines(db, "unknown").value_or(false));
}

// There are two groups. Calls that change or add to a meeting refuse an unknown id with
// meeting_not_found; deleting, recording an export path and editing an action item succeed and do
// nothing. Loading and lookups succeed with an empty result.
TEST_F(StoreTest, UnknownIdsFollowEachOperationsRule) {
    const std::string nope = "nope";
    const std::string not_found = "meeting not found: nope";
    EXPECT_EQ(library_error_text(library::update_title(db, nope, "t")), not_found);
    EXPECT_EQ(library_error_text(library::set_audio_path(db, nope, "/a.wav")), not_found);
    EXPECT_EQ(library_error_text(library::mark_untranscribed(db, nope, 5)), not_found);
    EXPECT_EQ(library_error_text(library::add_action_item(db, nope, "x")), not_found);
    EXPECT_EQ(library_error_text(library::set_speaker_name(db, nope, 2, "Ann")), not_found);
    EXPECT_EQ(library_error_text(library::append_segments(db, nope, {line(0, 0, "x")})), not_found);
    EXPECT_EQ(library_error_text(library::replace_segments(db, nope, {line(0, 0, "x")})),
              not_found);
    auto refused = library::update_title(db, nope, "t");
    // Finds the library's own error inside the general one, so callers can act on its code rather
    // than on the wording. The pointer is null when there is none, hence the check before it is
    // used.
    auto error = library::find_library_error(refused.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), "meeting_not_found");

    EXPECT_TRUE(library::delete_meeting(db, nope).ok());
    EXPECT_TRUE(library::set_exported_path(db, nope, "/x.txt").ok());
    EXPECT_TRUE(library::set_dictation_exported_path(db, nope, "/x.txt").ok());
    EXPECT_FALSE(library::load_meeting(db, nope)->has_value());
    EXPECT_TRUE(library::set_action_item_done(db, 999, true).ok());
    EXPECT_TRUE(library::set_action_item_text(db, 999, "x").ok());
    EXPECT_FALSE(library::meeting_of_action_item(db, 999)->has_value());
    EXPECT_TRUE(library::list_meetings(db)->empty());
}

TEST_F(StoreTest, EditsChangeWhatTheySay) {
    auto id = save(meeting_titled("Before"));

    // An empty title is stored as it is; it is neither refused nor replaced.
    ASSERT_TRUE(library::update_title(db, id, "").ok());
    EXPECT_EQ(load(id).meeting.title, "");

    ASSERT_TRUE(library::set_audio_path(db, id, "  /rec/a.wav \n").ok());
    EXPECT_EQ(load(id).meeting.audio_path, "/rec/a.wav");
    // A path of blanks only is cleared to null, the same as passing nullopt, so an empty path is
    // never stored by this call.
    ASSERT_TRUE(library::set_audio_path(db, id, " \t ").ok());
    EXPECT_EQ(load(id).meeting.audio_path, std::nullopt);
    ASSERT_TRUE(library::set_audio_path(db, id, "/rec/b.wav").ok());
    ASSERT_TRUE(library::set_audio_path(db, id, std::nullopt).ok());
    EXPECT_EQ(load(id).meeting.audio_path, std::nullopt);

    // Names are trimmed, a second name for the same speaker replaces the first, and they load in
    // speaker order: 0 comes before 3 although 3 was named first.
    ASSERT_TRUE(library::set_speaker_name(db, id, 3, "  Ann Lee ").ok());
    ASSERT_TRUE(library::set_speaker_name(db, id, 0, "Me").ok());
    ASSERT_TRUE(library::set_speaker_name(db, id, 0, "Me again").ok());
    EXPECT_EQ(library::rows_to_json(load(id).speaker_names).dump(),
              R"([{"speaker":0,"name":"Me again"},{"speaker":3,"name":"Ann Lee"}])");
    // A blank name removes the stored one. Doing so for speaker 7, who never had a name, succeeds
    // and creates no row.
    ASSERT_TRUE(library::set_speaker_name(db, id, 3, "   ").ok());
    ASSERT_TRUE(library::set_speaker_name(db, id, 7, "").ok());
    EXPECT_EQ(load(id).speaker_names.size(), 1u);

    // The returned id is the only handle the later edits need, as they take no meeting id.
    // Changing the text keeps the done mark set before it.
    auto item = library::add_action_item(db, id, " Call back ");
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(*library::meeting_of_action_item(db, *item), id);
    ASSERT_TRUE(library::set_action_item_done(db, *item, true).ok());
    ASSERT_TRUE(library::set_action_item_text(db, *item, "Call back today").ok());
    auto items = load(id).action_items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "Call back today");
    EXPECT_TRUE(items[0].is_done);
}

// What was never transcribed of a meeting is only ever learnt more of: a
// later, smaller or zero figure (a retry, a second reporter) keeps the
// larger one, and the listing reads what the meeting reads.
TEST_F(StoreTest, UntranscribedSecondsNeverGoDown) {
    const std::string id = save(meeting_titled("Cut short"));
    const std::string other = save(meeting_titled("Whole"));
    // Reads the figure through the listing, so it can be compared with the loaded record. The -1
    // for a missing row cannot equal a stored figure, since negative seconds are refused.
    auto listed = [&](const std::string& wanted) {
        auto rows = library::list_meetings(db);
        EXPECT_TRUE(rows.ok());
        for (const auto& row : *rows)
            if (row.id == wanted)
                return row.untranscribed_sec;
        return -1.0;
    };
    struct Step {
        double given;
        double stored;
    };
    // Each step starts from what the last one left: after 30.5, both 0 and 12 change nothing, and
    // only 95.25 raises the figure. These values are exact in binary, so comparing them for
    // equality holds.
    for (const Step step :
         {Step{0, 0}, Step{30.5, 30.5}, Step{0, 30.5}, Step{12, 30.5}, Step{95.25, 95.25}}) {
        ASSERT_TRUE(library::mark_untranscribed(db, id, step.given).ok()) << step.given;
        EXPECT_EQ(load(id).meeting.untranscribed_sec, step.stored) << step.given;
        EXPECT_EQ(listed(id), step.stored) << step.given;
    }
    EXPECT_EQ(load(id).to_json()["untranscribedSec"].dump(), "95.25");
    EXPECT_EQ(load(other).meeting.untranscribed_sec, 0.0);

    // Seconds that are no amount are refused, and change nothing.
    for (double wrong : {-1.0, std::nan(""), HUGE_VAL})
        EXPECT_FALSE(library::mark_untranscribed(db, id, wrong).ok()) << wrong;
    EXPECT_EQ(load(id).meeting.untranscribed_sec, 95.25);
}

TEST_F(StoreTest, DeletingAMeetingDeletesItsLinesItemsAndNames) {
    auto input = meeting_titled("gone");
    input.segments = {line(0, 0, "a"), line(100, 1, "b")};
    input.action_items = {{"x", false}};
    auto id = save(input);
    // A second meeting with the same content shows that the deletion stops at the given id.
    auto kept = save(input);
    // Gives the meeting a row in the speakers table as well, so that each of the three checks
    // below has something to find gone.
    ASSERT_TRUE(library::set_speaker_name(db, id, 1, "Bo").ok());

    ASSERT_TRUE(library::delete_meeting(db, id).ok());
    EXPECT_FALSE(*library::meeting_exists(db, id));
    for (const char* table : {"meeting_segments", "action_items", "meeting_speakers"}) {
        EXPECT_EQ(rows_of(table, id), 0) << table;
    }
    EXPECT_EQ(rows_of("meeting_segments", kept), 2);
}

}  // namespace
