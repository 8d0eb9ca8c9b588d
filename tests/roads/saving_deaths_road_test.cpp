// Whatever ends while a dictation is typed or a recording is saved — the
// app (SIGKILL, SIGTERM, the user's Quit from the tray), its engine or its
// pages' web process — on the real application: a dictation whose text is in
// its record but not yet typed or saved, a dictation whose text is
// transcribed while another program holds the library locked (the page's
// save fails and waits for its retry), and a meeting stopped while the
// library is locked. Once the lock goes (and the app is started again when it
// ended), each recording is one library row holding all of it, exported
// once, and nothing is left in the scratch folders. Each death in each of
// these is a case of its own.
#include "core/sqlite.h"
#include "recording_deaths.h"

#include <iostream>
#include <optional>

namespace {

using namespace roads;

constexpr const char* kDictationNotSaved = "couldn't save this dictation yet";
constexpr const char* kMeetingNotSaved = "couldn't save this meeting yet";

class SavingDeathsRoad : public RecordingDeathsRoad {
  protected:
    // The dictations' exported copies in the export folder's Transcripts.
    std::size_t exported_dictations() {
        const fs::path folder =
            home_.data_dir().parent_path() / "Documents" / "Orvel" / "Transcripts";
        std::size_t found = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            found += entry.path().filename().string().starts_with("Dictation ");
        return found;
    }
    // How many recordings the app took over from a lost page.
    int taken_over() { return logged({"the application completes it"}); }

    // Another connection holds the library's write lock: the app's saves wait
    // out their busy time-out and fail until release_library().
    void lock_library() {
        auto opened = sqlite::Connection::open(home_.app_data_dir() / "halvorn.db", 30000);
        ASSERT_TRUE(opened.ok()) << opened.error().display();
        lock_.emplace(std::move(opened).value());
        ASSERT_TRUE(lock_->exec("BEGIN EXCLUSIVE;").ok());
    }
    void release_library() { lock_.reset(); }

    // The toasts come and go: the page notes the ones that showed from here on.
    void watch_toasts() {
        driver_->execute(R"(
            window.__shown = new Set();
            if (!window.__watching) {
                window.__watching = true;
                const watched = ["couldn't save this dictation yet", "couldn't save this meeting yet"];
                new MutationObserver(() => {
                    const text = document.body.textContent;
                    for (const words of watched) if (text.includes(words)) window.__shown.add(words);
                }).observe(document.body, { subtree: true, childList: true, characterData: true });
            }
        )");
    }
    bool toast_shown(const std::string& words) {
        return driver_->execute("return window.__shown.has(arguments[0]);",
                                core::Json::array({words})) == true;
    }

    // `death` dealt while the library is locked; then the lock goes (once
    // the app took the recording over from its lost page), and the app is
    // started again when it was the app that ended.
    void die_then_unlock(Death death) {
        switch (death) {
            case Death::PageKilled: {
                const int taken = taken_over();
                ASSERT_NO_FATAL_FAILURE(die(death));
                // A meeting is handed over once its stop ends: beside a busy
                // loop on every core, its normalising alone takes a minute.
                EXPECT_TRUE(e2e::within(240s, [&] { return taken_over() > taken; }))
                    << app_log_tail(home_);
                release_library();
                return;
            }
            case Death::EngineKilled:
                ASSERT_NO_FATAL_FAILURE(die(death));
                release_library();
                return;
            default:
                ASSERT_NO_FATAL_FAILURE(end_app(death));
                release_library();
                ASSERT_NO_FATAL_FAILURE(start_ready());
        }
    }

    // The texts of the library's newest dictation, or of its newest
    // meeting's lines.
    std::vector<std::string> newest_texts(const std::string& sql) {
        std::vector<std::string> texts;
        auto list = core::Json::parse(query("SELECT json_group_array(text) FROM (" + sql + ");"),
                                      nullptr, false);
        if (list.is_array()) {
            for (const auto& text : list)
                texts.push_back(trimmed(text.get<std::string>()));
        }
        return texts;
    }
    std::string newest_dictation() {
        auto texts = newest_texts("SELECT text FROM dictations ORDER BY created_at DESC LIMIT 1");
        return texts.empty() ? std::string() : texts.front();
    }
    std::vector<std::string> newest_meeting_lines() {
        return newest_texts(
            "SELECT text FROM meeting_segments WHERE meeting_id = (SELECT id FROM meetings ORDER "
            "BY created_at DESC LIMIT 1) ORDER BY start_cs, id");
    }

    // Holds the dictation key while the speech plays.
    void dictate() {
        ASSERT_NO_FATAL_FAILURE(dictation_spoken());
        e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    }

    // No late save made a second row of the recording: the app, started
    // again where it ended, has settled with one.
    void expect_no_late_row(const std::string& table, int rows_before) {
        EXPECT_EQ(count(table), rows_before + 1) << "a late save made a second row";
    }

