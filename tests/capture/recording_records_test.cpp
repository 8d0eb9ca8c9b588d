// The registry hands a recording no page finishes to its completer once: what
// lands while the completer has it (a lost page's save or append that was
// still under way, another page lost) hands it over no second time, or two
// completions would store its lines and keep its audio twice. A recording a
// page took over is that page's to finish, and a record the completer is
// done with stays gone whatever lands after.
#include "capture/recording_records.h"
#include "core/json.h"
#include "support/env_guard.h"
#include "support/file_call_seam.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingHandover : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("HOME", tmp_.path().string());
        env_.set("XDG_CACHE_HOME", (tmp_ / "cache").string());
        env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string());
    }
    testing_support::TempDir tmp_;
    testing_support::EnvGuard env_;
};

TEST_F(RecordingHandover, ARecordTheCompleterHasIsNotHandedOverAgain) {
    struct Case {
        std::string name;
        std::vector<std::string> after_handover;
    };
    const Case cases[] = {
        {"the lost page's save lands, holding fewer lines", {"saved"}},
        {"the lost page's save and its append land", {"saved", "appended"}},
        {"another page is lost", {"lost"}},
        {"a page loads, adopts it and is lost", {"adopted", "lost"}},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::vector<std::uint64_t> handed;
        capture::RecordingRecords records(
            [&handed](std::uint64_t capture_id, capture::RecordingJournal) {
                handed.push_back(capture_id);
            });
        records.started(id, true, false, {});
        for (int line = 0; line < 3; ++line)
            records.line_delivered(id, core::Json{{"startCs", line * 100}, {"text", "Words."}});
        records.stopped(id, {}, records.generation());
        const std::string row = records.claim_row(id, 1);
        records.page_lost();
        records.live_finished(id, false, 12.5);
        ASSERT_EQ(handed, std::vector<std::uint64_t>{id});
        for (const auto& step : c.after_handover) {
            if (step == "saved")
                records.committed(id, row, 1);
            else if (step == "appended")
                records.lines_appended(row, 1);
            else if (step == "lost")
                records.page_lost();
            else if (step == "adopted")
                records.adopted(id);
        }
        EXPECT_EQ(handed, std::vector<std::uint64_t>{id});
        records.completed(id);
    }
}

// A meeting stopped by a page that is lost before the stop ends: the page
// loaded since takes it over at some point of the stop, or none does. One
// that took it over finishes it (it appends the finishing lines and attaches
// the audio); the completer doing the same beside it stores its finishing
// lines twice over and races the page's writes to the record.
TEST_F(RecordingHandover, AMeetingTheNextPageTookOverIsThatPagesToFinish) {
    struct Case {
        std::string name;
        std::vector<std::string> steps;  // after its start and the page's stop
        bool handed;
    };
    const Case cases[] = {
        {"no page loads", {"lost", "stopped", "finished"}, true},
        {"the next page takes it over before its stop ends",
         {"lost", "adopted", "stopped", "finished"},
         false},
        {"the next page takes it over once its stop ended",
         {"lost", "stopped", "adopted", "finished"},
         false},
        {"the next page takes it over and is lost too",
         {"lost", "adopted", "lost", "stopped", "finished"},
         true},
        {"the page that took it over is lost once its stop ended",
         {"lost", "adopted", "stopped", "lost", "finished"},
         true},
        {"its finish ended before a page took it over",
         {"lost", "stopped", "finished", "adopted"},
         true},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        int handed = 0;
        capture::RecordingRecords records(
            [&handed](std::uint64_t, capture::RecordingJournal) { ++handed; });
        records.started(id, true, false, {});
        records.line_delivered(id, core::Json{{"startCs", 0}, {"text", "Words."}});
        const std::uint64_t asked_in = records.generation();
        for (const auto& step : c.steps) {
            if (step == "lost")
                records.page_lost();
            else if (step == "adopted")
                records.adopted(id);
            else if (step == "stopped")
                records.stopped(id, {}, asked_in);
            else if (step == "finished")
                records.live_finished(id, true, 0.0);
        }
        EXPECT_EQ(handed, c.handed ? 1 : 0);
        records.completed(id);
    }
}

