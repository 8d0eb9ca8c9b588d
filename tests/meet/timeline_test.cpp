// The speaker timeline: where reports land in meeting time (pauses left out,
// nothing before the start, nothing after the close), who wins a stretch and
// how the polish pass names system-channel lines from it.
#include "meet/meet_timeline.h"
#include "meet/polish_pass.h"

#include <gtest/gtest.h>

namespace {

using meet::SpeakerTimeline;
using Named = std::optional<std::pair<std::int32_t, std::string>>;

// Milliseconds. It is far from zero, so a stamp that skipped the subtraction of the start would
// show up as a huge time in the expected lists.
constexpr std::int64_t kStart = 1'700'000'000'000;

// Recording times in stored order, with no sorting, so a test can also see the order in which
// entries are kept.
std::vector<std::int64_t> times(const SpeakerTimeline& timeline) {
    std::vector<std::int64_t> out;
    for (const auto& entry : timeline.entries())
        out.push_back(entry.at_cs);
    return out;
}

TEST(SpeakerTimeline, ReportsLandOnRecordingTime) {
    SpeakerTimeline timeline(kStart);
    timeline.push("Ana", kStart - 5'000);  // before the start: 0
    timeline.push("Ben", kStart + 1'239);  // 123.9 cs truncates to 123
    timeline.pause(kStart + 2'000);
    timeline.push("Cai", kStart + 3'000);   // during the pause: at the pause start
    timeline.push("Dee", kStart + 1'500);   // stamped before the pause: its own time
    // If this moved the pause start to 2,500 ms, only 9.5 s would be left out and Eve would land
    // on 350 instead of 300.
    timeline.pause(kStart + 2'500);         // a second pause keeps the first start
    timeline.resume(kStart + 12'000);       // 10 s paused
    timeline.push("Eve", kStart + 13'000);  // 3 s of recording
    timeline.push("Far", INT64_MIN);        // nonsense stamps stay in range
    timeline.push("Gus", INT64_MAX);
    // Dee's 150 follows Cai's 200 because entries stay in the order they were pushed. Subtracting
    // the start from INT64_MIN would overflow, so that stamp has to be held at 0. The largest
    // stamp still loses both the start and the 10,000 ms pause before the division to
    // centiseconds.
    EXPECT_EQ(times(timeline), (std::vector<std::int64_t>{0, 123, 200, 150, 300, 0,
                                                          (INT64_MAX - kStart - 10'000) / 10}));
}

TEST(SpeakerTimeline, NamesAreTrimmedAndCutByCharacters) {
    SpeakerTimeline timeline(kStart);
    // The leading no-break space is two bytes in UTF-8, so trimming ASCII blanks alone would leave
    // it in the name.
    timeline.push("\u00a0 Zoë \t", kStart);
    std::string long_name;
    // 120 letters make 240 bytes. A limit of 100 counted in bytes would keep only 50 of them.
    for (int i = 0; i < 120; ++i)
        long_name += "é";
    timeline.push(long_name, kStart);
    // A name that trims to nothing is still stored, because a blank report has to end the stretch
    // of the speaker before it.
    timeline.push(" \u2003 ", kStart);
    ASSERT_EQ(timeline.entries().size(), 3u);
    EXPECT_EQ(timeline.entries()[0].name, "Zoë");
    EXPECT_EQ(timeline.entries()[1].name, long_name.substr(0, 200));  // 100 two-byte letters
    EXPECT_EQ(timeline.entries()[2].name, "");
}

TEST(SpeakerTimeline, ClosedOrFullTimelinesTakeNothingButStillAnswer) {
    SpeakerTimeline timeline(kStart);
    for (std::size_t i = 0; i < meet::kTimelineCapacity + 1; ++i)
        timeline.push("Ana", kStart);
    EXPECT_EQ(timeline.entries().size(), meet::kTimelineCapacity);
    // A full timeline still takes a title. The result tells whether the title changed, so
    // repeating the same one gives false.
    EXPECT_TRUE(timeline.set_title("Weekly"));
    EXPECT_FALSE(timeline.set_title("Weekly"));
    timeline.close();
    EXPECT_FALSE(timeline.set_title("Other"));
    EXPECT_EQ(timeline.title(), "Weekly");
    // Closing stops writes, not queries: a speaker can still win and receive an id afterwards.
    EXPECT_EQ(timeline.dominant_speaker(0, 100), (Named{{2, "Ana"}}));
}

// Reports as (name, centiseconds) from a start of 0 ms.
SpeakerTimeline timeline_of(std::vector<std::pair<std::string, std::int64_t>> reports) {
    // With a start of 0 and no pauses, multiplying by 10 here is undone by the timeline, so
    // entries hold exactly the centiseconds given.
    SpeakerTimeline timeline(0);
    for (const auto& [name, at_cs] : reports)
        timeline.push(name, at_cs * 10);
    return timeline;
}

TEST(SpeakerTimeline, TheLongestSpeakerOfAStretchWins) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::int64_t>> reports;
        std::int64_t from, to;
        Named expected;
    };
    // Each report lasts until the next one in time, and a speaker's pieces are added up. In the
    // longest total case Ana has 0-10 and 30-60, 40 in all, against Ben's 10-30 and 60-70, 30 in
    // all.
    const Case cases[] = {
        {"no reports", {}, 0, 100, std::nullopt},
        {"an empty stretch", {{"Ana", 0}}, 50, 50, std::nullopt},
        {"a reversed stretch", {{"Ana", 0}}, 60, 50, std::nullopt},
        {"before the first report nobody", {{"Ana", 500}}, 0, 400, std::nullopt},
        {"the last report lasts to the end",
         {{"Ana", 0}, {"Ben", 10}},
         9'000,
         9'100,
         Named{{2, "Ben"}}},
        {"longest total wins",
         {{"Ana", 0}, {"Ben", 10}, {"Ana", 30}, {"Ben", 60}},
         0,
         70,
         Named{{2, "Ana"}}},
        {"a blank name ends a stretch and credits nobody",
         {{"Ana", 0}, {" ", 10}},
         0,
         100,
         Named{{2, "Ana"}}},
        {"only blank", {{"  ", 0}}, 0, 100, std::nullopt},
        {"same time: the later report takes it",
         {{"Ana", 10}, {"Ben", 10}},
         0,
         100,
         Named{{2, "Ben"}}},
        {"out of order: sorted for the query", {{"Ben", 50}, {"Ana", 0}}, 0, 60, Named{{2, "Ana"}}},
        {"a tie goes to the earlier in time", {{"Ben", 0}, {"Ana", 10}}, 0, 20, Named{{2, "Ben"}}},
        {"letter case makes two people",
         {{"ana", 0}, {"Ana", 10}, {"ana", 15}},
         0,
         40,
         Named{{2, "ana"}}},
    };
    for (const auto& c : cases) {
        // Ids are handed out as speakers win, so each case needs its own timeline for its winner
        // to be 2.
        auto timeline = timeline_of(c.reports);
        EXPECT_EQ(timeline.dominant_speaker(c.from, c.to), c.expected) << c.what;
    }
}

TEST(SpeakerTimeline, SpeakerIdsFollowTheOrderPeopleFirstWin) {
    auto timeline = timeline_of({{"Ana", 0}, {"Ben", 100}, {"Cai", 200}});
    // The first query decides the numbering: Cai reported last but wins first and gets 2. Swapping
    // these queries would swap the ids.
    EXPECT_EQ(timeline.dominant_speaker(200, 300), (Named{{2, "Cai"}}));
    EXPECT_EQ(timeline.dominant_speaker(0, 100), (Named{{3, "Ana"}}));
    EXPECT_EQ(timeline.dominant_speaker(250, 260), (Named{{2, "Cai"}}));
    // Names are listed in id order, starting from id 2. Ben reported but won no query, so he has
    // neither an id nor a place here.
    EXPECT_EQ(timeline.names(), (std::vector<std::string>{"Cai", "Ana"}));
}

TEST(SpeakerTimeline, SystemLinesTakeTheirSpeakerAndOthersKeepTheirs) {
    auto timeline = timeline_of({{"Ana", 0}, {"Ben", 500}});
    auto line = [](std::int64_t start, std::int64_t stop, std::optional<std::int32_t> speaker,
                   std::optional<std::string> name = std::nullopt) {
        engine::TranscriptSegment segment;
        segment.start_cs = start;
        segment.stop_cs = stop;
        segment.text = "words";
        segment.speaker = speaker;
        segment.speaker_name = std::move(name);
        return segment;
    };
    // Only speaker 1 is looked up in the timeline, and a name already on such a line is replaced.
    // Speaker 0 and a line without a speaker stay as they are, even though Ana holds the same
    // stretch.
    std::vector<engine::TranscriptSegment> lines{line(0, 400, 0), line(0, 400, 1, "Participants"),
                                                 line(600, 900, 1), line(0, 400, std::nullopt)};
    // Lines are named in order, so Ana gets 2 and Ben 3. The skipped first line uses up no id.
    meet::name_system_lines(timeline, lines);
    EXPECT_EQ(lines[0].speaker, 0);
    EXPECT_EQ(lines[0].speaker_name, std::nullopt);
    EXPECT_EQ(lines[1].speaker, 2);
    EXPECT_EQ(lines[1].speaker_name, "Ana");
    EXPECT_EQ(lines[2].speaker, 3);
    EXPECT_EQ(lines[2].speaker_name, "Ben");
    EXPECT_EQ(lines[3].speaker, std::nullopt);

    // The line ends at 400, before Ana's report at 1,000, so nobody wins it and it keeps speaker 1
    // without a name.
    auto silent = timeline_of({{"Ana", 1'000}});
    std::vector<engine::TranscriptSegment> early{line(0, 400, 1)};
    meet::name_system_lines(silent, early);
    EXPECT_EQ(early[0].speaker, 1);
    EXPECT_EQ(early[0].speaker_name, std::nullopt);
}

}  // namespace