    std::optional<sqlite::Connection> lock_;
};

// A dictation dealt a death the moment its text is in its record.
class DictationTextInRecordRoad : public SavingDeathsRoad,
                                  public testing::WithParamInterface<Death> {};

TEST_P(DictationTextInRecordRoad, EndsAsOneRow) {
    const Death death = GetParam();
    SCOPED_TRACE("dictation: " + named(death) + " the moment its text is in its record");
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const int rows_before = count("dictations");
    const auto exported_before = exported_dictations();
    ASSERT_NO_FATAL_FAILURE(dictate());
    std::optional<Record> record;
    ASSERT_TRUE(e2e::within(240s, [&] {
        record = open_record();
        return record && record->has_text();
    })) << app_log_tail(home_);
    ASSERT_NO_FATAL_FAILURE(die(death));
    ASSERT_NO_FATAL_FAILURE(expect_one_row_more("dictations", rows_before));
    EXPECT_EQ(newest_dictation(), record->text());
    EXPECT_TRUE(e2e::within(60s, [&] { return exported_dictations() > exported_before; }));
    EXPECT_EQ(exported_dictations(), exported_before + 1) << "one exported copy per recording";
    ASSERT_NO_FATAL_FAILURE(drive_again_after(death));
    ASSERT_NO_FATAL_FAILURE(expect_no_late_row("dictations", rows_before));
    EXPECT_EQ(exported_dictations(), exported_before + 1) << "one exported copy per recording";
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(EachDeath, DictationTextInRecordRoad, testing::ValuesIn(kEveryDeath),
                         [](const auto& info) { return case_name(named(info.param)); });

// Each death after the page's save on a locked library failed and waits for
// its retry; the web process's also while the save still waits on the lock,
// where the save the page left behind and the application's completion of
// the recording meet.
struct LockedCell {
    Death death;
    bool after_failure;

    std::string described() const {
        return named(death) + (after_failure ? " while the save waits for its retry"
                                             : " while the save waits on the lock");
    }
};

std::vector<LockedCell> locked_cells() {
    std::vector<LockedCell> cells;
    for (Death death : kEveryDeath)
        cells.push_back({death, true});
    cells.push_back({Death::PageKilled, false});
    return cells;
}

class LockedLibraryRoad : public SavingDeathsRoad, public testing::WithParamInterface<LockedCell> {
  protected:
    // The page's save is under way (the row it makes is named in the record)
    // or failed once.
    bool save_at(const Record& record, const char* failed) {
        return GetParam().after_failure ? toast_shown(failed)
                                        : record.json.value("row", core::Json()).is_string();
    }
};

class LockedLibraryDictationRoad : public LockedLibraryRoad {};

TEST_P(LockedLibraryDictationRoad, EndsAsOneRow) {
    const LockedCell cell = GetParam();
    SCOPED_TRACE("dictation saved on a locked library: " + cell.described());
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const int rows_before = count("dictations");
    const auto kept_before = kept_recordings(home_, "Dictation").size();
    const auto exported_before = exported_dictations();
    watch_toasts();
    ASSERT_NO_FATAL_FAILURE(lock_library());
    ASSERT_NO_FATAL_FAILURE(dictate());
    std::optional<Record> record;
    ASSERT_TRUE(e2e::within(240s, [&] {
        record = open_record();
        return record && record->has_text() && save_at(*record, kDictationNotSaved);
    })) << app_log_tail(home_);
    ASSERT_NO_FATAL_FAILURE(die_then_unlock(cell.death));
    ASSERT_NO_FATAL_FAILURE(expect_one_row_more("dictations", rows_before));
    EXPECT_EQ(newest_dictation(), record->text());
    EXPECT_EQ(kept_recordings(home_, "Dictation").size(), kept_before)
        << "its text is saved: no audio is kept for it";
    EXPECT_TRUE(e2e::within(60s, [&] { return exported_dictations() > exported_before; }));
    EXPECT_EQ(exported_dictations(), exported_before + 1) << "one exported copy per recording";
    ASSERT_NO_FATAL_FAILURE(drive_again_after(cell.death));
    ASSERT_NO_FATAL_FAILURE(expect_no_late_row("dictations", rows_before));
    EXPECT_EQ(exported_dictations(), exported_before + 1) << "one exported copy per recording";
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

class LockedLibraryMeetingRoad : public LockedLibraryRoad {};

TEST_P(LockedLibraryMeetingRoad, EndsAsOneRow) {
    const LockedCell cell = GetParam();
    SCOPED_TRACE("meeting stopped on a locked library: " + cell.described());
    ASSERT_NO_FATAL_FAILURE(start_onboarded());

    const int rows_before = count("meetings");
    watch_toasts();
    ASSERT_NO_FATAL_FAILURE(meeting_with_live_lines(*driver_, pulse()));
    ASSERT_NO_FATAL_FAILURE(lock_library());
    e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
    std::optional<Record> record;
    ASSERT_TRUE(e2e::within(240s, [&] {
        record = open_record();
        return record && record->live_finished() && save_at(*record, kMeetingNotSaved);
    })) << app_log_tail(home_);
    const auto lines = record->lines();
    ASSERT_FALSE(lines.empty());
    ASSERT_NO_FATAL_FAILURE(die_then_unlock(cell.death));
    ASSERT_NO_FATAL_FAILURE(expect_one_row_more("meetings", rows_before));
    EXPECT_EQ(newest_meeting_lines(), lines) << "the meeting's lines as its record held them";
    ASSERT_NO_FATAL_FAILURE(drive_again_after(cell.death));
    ASSERT_NO_FATAL_FAILURE(expect_no_late_row("meetings", rows_before));
    EXPECT_EQ(count("dictations"), 0);
    ASSERT_NO_FATAL_FAILURE(kill_app(app_, SIGTERM));
}

auto locked_case_name = [](const auto& info) { return case_name(info.param.described()); };
INSTANTIATE_TEST_SUITE_P(EachDeath, LockedLibraryDictationRoad, testing::ValuesIn(locked_cells()),
                         locked_case_name);
INSTANTIATE_TEST_SUITE_P(EachDeath, LockedLibraryMeetingRoad, testing::ValuesIn(locked_cells()),
                         locked_case_name);

}  // namespace