// The completer is done with a meeting while an append of its lost page
// still lands, and a line of its live transcript comes late: the record it
// removed is not written back, nor its lines file, or they would be left in
// scratch and completed again at the next start.
TEST_F(RecordingHandover, ARecordTheCompleterIsDoneWithStaysGone) {
    std::optional<capture::RecordingJournal> handed;
    capture::RecordingRecords records(
        [&handed](std::uint64_t, capture::RecordingJournal journal) { handed = journal; });
    records.started(1, true, false, {});
    records.line_delivered(1, core::Json{{"startCs", 0}, {"text", "Words."}});
    records.stopped(1, {}, records.generation());
    const std::string row = records.claim_row(1, 1);
    records.committed(1, row, 0);
    records.page_lost();
    records.live_finished(1, true, 0.0);
    ASSERT_TRUE(handed);
    ASSERT_TRUE(std::filesystem::exists(handed->file));

    ASSERT_TRUE(std::filesystem::exists(handed->lines_file()));

    // Removed by the completer, the registry not told yet; then told.
    capture::remove_journal(*handed);
    records.lines_appended(row, 1);
    records.line_delivered(1, core::Json{{"startCs", 100}, {"text", "Late."}});
    EXPECT_FALSE(std::filesystem::exists(handed->lines_file()));
    records.completed(1);
    records.line_delivered(1, core::Json{{"startCs", 200}, {"text", "Later."}});
    EXPECT_FALSE(std::filesystem::exists(handed->file));
    EXPECT_FALSE(std::filesystem::exists(handed->lines_file()));
    EXPECT_EQ(records.open_count(), 0u);
    EXPECT_EQ(capture::find_journals(), std::vector<std::filesystem::path>{});
}

// A write of the registry that took its snapshot before the record was
// handed over, flushed slowly, lands after the completer noted a step of its
// own (its copy under way): the older snapshot never replaces the newer
// record, whichever of the registry's writes it is.
TEST_F(RecordingHandover, AnOlderSnapshotNeverReplacesARecordTheCompleterNoted) {
    struct Case {
        std::string name;
        std::function<void(capture::RecordingRecords&, const std::string& row)> write;
    };
    const Case cases[] = {
        {"its transcript replaced",
         [](auto& records, const auto& row) { records.transcript_replaced(row); }},
        {"its row deleted", [](auto& records, const auto& row) { records.row_deleted(row); }},
        {"its row committed", [](auto& records, const auto& row) { records.committed(1, row, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto copy = tmp_ / "Recordings" / ".Meeting.tmp";
        capture::RecordingRecords records([&](std::uint64_t, capture::RecordingJournal journal) {
            journal.keeping = capture::KeepingStep{tmp_ / "mix.wav", std::nullopt, copy,
                                                   tmp_ / "Recordings" / "Meeting.wav", true};
            ASSERT_TRUE(capture::write_journal(journal).ok());
        });
        records.started(1, true, true, {});
        // A line its page still owes the row: the record waits for the page.
        records.line_delivered(1, core::Json{{"startCs", 0}, {"stopCs", 90}, {"text", "One."}});
        records.stopped(1, {}, records.generation());
        records.live_finished(1, false, 2.0);
        const std::string row = records.claim_row(1, 0);
        const auto file = capture::find_journals().at(0);

        // The registry's write on a thread of its own waits in its flush
        // until the completer has noted its step.
        std::promise<void> flushing;
        std::promise<void> noted;
        auto noted_then = noted.get_future().share();
        const auto writer_thread = std::make_shared<std::atomic<std::thread::id>>();
        testing_support::before_fsync([&flushing, noted_then, writer_thread](int) {
            if (std::this_thread::get_id() != writer_thread->load())
                return;
            writer_thread->store(std::thread::id());
            flushing.set_value();
            noted_then.wait();
        });
        std::thread writer([&] {
            writer_thread->store(std::this_thread::get_id());
            c.write(records, row);
        });
        ASSERT_EQ(flushing.get_future().wait_for(std::chrono::seconds(60)),
                  std::future_status::ready)
            << "the registry wrote no record";
        records.page_lost();
        noted.set_value();
        writer.join();
        testing_support::before_fsync({});

        auto journal = capture::read_journal(file);
        ASSERT_TRUE(journal.ok()) << journal.error().chain();
        ASSERT_TRUE(journal->keeping) << "the completer's step was written over";
        EXPECT_EQ(journal->keeping->temporary, copy);
        records.completed(1);
    }
}

}  // namespace

namespace {

// A line the disk cut short (full) is lost alone: the next line starts on a
// line of its own and is read back.
TEST_F(RecordingHandover, ALineCutShortLosesOnlyItself) {
    capture::RecordingJournal journal;
    journal.file = tmp_ / "record.json";
    const core::Json first{{"startCs", 0}, {"text", "One."}};
    const core::Json third{{"startCs", 200}, {"text", "Three."}};
    ASSERT_TRUE(capture::append_journal_line(journal, first).ok());
    {
        std::ofstream cut(journal.lines_file(), std::ios::app | std::ios::binary);
        cut << R"({"startCs": 100, "text": "Tw)";
    }
    ASSERT_TRUE(capture::append_journal_line(journal, third).ok());
    EXPECT_EQ(capture::read_journal_lines(journal), (std::vector<core::Json>{first, third}));
}

// A recording that fills its scratch disk still has its stop written in its
// record (the room set aside at its start is given to it), so a death after
// the stop leaves the next start the outcome, not the start; the room goes
// with the record, and is never taken for a record itself.
TEST_F(RecordingHandover, ARecordingThatFilledItsDiskHasItsStopRecorded) {
    testing_support::SmallTmpfs disk(1024 * 1024);
    ORVEL_REQUIRE_TMPFS(disk);
    env_.set("XDG_CACHE_HOME", disk.path().string());
    capture::RecordingRecords records([](std::uint64_t, capture::RecordingJournal) {});
    const auto raw = disk / "capture-meeting-raw.wav";
    records.started(1, true, false, {raw});
    const auto found = capture::find_journals();
    ASSERT_EQ(found.size(), 1u);
    testing_support::fill_up(disk.path());
    ASSERT_EQ(testing_support::free_bytes(disk.path()), 0u);

    const std::vector<std::filesystem::path> channels = {disk / "mic.wav", raw};
    EXPECT_TRUE(records.stopped(1, {{}, channels, 42}, records.generation()));
    auto journal = capture::read_journal(found.front());
    ASSERT_TRUE(journal.ok()) << journal.error().chain();
    EXPECT_TRUE(journal->stopped);
    EXPECT_EQ(journal->channels, channels);
    EXPECT_EQ(journal->duration_sec, 42);
    EXPECT_EQ(capture::find_journals(), found);

    records.completed(1);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(disk.path())) {
        const auto name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "filler")
            left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<std::filesystem::path>{});
}

