// List and load times of a large transcript library. It builds a library of
// MEETINGS meetings with SEGMENTS transcript lines each (a few speakers per
// meeting, sentence-like text) in a temporary folder through the real store,
// then, on a fresh connection opened as the application opens its own:
//   - times the listing of every meeting (the store's list_meetings) and the
//     loading of one meeting in full (the store's load_meeting), with their
//     ratios to the listing aim of 100 ms;
//   - times, side by side in the same run, the shapes the listing query can
//     take, each checked to give exactly the rows of the straightforward one
//     (a correlated COUNT(DISTINCT) per meeting), with the ratios to it;
//   - for comparison only: the same shapes on a copy with an index on
//     meeting_segments(meeting_id, speaker), which the stored schema lacks,
//     and the listing over connection set-ups the store does not use
//     (memory-mapped reads, a scan split over several read connections).
// Every time is the median of RUNS runs after one warm-up run.
//
// usage: library_bench [MEETINGS] [SEGMENTS] [RUNS]   (defaults 10000 200 7)
#include "bench_support.h"
#include "core/library_file.h"
#include "core/sqlite.h"
#include "library/records.h"
#include "library/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kListingAimMs = 100.0;

using bench::checked;
using bench::ScratchFolder;

// ---------------------------------------------------------------------------
// The library

constexpr std::array kWords = {
    "the",    "we",      "should",   "probably", "look",     "at",      "numbers",  "before",
    "Friday", "so",      "I",        "think",    "that",     "release", "customer", "feedback",
    "was",    "mostly",  "about",    "latency",  "and",      "it",      "yeah",     "okay",
    "right",  "next",    "week",     "budget",   "review",   "design",  "meeting",  "follow",
    "up",     "with",    "team",     "can",      "you",      "send",    "me",       "notes",
    "later",  "today",   "agree",    "maybe",    "schedule", "another", "call",     "on",
    "Monday", "roadmap", "priority", "question", "answer",   "fine",    "because",  "issue",
};

std::string sentence(std::mt19937_64& rng) {
    std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
    std::uniform_int_distribution<int> length(4, 24);
    std::string text;
    for (int i = 0, n = length(rng); i < n; ++i) {
        if (i)
            text += ' ';
        text += kWords[word(rng)];
    }
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text += (rng() % 5 == 0) ? '?' : '.';
    return text;
}

