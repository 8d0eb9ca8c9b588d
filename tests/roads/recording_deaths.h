// The deaths roads' fixture: the app started on its own display, sound
// server and tray, what it has stored and left in scratch, and the deaths it
// is dealt (the app started again when it was the app that ended).
#pragma once

#include "e2e/process_tree.h"
#include "e2e/tray_host.h"
#include "road.h"
#include "support/child_process.h"
#include "support/small_tmpfs.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace roads {

// Sends SIGKILL to a process the moment a file whose name `matches` is
// made in `folder` or moved into it.
class KillOnCreate {
  public:
    KillOnCreate(const fs::path& folder, std::function<bool(const std::string&)> matches)
        : matches_(std::move(matches)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch_ = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
        if (watch_ >= 0)
            thread_ = std::thread([this] { watch(); });
    }
    ~KillOnCreate() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    KillOnCreate(const KillOnCreate&) = delete;
    KillOnCreate& operator=(const KillOnCreate&) = delete;

    bool watching() const { return watch_ >= 0; }
    // The process to kill; a file made before it is known kills it at once.
    void aim_at(pid_t pid) {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        if (!made_.empty())
            ::kill(pid_, SIGKILL);
    }
    // The file whose making killed it; empty before.
    std::string made() const {
        std::lock_guard lock(mutex_);
        return made_;
    }

  private:
    void watch() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? event->name : "";
                std::lock_guard lock(mutex_);
                if (!made_.empty() || !matches_(name))
                    continue;
                made_ = name;
                if (pid_ > 0)
                    ::kill(pid_, SIGKILL);
            }
        }
    }

    std::function<bool(const std::string&)> matches_;
    int fd_ = -1;
    int watch_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    std::string made_;
    std::thread thread_;
};

// What ends: the app (SIGKILL, SIGTERM, or the user's Quit from the tray,
// answering "Quit anyway" when asked), its engine, or its pages' web process.
enum class Death { AppKilled, AppTerminated, AppQuit, EngineKilled, PageKilled };
constexpr Death kEveryDeath[] = {Death::AppKilled, Death::AppTerminated, Death::AppQuit,
                                 Death::EngineKilled, Death::PageKilled};

inline std::string named(Death death) {
    switch (death) {
        case Death::AppKilled:
            return "app killed";
        case Death::AppTerminated:
            return "app terminated";
        case Death::AppQuit:
            return "app quit from the tray";
        case Death::EngineKilled:
            return "engine killed";
        case Death::PageKilled:
            return "web process killed";
    }
    return "";
}

// A description of a table's cell as the name of its test case: its words
// run together, each capitalised ("app killed while it records" is
// AppKilledWhileItRecords), whatever is not a letter or digit left out (an
// apostrophe ends no word).
inline std::string case_name(const std::string& description) {
    std::string name;
    bool word_start = true;
    for (unsigned char c : description) {
        if (c == '\'')
            continue;
        if (!std::isalnum(c)) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        word_start = false;
    }
    return name;
}

// A recording's record in scratch as it stood when read.
struct Record {
    fs::path file;
    core::Json json;

    bool has_text() const { return json.contains("text") && json["text"].is_string(); }
    std::string text() const { return trimmed(json["text"].get<std::string>()); }
    bool stopped() const { return json.value("stopped", false); }
    bool live_finished() const { return json.value("liveFinished", false); }
    // The texts of the meeting's live lines, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> texts;
        std::ifstream in(file.string() + ".lines");
        for (std::string text; std::getline(in, text);) {
            auto line = core::Json::parse(text, nullptr, false);
            if (line.is_object() && !line.value("provisional", false))
                texts.push_back(trimmed(line.value("text", "")));
        }
        return texts;
    }
};

inline pid_t descendant_named(pid_t app, const std::string& prefix) {
    for (pid_t child : e2e::descendants(app)) {
        // The command name is cut to 15 characters.
        if (e2e::command_name(child).starts_with(prefix))
            return child;
    }
    return -1;
}

