// The meeting list counts every meeting's speakers in one pass over all lines.
// These tests hold it to the plain form of the listing, one statement with a
// COUNT(DISTINCT) per meeting: same rows, same order, same counts.
#include "library/store.h"

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>

namespace {

using library_testing::library_error_text;
using library_testing::line;
using library_testing::meeting_titled;

using Speakers = std::vector<std::optional<std::int64_t>>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class ListingTest : public library_testing::LibraryTest {
  protected:
    std::string save(std::string title, std::string created_at, const Speakers& speakers = {}) {
        auto meeting = meeting_titled(std::move(title));
        meeting.created_at = std::move(created_at);
        meeting.segments = lines(speakers);
        auto id = library::insert_meeting(db, meeting);
        EXPECT_TRUE(id.ok()) << library_error_text(id);
        return id.ok() ? *id : std::string();
    }

    // Lines after every line stored so far, as a meeting's finishing lines
    // are.
    void append(const std::string& id, const Speakers& speakers) {
        appended_from_ += 100'000;
        auto appended = library::append_segments(db, id, lines(speakers, appended_from_));
        EXPECT_TRUE(appended.ok()) << library_error_text(appended);
    }

    static std::vector<library::SegmentInput> lines(const Speakers& speakers,
                                                    std::int64_t first_start = 0) {
        std::vector<library::SegmentInput> out;
        for (const auto& speaker : speakers)
            out.push_back(
                line(first_start + static_cast<std::int64_t>(out.size()) * 100, speaker, "words"));
        return out;
    }

    core::Json listing() {
        auto rows = library::list_meetings(db);
        EXPECT_TRUE(rows.ok()) << library_error_text(rows);
        return rows.ok() ? library::rows_to_json(*rows) : core::Json();
    }

    // The listing as one statement that counts each meeting's speakers apart.
    core::Json plain_listing() {
        auto query = *db.prepare(
            "SELECT m.id, m.title, m.created_at, m.duration_sec, m.language, m.model_id, "
            "m.audio_path, m.summary, m.exported_path, (SELECT COUNT(DISTINCT s.speaker) "
            "FROM meeting_segments s WHERE s.meeting_id = m.id AND s.speaker IS NOT NULL), "
            "m.source, m.untranscribed_sec, m.polished, m.polish_asked FROM meetings m "
            "ORDER BY m.created_at DESC");
        std::vector<library::MeetingRow> rows;
        while (*query.step()) {
            rows.push_back({query.column_text(0), query.column_text(1), query.column_text(2),
                            query.column_int(3), query.column_optional_text(4),
                            query.column_optional_text(5), query.column_optional_text(6),
                            query.column_optional_text(7), query.column_optional_text(8),
                            query.column_int(9), query.column_text(10), query.column_double(11),
                            query.column_int(12) != 0, query.column_int(13) != 0});
        }
        return library::rows_to_json(rows);
    }

    // The listing, row by row, against the plain listing; gives the listing.
    core::Json expect_listed_as_plainly() {
        core::Json listed = listing();
        core::Json plain = plain_listing();
        EXPECT_EQ(listed.size(), plain.size());
        for (std::size_t i = 0; i < std::min(listed.size(), plain.size()); ++i)
            EXPECT_EQ(listed[i].dump(), plain[i].dump()) << "row " << i;
        return listed;
    }

  private:
    std::int64_t appended_from_ = 0;
};

TEST_F(ListingTest, EmptyLibraryListsNothing) {
    EXPECT_EQ(listing(), core::Json::array());
}

TEST_F(ListingTest, CountsDistinctSpeakersAsThePlainListingDoes) {
    struct Case {
        const char* title;
        const char* created_at;
        Speakers speakers;
        std::int64_t count;
    };
    // Saved out of time order, three of them at the same time.
    const Case cases[] = {
        {"no lines", "2024-03-04T10:00:00+00:00", {}, 0},
        {"no speaker on any line", "2024-03-01T10:00:00+00:00", {{}, {}, {}}, 0},
        {"one speaker", "2024-03-06T10:00:00+00:00", {0, 0, 0}, 1},
        {"two and a line without", "2024-03-02T10:00:00+00:00", {0, 0, 1, {}}, 2},
        {"speakers coming back", "2024-03-05T10:00:00+00:00", {2, 5, 2, 7, 5, {}, 2}, 3},
        {"extreme numbers", "2024-03-03T10:00:00+00:00", {kMin, -1, 0, kMax, kMax, kMin}, 4},
        {"same time a", "2024-03-07T09:00:00+00:00", {1}, 1},
        {"same time b", "2024-03-07T09:00:00+00:00", {1, 2}, 2},
        {"same time c", "2024-03-07T09:00:00+00:00", {}, 0},
    };
    for (const auto& c : cases)
        save(c.title, c.created_at, c.speakers);

    // Lines of two meetings stored alternately, the same speaker on both sides.
    std::string x = save("alternating x", "2024-02-01T10:00:00+00:00");
    std::string y = save("alternating y", "2024-02-02T10:00:00+00:00");
    for (const auto& [id, speakers] : std::vector<std::pair<std::string, Speakers>>{
             {x, {1}}, {y, {1}}, {x, {1, 2}}, {y, {3}}, {x, {1}}, {y, {1, {}}}}) {
        append(id, speakers);
    }
    // A transcript replaced (new lines at the end of the table), a meeting
    // deleted with its lines.
    std::string replaced = save("replaced", "2024-01-01T10:00:00+00:00", {0, 1, 2});
    ASSERT_TRUE(library::replace_segments(db, replaced, lines({4, 4})).ok());
    std::string deleted = save("deleted", "2024-01-02T10:00:00+00:00", {8, 9});
    ASSERT_TRUE(library::delete_meeting(db, deleted).ok());

    auto listed = expect_listed_as_plainly();

    std::map<std::string, std::int64_t> counts;
    for (const auto& row : listed)
        counts[row["title"].get<std::string>()] = row["speakerCount"].get<std::int64_t>();
    std::map<std::string, std::int64_t> expected = {
        {"alternating x", 2}, {"alternating y", 2}, {"replaced", 1}};
    for (const auto& c : cases)
        expected[c.title] = c.count;
    EXPECT_EQ(counts, expected);
}

TEST_F(ListingTest, ManyMeetingsAtFewTimesWithMixedLinesListAsThePlainListingDoes) {
    ASSERT_TRUE(db.exec("PRAGMA synchronous = OFF").ok());  // many small commits
    std::mt19937 rng(7);
    const char* times[] = {"2024-05-01T08:00:00+00:00", "2024-05-02T08:00:00+00:00",
                           "2024-05-03T08:00:00+00:00"};
    std::vector<std::string> ids;
    for (int i = 0; i < 150; ++i)
        ids.push_back(save("m" + std::to_string(i), times[rng() % 3]));
    // Batches of lines land on meetings in random order, so each meeting's
    // lines are spread over the table.
    for (int batch = 0; batch < 600; ++batch) {
        Speakers speakers;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
            int pick = static_cast<int>(rng() % 6);
            speakers.push_back(pick == 5 ? std::optional<std::int64_t>() : pick);
        }
        append(ids[rng() % ids.size()], speakers);
    }

    expect_listed_as_plainly();
}

}  // namespace