// Meetings a few hours apart, oldest first as they would have been recorded;
// now and then two share a creation time, as imported ones may.
std::string created_at(int index) {
    using namespace std::chrono;
    int slot = index % 40 == 39 ? index - 1 : index;
    auto when = sys_days{year{2022} / 1 / 3} + hours{3} * slot + seconds{(slot * 7919) % 3600};
    auto day = floor<days>(when);
    year_month_day date{day};
    hh_mm_ss time{when - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03d+00:00",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()), (slot * 37) % 1000);
    return text;
}

// One meeting: 0 to 4 speakers (0 meaning no speaker on any line, as a
// transcribed file has), a few lines without a speaker, a few action items.
library::MeetingInput meeting(int index, int segments, std::mt19937_64& rng) {
    library::MeetingInput input;
    input.title = "Meeting " + std::to_string(index) + ": " + sentence(rng);
    input.created_at = created_at(index);
    input.language = "en";
    input.model_id = "base.en";
    if (index % 3 == 0)
        input.audio_path = "/home/user/Recordings/meeting-" + std::to_string(index) + ".wav";
    if (index % 2 == 0)
        input.summary = sentence(rng) + ' ' + sentence(rng);
    input.source = index % 10 == 0 ? "file" : "meeting";
    int speakers = static_cast<int>(rng() % 5);
    std::int64_t start = 0;
    std::optional<std::int64_t> speaker;
    for (int i = 0; i < segments; ++i) {
        std::int64_t length = 150 + static_cast<std::int64_t>(rng() % 600);
        if (speakers == 0 || rng() % 20 == 0)
            speaker.reset();
        else if (!speaker || rng() % 5 < 2)  // the next speaker takes the floor
            speaker = static_cast<std::int64_t>(rng() % speakers);
        input.segments.push_back({start, start + length, speaker, sentence(rng)});
        start += length + static_cast<std::int64_t>(rng() % 50);
    }
    input.duration_sec = start / 100;
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
        input.action_items.push_back({sentence(rng), rng() % 2 == 0});
    return input;
}

// Builds the library in one transaction; gives the meeting ids.
std::vector<std::string> build_library(const fs::path& database, int meetings, int segments) {
    auto db = checked(data::init::open_and_migrate(database), "open");
    std::mt19937_64 rng(20240611);
    std::vector<std::string> ids;
    {
        auto transaction = checked(sqlite::Transaction::begin(db), "begin");
        for (int i = 0; i < meetings; ++i) {
            ids.push_back(checked(library::insert_meeting_rows(db, meeting(i, segments, rng)),
                                  "insert meeting"));
            if (i % 7 == 0)
                checked(library::set_speaker_name(db, ids.back(), 0, "Alex"), "speaker name");
        }
        checked(transaction.commit(), "commit");
    }
    // Left as the application leaves it at rest: everything in the main file,
    // and on the disk: the system's write-back of the freshly built file
    // would otherwise fall on the first timings (seen: the listing at 125 ms
    // right after the build, 27 ms on the same connection a minute later).
    checked(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    if (int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return ids;
}

// ---------------------------------------------------------------------------
// Timing

template <typename Run>
double median_ms(int runs, Run run) {
    run();  // warm-up: the file in the system's cache, statements compiled once
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// ---------------------------------------------------------------------------
// The listing forms compared

using Rows = std::vector<library::MeetingRow>;
using ListForm = std::function<Rows(sqlite::Connection&)>;

constexpr const char* kRowColumns =
    "m.id, m.title, m.created_at, m.duration_sec, m.language, m.model_id, m.audio_path, "
    "m.summary, m.exported_path";

// The rows of `sql`, which gives the columns of kRowColumns, the speaker count
// and the source.
Rows rows_of(sqlite::Connection& db, const std::string& sql) {
    auto query = checked(db.prepare(sql), "prepare");
    Rows rows;
    while (checked(query.step(), "step")) {
        rows.push_back({query.column_text(0), query.column_text(1), query.column_text(2),
                        query.column_int(3), query.column_optional_text(4),
                        query.column_optional_text(5), query.column_optional_text(6),
                        query.column_optional_text(7), query.column_optional_text(8),
                        query.column_int(9), query.column_text(10)});
    }
    return rows;
}

// One statement giving the rows with their counts.
ListForm sql_form(const std::string& speaker_count, const std::string& joins = "",
                  const std::string& with = "") {
    std::string sql = with + "SELECT " + kRowColumns + ", " + speaker_count +
                      ", m.source FROM meetings m " + joins + " ORDER BY m.created_at DESC";
    return [sql](sqlite::Connection& db) { return rows_of(db, sql); };
}

Rows rows_without_counts(sqlite::Connection& db) {
    return rows_of(db, std::string("SELECT ") + kRowColumns +
                           ", 0, m.source FROM meetings m ORDER BY m.created_at DESC");
}

// Distinct speakers by meeting, tallied from (meeting_id, speaker) pairs.
class SpeakerTally {
  public:
    void add_pairs(sqlite::Statement& pairs) {
        while (checked(pairs.step(), "step"))
            add(pairs.column_text(0), pairs.column_int(1));
    }
    void add(const std::string& meeting_id, std::int64_t speaker) {
        auto& seen = speakers_[meeting_id];
        if (std::find(seen.begin(), seen.end(), speaker) == seen.end())
            seen.push_back(speaker);
    }
    void merge(const SpeakerTally& other) {
        for (const auto& [id, speakers] : other.speakers_) {
            for (auto speaker : speakers)
                add(id, speaker);
        }
    }
    void fill(Rows& rows) const {
        for (auto& row : rows) {
            auto found = speakers_.find(row.id);
            row.speaker_count = found == speakers_.end() ? 0 : std::ssize(found->second);
        }
    }

  private:
    std::unordered_map<std::string, std::vector<std::int64_t>> speakers_;
};

// The rows without counts, then the counts from one query of (meeting_id,
// speaker) pairs.
ListForm tallied_form(const std::string& pairs_sql) {
    return [pairs_sql](sqlite::Connection& db) {
        Rows rows = rows_without_counts(db);
        auto pairs = checked(db.prepare(pairs_sql), "prepare");
        SpeakerTally tally;
        tally.add_pairs(pairs);
        tally.fill(rows);
        return rows;
    };
}

// The rows without counts, then one prepared count query per meeting.
Rows per_meeting_form(sqlite::Connection& db) {
    Rows rows = rows_without_counts(db);
    auto count = checked(db.prepare("SELECT COUNT(DISTINCT speaker) FROM meeting_segments "
                                    "WHERE meeting_id = ?1 AND speaker IS NOT NULL"),
                         "prepare");
    for (auto& row : rows) {
        count.reset();
        count.bind(1, std::string_view(row.id));
        checked(count.step(), "step");
        row.speaker_count = count.column_int(0);
    }
    return rows;
}

// The rows without counts, then the lines read by `threads` read-only
// connections of their own, each over one range of line ids, and tallied.
ListForm parallel_form(const fs::path& database, int threads) {
    return [database, threads](sqlite::Connection& db) {
        Rows rows = rows_without_counts(db);
        auto last =
            checked(db.prepare("SELECT COALESCE(MAX(id), 0) FROM meeting_segments"), "prepare");
        checked(last.step(), "step");
        std::int64_t last_id = last.column_int(0);
        std::vector<SpeakerTally> tallies(static_cast<std::size_t>(threads));
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                auto reader = checked(sqlite::Connection::open_read_only(database), "open");
                auto pairs = checked(reader.prepare("SELECT meeting_id, speaker FROM "
                                                    "meeting_segments WHERE id > ?1 AND id <= ?2 "
                                                    "AND speaker IS NOT NULL"),
                                     "prepare");
                pairs.bind(1, last_id * i / threads).bind(2, last_id * (i + 1) / threads);
                tallies[static_cast<std::size_t>(i)].add_pairs(pairs);
            });
        }
        for (auto& worker : workers)
            worker.join();
        for (std::size_t i = 1; i < tallies.size(); ++i)
            tallies[0].merge(tallies[i]);
        tallies[0].fill(rows);
        return rows;
    };
}

struct Form {
    std::string name;
    ListForm list;
    bool gives_counts = true;
};

const Form kStoreForm{"the store's list_meetings", [](sqlite::Connection& db) {
                          return checked(library::list_meetings(db), "list");
                      }};

const char* const kCorrelatedCount =
    "(SELECT COUNT(DISTINCT s.speaker) FROM meeting_segments s "
    "WHERE s.meeting_id = m.id AND s.speaker IS NOT NULL)";

// The shapes of the listing query, the straightforward one first.
std::vector<Form> query_forms() {
    return {
        {"correlated COUNT(DISTINCT) subquery (straightforward)", sql_form(kCorrelatedCount)},
        {"correlated subquery over DISTINCT speakers",
         sql_form("(SELECT COUNT(*) FROM (SELECT DISTINCT s.speaker FROM meeting_segments s "
                  "WHERE s.meeting_id = m.id AND s.speaker IS NOT NULL))")},
        {"grouped COUNT(DISTINCT) joined in",
         sql_form("COALESCE(c.n, 0)",
                  "LEFT JOIN (SELECT meeting_id, COUNT(DISTINCT speaker) AS n "
                  "FROM meeting_segments WHERE speaker IS NOT NULL GROUP BY meeting_id) c "
                  "ON c.meeting_id = m.id")},
        {"grouped DISTINCT pairs joined in",
         sql_form("COALESCE(c.n, 0)",
                  "LEFT JOIN (SELECT meeting_id, COUNT(*) AS n FROM (SELECT DISTINCT "
                  "meeting_id, speaker FROM meeting_segments WHERE speaker IS NOT NULL) "
                  "GROUP BY meeting_id) c ON c.meeting_id = m.id")},
        {"count query per meeting, from C++", per_meeting_form},
        {"one scan in meeting order, tallied in C++",
         tallied_form("SELECT meeting_id, speaker FROM meeting_segments "
                      "WHERE speaker IS NOT NULL ORDER BY meeting_id")},
        {"one table scan, tallied in C++",
         tallied_form("SELECT meeting_id, speaker FROM meeting_segments "
                      "WHERE speaker IS NOT NULL")},
        {"speaker tally kept by triggers (meeting_speaker_lines)",
         sql_form("(SELECT COUNT(*) FROM meeting_speaker_lines c WHERE c.meeting_id = m.id)")},
        kStoreForm,
        {"(floor) the rows without counts: no line read", rows_without_counts, false},
    };
}

// Each meeting's speakers found by one index seek apiece (smallest speaker
// above the last found): cheap only when an index leads with (meeting_id,
// speaker).
Form seek_per_speaker_form() {
    return {"seek per speaker (recursive MIN), joined in",
            sql_form("COALESCE(c.n, 0)",
                     "LEFT JOIN (SELECT meeting_id, COUNT(speaker) AS n FROM found "
                     "GROUP BY meeting_id) c ON c.meeting_id = m.id",
                     "WITH RECURSIVE found(meeting_id, speaker) AS ("
                     "SELECT id, (SELECT MIN(speaker) FROM meeting_segments WHERE meeting_id = "
                     "meetings.id) FROM meetings UNION ALL SELECT f.meeting_id, (SELECT "
                     "MIN(speaker) FROM meeting_segments s WHERE s.meeting_id = f.meeting_id "
                     "AND s.speaker > f.speaker) FROM found f WHERE f.speaker IS NOT NULL) ")};
}

bool same_rows(const Rows& a, const Rows& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].to_json() != b[i].to_json())
            return false;
    }
    return true;
}