// The table of a record's states: a late step of a recording that moved on
// changes nothing, and a record reaches Settled only by its stop and the
// completion of its outcome, or by being discarded.
TEST_F(RecordingHandover, ARecordMovesOnlyAsItsTableSays) {
    using capture::RecordEvent;
    using capture::RecordState;
    struct Case {
        std::string name;
        std::vector<RecordEvent> events;
        RecordState end;
    };
    const Case cases[] = {
        {"a dictation its page saved",
         {RecordEvent::Stopped, RecordEvent::TranscriptionBegan, RecordEvent::TranscriptionEnded,
          RecordEvent::Completed},
         RecordState::Settled},
        {"a meeting the application completes",
         {RecordEvent::Stopped, RecordEvent::HandedToApplication, RecordEvent::Completed},
         RecordState::Settled},
        {"handed over while it transcribes: it waits for its text",
         {RecordEvent::Stopped, RecordEvent::TranscriptionBegan, RecordEvent::HandedToApplication},
         RecordState::Transcribing},
        {"discarded while it records, then stopped",
         {RecordEvent::Discarded, RecordEvent::Stopped},
         RecordState::Settled},
        {"discarded while the application completes it",
         {RecordEvent::Stopped, RecordEvent::HandedToApplication, RecordEvent::Discarded},
         RecordState::Completing},
        {"a late stop of a settled record",
         {RecordEvent::Stopped, RecordEvent::Discarded, RecordEvent::Stopped},
         RecordState::Settled},
        {"completed before its stop", {RecordEvent::Completed}, RecordState::Recording},
        {"left transcribing by an earlier run, completed by this one",
         {RecordEvent::Stopped, RecordEvent::TranscriptionBegan, RecordEvent::EarlierRunEnded,
          RecordEvent::Completed},
         RecordState::Settled},
        {"discarded while it records, left so by an earlier run",
         {RecordEvent::Discarded, RecordEvent::EarlierRunEnded},
         RecordState::Settled},
        {"left recording by an earlier run, completed by this one",
         {RecordEvent::EarlierRunEnded, RecordEvent::Completed},
         RecordState::Settled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordState state = RecordState::Recording;
        for (auto event : c.events)
            state = capture::next_state(state, event).value_or(state);
        EXPECT_EQ(capture::state_name(state), capture::state_name(c.end));
    }
}

// Where a record stands is in the record itself after every step, as the
// state table moves it: a start after a kill completes it from there. A
// record that went reads as "".
TEST_F(RecordingHandover, ARecordOnTheDiskSaysWhereItStands) {
    struct Step {
        std::string event;
        std::string on_disk;
    };
    struct Case {
        std::string name;
        bool is_meeting;
        std::vector<Step> steps;  // after its start, which reads "recording"
    };
    const Case cases[] = {
        {"a dictation its page saved",
         false,
         {{"stopped", "page finishes"},
          {"transcribing", "transcribing"},
          {"transcribed", "page finishes"},
          {"committed", ""}}},
        {"a dictation whose page is lost while it transcribes",
         false,
         {{"stopped", "page finishes"},
          {"transcribing", "transcribing"},
          {"lost", "transcribing"},
          {"transcribed", "completing"},
          {"completed", ""}}},
        {"a dictation whose transcription failed",
         false,
         {{"stopped", "page finishes"},
          {"transcribing", "transcribing"},
          {"failed", "completing"}}},
        {"a dictation that held no speech", false, {{"stopped silent", ""}}},
        {"a dictation discarded while it records",
         false,
         {{"released", "released"}, {"stopped", ""}}},
        {"a meeting whose page is lost",
         true,
         {{"line", "recording"},
          {"stopped", "page finishes"},
          {"lost", "page finishes"},
          {"finished", "completing"},
          {"completed", ""}}},
        {"a meeting completed before the application has it stays",
         true,
         {{"line", "recording"}, {"completed", "recording"}, {"stopped", "page finishes"}}},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        std::optional<capture::RecordingJournal> handed;
        capture::RecordingRecords records(
            [&handed](std::uint64_t, capture::RecordingJournal journal) { handed = journal; });
        records.started(id, c.is_meeting, false, {});
        const std::filesystem::path file = capture::find_journals().at(0);
        auto on_disk = [&file]() -> std::string {
            if (!std::filesystem::exists(file))
                return "";
            std::ifstream in(file);
            auto record = core::Json::parse(in);
            return record.value("state", std::string("(none)"));
        };
        ASSERT_EQ(on_disk(), "recording");
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.event);
            if (step.event == "stopped")
                records.stopped(id, {}, records.generation());
            else if (step.event == "transcribing")
                records.transcribing(id);
            else if (step.event == "stopped silent")
                records.stopped(id, {.has_speech = false}, records.generation());
            else if (step.event == "failed")
                records.transcription_failed(id);
            else if (step.event == "transcribed")
                records.transcribed(id, "Words.");
            else if (step.event == "committed")
                records.committed(id, records.claim_row(id, 0), 0);
            else if (step.event == "lost")
                records.page_lost();
            else if (step.event == "released")
                records.released(id);
            else if (step.event == "line")
                records.line_delivered(id, core::Json{{"startCs", 0}, {"text", "Words."}});
            else if (step.event == "finished")
                records.live_finished(id, true, 0.0);
            else if (step.event == "completed")
                records.completed(id);
            EXPECT_EQ(on_disk(), step.on_disk);
        }
        if (std::filesystem::exists(file))
            records.completed(id);
        for (const auto& left : capture::find_journals())
            std::filesystem::remove(left);
    }
}