class RecordingDeathsRoad : public AppRoad {
  protected:
    std::string query(const std::string& sql) {
        return testing_support::run_child(
                   {"/usr/bin/sqlite3", (home_.app_data_dir() / "halvorn.db").string(), sql}, "")
            .out;
    }
    int count(const std::string& table) {
        auto out = query("SELECT count(*) FROM " + table + ";");
        return out.empty() ? -1 : std::stoi(out);
    }
    // The folder where kept recordings are named (Documents/Orvel/Recordings),
    // made before the app makes it so that it can be watched.
    fs::path recordings_folder() {
        const fs::path recordings =
            home_.data_dir().parent_path() / "Documents" / "Orvel" / "Recordings";
        fs::create_directories(recordings);
        return recordings;
    }
    // Records of recordings still owed something, in the scratch folders.
    std::vector<fs::path> records_left() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(home_.cache_dir(), ec)) {
            if (entry.path().filename().string().starts_with("record-"))
                found.push_back(entry.path());
        }
        return found;
    }
    // The cache folder, and the app's scratch folders in it, on `disk`: a
    // file system of its own (before the app starts).
    void scratch_on(const testing_support::SmallTmpfs& disk) {
        fs::remove_all(home_.cache_dir());
        fs::create_directory_symlink(disk.path(), home_.cache_dir());
    }
    // The scratch disk `disk` left with no room at all. The app may free a
    // scratch file meanwhile (a live chunk once transcribed): the filler is
    // topped up until the disk reads full, for at most a second.
    void fill_scratch(const testing_support::SmallTmpfs& disk) {
        for (int round = 0; round < 50; ++round) {
            testing_support::fill_up(disk.path());
            if (testing_support::free_bytes(disk.path()) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the scratch disk is not full";
    }
    // How many of the app's log lines hold all of `words`.
    int logged(std::initializer_list<std::string_view> words) {
        std::istringstream log(home_.app_logs());
        int found = 0;
        for (std::string line; std::getline(log, line);) {
            found += std::all_of(words.begin(), words.end(), [&](std::string_view word) {
                return line.find(word) != std::string::npos;
            });
        }
        return found;
    }
    // The app's log lines of its recordings and their saves, the last 150
    // (the recorders' running counts left out).
    std::string recordings_logged() {
        return app_log_tail(home_, 150, [](const std::string& line) {
            for (std::string_view noise : {"kesto stderr", "audio callback"}) {
                if (line.find(noise) != std::string::npos)
                    return false;
            }
            for (std::string_view word : {"meeting", "dictation", "capture", "record", "page"}) {
                if (line.find(word) != std::string::npos)
                    return true;
            }
            return false;
        });
    }
    int captures_started() { return logged({" started with ", " source(s)"}); }
    // The one open record in scratch; none while there is none.
    std::optional<Record> open_record() {
        for (const auto& file : records_left()) {
            if (file.extension() != ".json")
                continue;
            auto json = core::Json::parse(testing_support::read_file(file), nullptr, false);
            if (json.is_object())
                return Record{file, std::move(json)};
        }
        return std::nullopt;
    }
    void start_ready() {
        start_app();
        ASSERT_TRUE(driver_->wait_for_text("Ready", 120s)) << driver_->page_text();
        app_ = driver_->app_pid();
        ASSERT_TRUE(tray_.wait_item()) << app_log_tail(home_);
    }
    // The first start: documents in the home, no audio kept unless a
    // recording is interrupted (every meeting's with `keep_audio`), the user
    // onboarded and the model ready.
    void start_onboarded(bool keep_audio = false) {
        documents_in_home(home_);
        testing_support::write_file(
            home_.app_data_dir() / "settings.json",
            std::string(R"({"storage": {"keepAudio": )") + (keep_audio ? "true" : "false") + "}}");
        start_app();
        ASSERT_NO_FATAL_FAILURE(e2e::onboard(*driver_));
        ASSERT_TRUE(driver_->wait_for_text("Ready"));
        app_ = driver_->app_pid();
        ASSERT_TRUE(tray_.wait_item()) << app_log_tail(home_);
    }
    // A dictation started with its shortcut and spoken into; the key is
    // still held.
    void dictation_spoken() {
        const int started = captures_started();
        e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
        ASSERT_TRUE(e2e::within(60s, [&] { return captures_started() > started; }))
            << app_log_tail(home_);
        pulse().play(testing_support::test_data_dir() / "jfk.wav");
    }
    // The dictations the library holds and those kept in Recordings: what
    // the next dictation's end is counted from.
    struct DictationsSeen {
        int rows;
        std::size_t kept;
    };
    DictationsSeen dictations_seen() {
        return {count("dictations"), kept_recordings(home_, "Dictation").size()};
    }
    // The dictation ends as one row or one kept recording, nothing of it is
    // left in scratch, and a kept one is told in the page (when `page` says
    // the driver still has one).
    void expect_dictation_ended_once(const DictationsSeen& before, bool page = true) {
        auto kept = [&] {
            return static_cast<int>(kept_recordings(home_, "Dictation").size() - before.kept);
        };
        auto ended = [&] { return count("dictations") - before.rows + kept(); };
        ASSERT_TRUE(e2e::within(240s, [&] { return ended() >= 1; })) << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(60s, [&] { return records_left().empty(); }))
            << records_left().front();
        EXPECT_EQ(ended(), 1) << "one row or one kept recording, not both\n" << app_log_tail(home_);
        if (page && kept() > 0) {
            EXPECT_TRUE(driver_->wait_for_text("A dictation was interrupted", 120s))
                << driver_->page_text();
        }
    }
    // The running meeting's live lines so far, as the page was given them.
    std::vector<std::string> live_lines_shown() {
        std::vector<std::string> lines;
        auto current = e2e::invoke(*driver_, "capture_current", core::Json::object());
        if (current.is_object() && current["live"].is_object()) {
            for (const auto& line : current["live"]["segments"])
                lines.push_back(line["text"].get<std::string>());
        }
        return lines;
    }
    // `table` gains one row, and no more, over `rows_before`; nothing of the
    // recording is left in scratch once its live transcript has finished
    // (which, on a machine busy on every core, takes minutes).
    void expect_one_row_more(const std::string& table, int rows_before) {
        ASSERT_TRUE(e2e::within(240s, [&] { return count(table) > rows_before; }))
            << app_log_tail(home_);
        EXPECT_TRUE(e2e::within(600s, [&] { return records_left().empty(); }))
            << records_left().front() << "\n"
            << app_log_tail(home_);
        EXPECT_EQ(count(table), rows_before + 1)
            << "one row per recording; what the app logged of its recordings:\n"
            << recordings_logged();
    }
    // The meeting ends as one row holding its lines, those `shown` before
    // the death among them, and the rest of it kept as audio when its live
    // transcript did not reach its end; nothing of it is left in scratch, and
    // audio kept of it is told in the page (when `page` says the driver
    // still has one).
    void expect_meeting_saved_once(int rows_before, std::size_t kept_before,
                                   const std::vector<std::string>& shown, bool page = true) {
        ASSERT_NO_FATAL_FAILURE(expect_one_row_more("meetings", rows_before));
        EXPECT_FALSE(shown.empty()) << "no live line was shown before the death";
        std::string saved;
        const std::string* missing = nullptr;
        EXPECT_TRUE(e2e::within(
            60s,
            [&] {
                saved =
                    letters(query("SELECT text FROM meeting_segments WHERE meeting_id = (SELECT id "
                                  "FROM meetings ORDER BY created_at DESC LIMIT 1) ORDER BY id;"));
                missing = nullptr;
                for (const auto& line : shown) {
                    if (saved.find(letters(line)) == std::string::npos)
                        missing = &line;
                }
                return !saved.empty() && !missing;
            }))
            << "the saved meeting lacks the line \"" << (missing ? *missing : "")
            << "\": " << saved;
        EXPECT_NE(query("SELECT duration_sec FROM meetings ORDER BY created_at DESC LIMIT 1;"),
                  "0\n")
            << "the saved meeting has lost its length";
        // Nothing of it is lost: its live transcript reached its end, or its
        // audio is kept.
        const bool kept = kept_recordings(home_, "Meeting").size() > kept_before;
        EXPECT_TRUE(kept || newest_meeting_untranscribed() == "0.0\n")
            << "part of the meeting is neither transcribed nor kept: "
            << newest_meeting_untranscribed();
        if (page && kept) {
            EXPECT_TRUE(driver_->wait_for_text("A meeting was interrupted", 120s))
                << driver_->page_text();
        }
    }
    // The seconds at the end of the newest meeting that were not transcribed.
    std::string newest_meeting_untranscribed() {
        return query("SELECT untranscribed_sec FROM meetings ORDER BY created_at DESC LIMIT 1;");
    }
    // Whether the quit question shows; false once the app is gone.
    bool asked() {
        try {
            return driver_->execute(
                       "return document.querySelector(\"[role='alertdialog']\") !== null;") == true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The tray's Quit as the user chooses it: when asked first, the user
    // quits anyway (what the app asked shows in the test's output). The app
    // and every process it started end. A held engine goes on as the user
    // quits, or, with `engine_held`, only once the app has ended (what it was
    // given is never answered).
    void quit_from_tray(bool engine_held = false) {
        std::vector<pid_t> started = e2e::descendants(app_);
        started.push_back(app_);
        ASSERT_NO_FATAL_FAILURE(tray_.click("Quit ORVEL"));
        if (!engine_held)
            resume_engine();
        ASSERT_TRUE(e2e::within(60s, [&] { return !e2e::alive(app_) || asked(); }))
            << "neither asked nor quit\n"
            << app_log_tail(home_);
        if (e2e::alive(app_)) {
            try {
                std::cout << "the quit asked \"" << driver_->text_of("[role='alertdialog'] h2")
                          << "\"" << std::endl;
                // "Quit anyway"; "Quit" when the work was saved meanwhile.
                driver_->click_within("[role='alertdialog']", "Quit");
            } catch (const std::exception&) {
                // The app may end before the driver answers the click.
            }
        } else {
            std::cout << "the app quit without asking" << std::endl;
        }
        if (engine_held) {
            EXPECT_TRUE(e2e::within(60s, [&] { return !e2e::alive(app_); }))
                << "the app did not end\n"
                << app_log_tail(home_);
            // The held engine, left behind, sees its parent gone and ends.
            resume_engine();
        }
        EXPECT_EQ(e2e::still_alive_after(started, 60s), std::vector<pid_t>{})
            << "still running after the quit\n"
            << app_log_tail(home_);
    }

    // The engine held still (SIGSTOP) as a busy engine would be: what it
    // was given waits until resume_engine() or its death.
    void pause_engine() {
        paused_engine_ = descendant_named(app_, "kesto");
        ASSERT_GT(paused_engine_, 0) << "no engine to pause";
        ASSERT_EQ(::kill(paused_engine_, SIGSTOP), 0);
    }
    void resume_engine() {
        if (paused_engine_ > 0 && e2e::alive(paused_engine_))
            ::kill(paused_engine_, SIGCONT);
        paused_engine_ = -1;
    }

    // A meeting stopped with its shortcut while its engine is held still:
    // its stop ends and its live transcript still finishes.
    void stopped_and_finishing() {
        ASSERT_NO_FATAL_FAILURE(pause_engine());
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        std::optional<Record> record;
        ASSERT_TRUE(e2e::within(120s, [&] {
            record = open_record();
            return record && record->stopped();
        })) << app_log_tail(home_);
        ASSERT_FALSE(record->live_finished()) << "the live transcript finished on a held engine";
    }

    // The death, and the app started again when it was the app that ended.
    void die(Death death) {
        switch (death) {
            case Death::AppKilled:
            case Death::AppTerminated:
            case Death::AppQuit:
                ASSERT_NO_FATAL_FAILURE(end_app(death));
                ASSERT_NO_FATAL_FAILURE(start_ready());
                break;
            case Death::EngineKilled: {
                const int loaded = logged({"model ", " loaded (cpu_only="});
                pid_t victim = descendant_named(app_, "kesto");
                ASSERT_GT(victim, 0) << "no engine to kill";
                ASSERT_EQ(::kill(victim, SIGKILL), 0);
                resume_engine();
                // The engine comes back with its model.
                ASSERT_TRUE(e2e::within(120s, [&] {
                    return logged({"model ", " loaded (cpu_only="}) > loaded;
                })) << app_log_tail(home_);
                break;
            }
            case Death::PageKilled: {
                pid_t victim = descendant_named(app_, "WebKitWebProces");
                ASSERT_GT(victim, 0) << "no web process to kill";
                ASSERT_EQ(::kill(victim, SIGKILL), 0);
                resume_engine();
                break;
            }
        }
    }

    // The app ended by `death` (killed, terminated or quit), not started
    // again: start_ready() starts it.
    void end_app(Death death) {
        if (death == Death::AppQuit) {
            ASSERT_NO_FATAL_FAILURE(quit_from_tray());
        } else {
            // A held engine goes on as the signal lands: what it was given
            // is still under way when the app ends.
            resume_engine();
            ASSERT_NO_FATAL_FAILURE(kill_app(app_, death == Death::AppKilled ? SIGKILL : SIGTERM));
        }
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.data_dir()));
    }

    // The driver's session ends with the web process it drove: after a
    // page's death the app is ended and started again for the next row.
    void drive_again_after(Death death) {
        if (death != Death::PageKilled)
            return;
        ASSERT_NO_FATAL_FAILURE(end_app(Death::AppTerminated));
        ASSERT_NO_FATAL_FAILURE(start_ready());
    }

    // The ids of a library table's rows.
    std::set<std::string> row_ids(const std::string& table) {
        std::set<std::string> ids;
        std::istringstream lines(query("SELECT id FROM " + table + ";"));
        for (std::string id; std::getline(lines, id);) {
            if (!id.empty())
                ids.insert(id);
        }
        return ids;
    }
    // One column of one row of a library table, as sqlite3 prints it
    // (trimmed); empty for a NULL or a row that is not there.
    std::string row_value(const std::string& table, const std::string& id,
                          const std::string& column) {
        return trimmed(query("SELECT " + column + " FROM " + table + " WHERE id = '" + id + "';"));
    }
    // The meetings' exported text copies in the export folder's Transcripts.
    std::size_t exported_meetings() {
        const fs::path folder =
            home_.data_dir().parent_path() / "Documents" / "Orvel" / "Transcripts";
        std::size_t found = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            found += name.ends_with(".txt") && !name.starts_with("Dictation ");
        }
        return found;
    }

    // What the library and Recordings held before a recording: what the
    // recording adds is counted from here.
    struct Holdings {
        std::set<std::string> meetings;
        std::set<std::string> dictations;
        std::set<fs::path> kept;
        std::size_t exported_meetings = 0;
    };
    Holdings holdings() {
        auto kept = kept_recordings(home_);
        return {row_ids("meetings"),
                row_ids("dictations"),
                {kept.begin(), kept.end()},
                exported_meetings()};
    }
    // The rows of `table` that `before` did not hold.
    std::vector<std::string> rows_since(const std::set<std::string>& before,
                                        const std::string& table) {
        std::vector<std::string> added;
        for (const auto& id : row_ids(table)) {
            if (!before.contains(id))
                added.push_back(id);
        }
        return added;
    }
    // The recordings kept in a Recordings folder that `before` did not
    // hold (hidden files left out).
    std::vector<fs::path> kept_since(const Holdings& before) {
        std::vector<fs::path> added;
        for (const auto& file : kept_recordings(home_)) {
            if (!before.kept.contains(file) && !file.filename().string().starts_with("."))
                added.push_back(file);
        }
        return added;
    }
    // Hidden files in a Recordings folder that `before` did not hold: a copy
    // under way, or one a death cut short that nothing took away.
    std::vector<fs::path> hidden_since(const Holdings& before) {
        std::vector<fs::path> hidden;
        for (const auto& file : kept_recordings(home_)) {
            if (!before.kept.contains(file) && file.filename().string().starts_with("."))
                hidden.push_back(file);
        }
        return hidden;
    }
    static std::string listed(const std::vector<fs::path>& files) {
        std::string text;
        for (const auto& file : files)
            text += "\n  " + file.string();
        return text;
    }

    // Whether the meeting `id` holds every line `shown` (as the page showed
    // them); the first it lacks in `missing`.
    bool holds_lines(const std::string& id, const std::vector<std::string>& shown,
                     std::string& missing) {
        const std::string saved =
            letters(query("SELECT text FROM meeting_segments WHERE meeting_id = '" + id +
                          "' ORDER BY start_cs, id;"));
        missing.clear();
        for (const auto& line : shown) {
            if (saved.find(letters(line)) == std::string::npos)
                missing = line;
        }
        return !saved.empty() && missing.empty();
    }

    // Once nothing of the recording is left in scratch (its outcome is
    // whole): Recordings gains at most one recording of it, that one is what
    // its row `row` links (none when `row` is empty), and no hidden file is
    // left in a Recordings folder. A row's audio is a file kept in a
    // Recordings folder; `linked` asks that the row link one.
    void expect_settled(const Holdings& before, const std::string& row, bool linked) {
        EXPECT_TRUE(e2e::within(600s, [&] { return records_left().empty(); }))
            << records_left().front() << "\n"
            << recordings_logged();
        const auto kept = kept_since(before);
        EXPECT_LE(kept.size(), 1u) << "one kept copy per recording:" << listed(kept);
        EXPECT_EQ(hidden_since(before), std::vector<fs::path>{})
            << "a temporary file is left in Recordings";
        const std::string audio = row.empty() ? "" : row_value("meetings", row, "audio_path");
        if (!kept.empty() && !row.empty()) {
            EXPECT_EQ(audio, kept.front().string()) << "the row does not link the audio kept of it";
        }
        if (linked) {
            EXPECT_FALSE(audio.empty()) << "the row links no audio\n" << recordings_logged();
        }
        if (!audio.empty()) {
            EXPECT_TRUE(fs::is_regular_file(audio)) << "the row links a missing file: " << audio;
            EXPECT_EQ(fs::path(audio).parent_path().filename(), "Recordings") << audio;
        }
    }
    // The meeting ends as one row more than `before` held, holding the
    // lines `shown` before it ended, and settles as expect_settled() says.
    // Its row, empty when there is none.
    std::string expect_meeting_settled(const Holdings& before,
                                       const std::vector<std::string>& shown, bool linked) {
        EXPECT_FALSE(shown.empty()) << "no live line was shown";
        if (!e2e::within(240s, [&] { return !rows_since(before.meetings, "meetings").empty(); })) {
            ADD_FAILURE() << "the meeting was never stored\n" << recordings_logged();
            return {};
        }
        // The row is whole once nothing of it is left in scratch.
        EXPECT_TRUE(e2e::within(600s, [&] { return records_left().empty(); }))
            << records_left().front() << "\n"
            << recordings_logged();
        const auto rows = rows_since(before.meetings, "meetings");
        EXPECT_EQ(rows.size(), 1u) << "one row per recording; what the app logged of it:\n"
                                   << recordings_logged();
        const std::string row = rows.front();
        std::string missing;
        EXPECT_TRUE(holds_lines(row, shown, missing))
            << "the meeting's row lacks the line \"" << missing << "\"";
        expect_settled(before, row, linked);
        return row;
    }

    // The tray is on the session bus before the app starts.
    e2e::TrayHost tray_;
    pid_t app_ = -1;
    pid_t paused_engine_ = -1;
};

}  // namespace roads