// Times every form on `db`, each checked against the straightforward form's
// rows; prints each median and its ratios to the straightforward form (timed in
// the same run on the same connection) and to the aim.
void compare_forms(sqlite::Connection& db, const std::vector<Form>& forms, int runs) {
    Form straightforward{"", sql_form(kCorrelatedCount)};
    Rows expected = straightforward.list(db);
    double baseline = median_ms(runs, [&] { straightforward.list(db); });
    std::printf("  %-60s %9s %10s %7s  %s\n", "form", "median ms", "/ straight", "/ aim", "rows");
    for (const auto& form : forms) {
        const char* verdict = "no counts";
        if (form.gives_counts)
            verdict = same_rows(form.list(db), expected) ? "same" : "DIFFERENT";
        double ms = median_ms(runs, [&] { form.list(db); });
        std::printf("  %-60s %9.1f %10.2f %7.2f  %s\n", form.name.c_str(), ms, ms / baseline,
                    ms / kListingAimMs, verdict);
    }
}

int parse(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

}  // namespace

int main(int argc, char** argv) try {
    int meetings = parse(argc, argv, 1, 10000);
    int segments = parse(argc, argv, 2, 200);
    int runs = parse(argc, argv, 3, 7);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, also into a pipe

    ScratchFolder folder("library-bench");
    fs::path database = folder.path() / "halvorn.db";
    auto build_start = Clock::now();
    auto ids = build_library(database, meetings, segments);
    double build_s = std::chrono::duration<double>(Clock::now() - build_start).count();
    std::printf(
        "library: %d meetings x %d segments, %.1f MB, built in %.1f s; median of %d runs\n\n",
        meetings, segments, static_cast<double>(fs::file_size(database)) / 1e6, build_s, runs);

    auto db = checked(data::init::open_and_migrate(database), "open");
    std::size_t listed = 0;
    double list_ms =
        median_ms(runs, [&] { listed = checked(library::list_meetings(db), "list").size(); });
    // A different meeting each time, as a user opens one after another.
    std::size_t next = 0, loaded = 0;
    double load_ms = median_ms(std::max(runs, 101), [&] {
        next = (next + 7919) % ids.size();
        loaded += checked(library::load_meeting(db, ids[next]), "load")->segments.size();
    });
    std::printf("%-40s %10s %10s\n", "store operation", "median ms", "/ 100 ms");
    std::printf("%-40s %10.2f %10.3f\n",
                ("list_meetings (" + std::to_string(listed) + " meetings)").c_str(), list_ms,
                list_ms / kListingAimMs);
    std::printf("%-40s %10.2f %10.3f\n",
                ("load_meeting (" + std::to_string(segments) + " segments)").c_str(), load_ms,
                load_ms / kListingAimMs);

    std::printf("\nlisting forms, schema as stored:\n");
    compare_forms(db, query_forms(), runs);

    // For comparison only, none of it the store's: an index the schema lacks...
    fs::path copy = folder.path() / "covering.db";
    checked(db.backup_to(copy), "copy");
    {
        auto covered = checked(data::init::open_and_migrate(copy), "open copy");
        checked(covered.exec("CREATE INDEX bench_segments_meeting_speaker "
                             "ON meeting_segments(meeting_id, speaker)"),
                "index");
        auto forms = query_forms();
        forms.push_back(seek_per_speaker_form());
        std::printf(
            "\nlisting forms, copy with an index on meeting_segments(meeting_id, speaker):\n");
        compare_forms(covered, forms, runs);
    }

    // ...and ways of reading the stored schema that the store's one locked
    // connection does not have: memory-mapped reads (side by side with the
    // store's own connection), several connections.
    {
        auto mapped = checked(data::init::open_and_migrate(database), "open");
        checked(mapped.exec("PRAGMA mmap_size = 1073741824"), "mmap");
        std::vector<Form> forms = {{"the store's list_meetings on its own connection",
                                    [&](sqlite::Connection& own) { return kStoreForm.list(own); }},
                                   {"the store's list_meetings, connection with mmap_size 1 GiB",
                                    [&](sqlite::Connection&) { return kStoreForm.list(mapped); }}};
        for (int threads : {2, 4, 8}) {
            forms.push_back(
                {"one table scan split over " + std::to_string(threads) + " read connections",
                 parallel_form(database, threads)});
        }
        std::printf("\nother connection set-ups, schema as stored:\n");
        compare_forms(db, forms, runs);
    }
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "library_bench: %s\n", e.what());
    return 1;
}