// A record reads where it stands from its state; one written before records
// held it (or naming a state no longer known) stands where its stop put it.
TEST_F(RecordingHandover, ARecordReadsItsState) {
    const struct {
        const char* record;
        capture::RecordState state;
    } cases[] = {
        {R"({"kind": "dictation", "stopped": false})", capture::RecordState::Recording},
        {R"({"kind": "dictation", "stopped": true})", capture::RecordState::PageFinishes},
        {R"({"kind": "meeting", "stopped": true, "state": "completing"})",
         capture::RecordState::Completing},
        {R"({"kind": "dictation", "stopped": true, "state": "transcribing"})",
         capture::RecordState::Transcribing},
        {R"({"kind": "dictation", "stopped": false, "state": "released"})",
         capture::RecordState::Released},
        {R"({"kind": "dictation", "stopped": true, "state": "elsewhere"})",
         capture::RecordState::PageFinishes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        auto journal = capture::RecordingJournal::from_json(core::Json::parse(c.record));
        ASSERT_TRUE(journal.ok());
        EXPECT_EQ(capture::state_name(journal->state), capture::state_name(c.state));
        // Written and read again, it stands where it stood.
        auto again = capture::RecordingJournal::from_json(journal->to_json());
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(capture::state_name(again->state), capture::state_name(c.state));
    }
}

}  // namespace
