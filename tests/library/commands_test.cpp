/*
 * Drives the library's commands by name through the dispatcher, JSON in and JSON out, and checks
 * the answer, the rows read back by other commands and the text and Markdown files left on disk.
 * The fixture builds a library, its settings and its export folders inside a temporary folder, so
 * a test starts with no rows and no files. Tests send commands through ok or refused, and both go
 * through call, which blocks until the answer has come. What is not a command is reached directly:
 * two coroutines are spawned on the runtime, the lock is taken on the shared database, and a
 * driver program is run as a child process.
 */
#include "api/command_table.h"
#include "api/library_api.h"
#include "core/library_file.h"
#include "core/settings_store.h"
#include "core/user_notices.h"
#include "library/kept_edits.h"
#include "library/store.h"
#include "library_fixture.h"
#include "support/build_files.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "time_zone.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using core::Answer;
using core::Json;
using testing_support::read_file;
using testing_support::write_file;

using library_testing::kStem;

// The whole back end's command table over a library in a temporary folder,
// with the export and mirror folders set in the settings.
class CommandsTest : public ::testing::Test {
  protected:
    // The order in the body matters: HOME and XDG_DATA_HOME must point into the temporary folder
    // before the settings store and the library are opened, or both would be looked for in the
    // real user's folders. The database is handed to the app before the dispatcher is built over
    // it.
    CommandsTest() : runtime(2, 2), app(runtime, {}) {
        env.set("HOME", tmp.path().string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        auto store = *core::settings_store();
        // Set before any command runs, so text exports land in export/Transcripts and Markdown
        // copies in vault, the two places the tests look.
        store->set("storage", Json{{"exportDir", (tmp / "export").string()},
                                   {"mirrorDir", (tmp / "vault").string()}});
        auto library = data::init::open_library();
        // A constructor cannot use the ASSERT macros, which return from the function, so a library
        // that does not open is reported by throwing, with the whole error chain as the message.
        if (!library)
            throw std::runtime_error(library.error().chain());
        db = std::make_shared<core::Db>(std::move(library).value());
        // The app and the fixture share this one database, so a test can take or poison the very
        // lock the commands use.
        app.manage(db);
        dispatcher.emplace(app, api::command_table());
    }
    // The body of a destructor runs before the members are destroyed, so the runtime is shut down
    // while the dispatcher, the database and the app that its tasks may use still exist.
    ~CommandsTest() override { runtime.shutdown(); }

    // Turns the dispatcher's callback into a blocking call. The responder holds the local promise
    // by reference, so this must not return before the answer has come; get sees to that. A
    // command that answered twice would make set_value throw, since a promise takes one value
    // only.
    Answer call(const std::string& name, Json args = Json::object()) {
        std::promise<Answer> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(dispatcher->dispatch({name, std::move(args), "main",
                                          core::Responder([&](Answer a) { answer.set_value(a); })}))
            << name;
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
        return future.get();
    }
    // The value of a command that must succeed.
    Json ok(const std::string& name, Json args = Json::object()) {
        // The check does not end the test: on a refusal the caller gets the error value in place
        // of the result, so a later expectation may fail as well. The first failure names the
        // command and shows the error.
        Answer answer = call(name, std::move(args));
        EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
        return answer.value;
    }
    // The command error of a command that must fail, as JSON text.
    std::string refused(const std::string& name, Json args) {
        // Comparing the dumped text checks the whole error at once: its code, its message, the
        // order of the keys and that nothing else is in it.
        Answer answer = call(name, std::move(args));
        EXPECT_FALSE(answer.ok) << name;
        return answer.value.dump();
    }

    // A meeting as the front end saves it.
    std::string save_meeting(const std::string& title = "Weekly") {
        // The creation time is fixed, so the file stem is kStem whatever the title is. The id is
        // null, so the library picks one, and the command answers with it. A second meeting saved
        // in the same test has the same stem and needs a numbered name.
        Json meeting = Json::parse(R"({"id": null, "title": "", "createdAt": "2024-05-02T14:30:00Z",
            "durationSec": 65, "language": "en", "modelId": null, "audioPath": null,
            "summary": null, "segments": [{"startCs": 0, "stopCs": 120, "speaker": 0, "text": "Hello"}],
            "actionItems": [], "source": "meeting"})");
        meeting["title"] = title;
        return ok("library_save_meeting", {{"meeting", meeting}}).get<std::string>();
    }
    fs::path transcript(const std::string& name) const {
        return tmp / "export" / "Transcripts" / name;
    }
    Json record(const std::string& id) { return ok("library_get_meeting", {{"id", id}}); }

    // The exception leaves the block while the guard is held, and a guard released by unwinding
    // marks the lock as poisoned. An ordinary release would not, so the throw must stay inside the
    // guard's scope. The exception itself is swallowed here.
    void poison_the_lock() {
        try {
            auto guard = db->lock();
            throw std::runtime_error("a holder failed");
        } catch (const std::runtime_error&) {
        }
    }

    // Members are destroyed in reverse order, so the folder outlives the database and the runtime
    // that have files open in it. Moving it down would change that.
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    // Exported files show local time. With the zone fixed at UTC, the stamp 14:30:00Z reads as
    // 14:30 on every machine.
    library_testing::TimeZone zone{"UTC0"};
    core::Runtime runtime;
    core::App app;
    std::shared_ptr<core::Db> db;
    // Optional because it can only be built at the end of the constructor's body, once the
    // database is open and managed.
    std::optional<core::Dispatcher> dispatcher;
};

// A saved meeting is exported at once, without asking. Deleting it removes the row but leaves both
// files, which belong to the user from then on.
TEST_F(CommandsTest, SaveListGetAndDelete) {
    auto id = save_meeting();
    fs::path text = transcript(kStem + ".txt");
    EXPECT_TRUE(fs::exists(text));
    EXPECT_TRUE(fs::exists(tmp / "vault" / (kStem + ".md")));

    Json list = ok("library_list_meetings");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["exportedPath"], text.string());
    // The only segment has speaker 0, so one distinct speaker is counted. The list gives such
    // figures but leaves the segments out; they come with the single record.
    EXPECT_EQ(list[0]["speakerCount"], 1);
    EXPECT_FALSE(list[0].contains("segments"));

    Json full = record(id);
    EXPECT_EQ(full["language"], "en");
    EXPECT_EQ(full["segments"][0]["text"], "Hello");
    // Getting an unknown id is not an error: the answer is null. Deleting one, further down, is
    // answered the same way as a real deletion.
    EXPECT_EQ(ok("library_get_meeting", {{"id", "nope"}}), Json(nullptr));

    EXPECT_EQ(ok("library_delete_meeting", {{"id", id}}), Json(nullptr));
    EXPECT_EQ(ok("library_delete_meeting", {{"id", "nope"}}), Json(nullptr));
    EXPECT_EQ(ok("library_list_meetings"), Json::array());
    EXPECT_TRUE(fs::exists(text));
    EXPECT_TRUE(fs::exists(tmp / "vault" / (kStem + ".md")));
}

// Runs the edits one after another and reads the file once at the end, so its text must hold the
// result of them all. The item's id comes from the add command and is what the toggle and update
// commands take, not the meeting's id.
TEST_F(CommandsTest, EditsRewriteTheSameExportedFile) {
    auto id = save_meeting();
    fs::path text = transcript(kStem + ".txt");

    ok("library_update_meeting_title", {{"id", id}, {"title", "Renamed"}});
    // The spaces around the name are trimmed: the file has "Kim" as participant and as speaker of
    // the line.
    ok("library_set_speaker_name", {{"id", id}, {"speaker", 0}, {"name", " Kim "}});
    Json item = ok("library_add_action_item", {{"id", id}, {"text", "Send notes"}});
    ASSERT_TRUE(item.is_number_integer());
    ok("library_toggle_action_item", {{"id", item}, {"done", true}});
    ok("library_update_action_item", {{"id", item}, {"text", "Send the notes"}});

    // Duration 65 s is written as 00:01:05. The fixed summary line stands in because the meeting
    // was saved with a null summary.
    EXPECT_EQ(read_file(text),
              "Renamed\nDate: 2024-05-02 14:30\nDuration: 00:01:05\nParticipants: Kim\n\nSUMMARY\n"
              "Summary: coming soon. The transcript below is complete.\n\nACTION ITEMS\n"
              "[x] Send the notes\n\nTRANSCRIPT\n[00:00] Kim: Hello\n");
    EXPECT_TRUE(read_file(tmp / "vault" / (kStem + ".md")).starts_with("# Renamed\n"));
    EXPECT_EQ(record(id)["exportedPath"], text.string());
    // A numbered second file would mean that an edit had been exported afresh instead of rewriting
    // the file the row points to.
    EXPECT_FALSE(fs::exists(transcript(kStem + " (2).txt")));

    // An unknown item changes nothing and touches no file.
    fs::remove(text);
    EXPECT_EQ(ok("library_toggle_action_item", {{"id", 987654}, {"done", true}}), Json(nullptr));
    EXPECT_EQ(ok("library_update_action_item", {{"id", 987654}, {"text", "x"}}), Json(nullptr));
    // Setting the recording's path never rewrites the export.
    ok("library_set_meeting_audio_path", {{"id", id}, {"path", " /rec/a.wav "}});
    EXPECT_FALSE(fs::exists(text));
    EXPECT_EQ(record(id)["audioPath"], "/rec/a.wav");
    // Null clears the path, whereas a given path is stored trimmed, as the record above shows.
    ok("library_set_meeting_audio_path", {{"id", id}, {"path", nullptr}});
    EXPECT_EQ(record(id)["audioPath"], Json(nullptr));
    // What was never transcribed is read back as stored, and only grows.
    EXPECT_EQ(record(id)["untranscribedSec"], 0);
    // After 42.5 a mark of 0 leaves 42.5 in place, so a late or repeated smaller report cannot
    // hide a loss already recorded.
    ok("library_mark_meeting_untranscribed", {{"id", id}, {"seconds", 42.5}});
    ok("library_mark_meeting_untranscribed", {{"id", id}, {"seconds", 0}});
    EXPECT_EQ(record(id)["untranscribedSec"], 42.5);
}

// A meeting whose transcript did not reach its end: its files say so as soon
// as the mark is written, in both layouts, and never call it complete.
TEST_F(CommandsTest, TheExportOfAMeetingCutShortSaysSo) {
    auto id = save_meeting();
    const fs::path text = transcript(kStem + ".txt");
    const fs::path markdown = tmp / "vault" / (kStem + ".md");
    // Makes sure the files began with the opposite claim, so finding it gone below shows that they
    // were rewritten.
    ASSERT_NE(read_file(text).find("The transcript below is complete."), std::string::npos);
    ok("library_mark_meeting_untranscribed", {{"id", id}, {"seconds", 41}});
    for (const fs::path& file : {text, markdown}) {
        std::string written = read_file(file);
        // The 41 seconds marked are told as 40 s: the sentence gives a rounded figure, so a test
        // with another number has to allow for that.
        EXPECT_NE(written.find("Summary: coming soon. The transcript below is cut short: the last "
                               "40 s of the meeting were not transcribed."),
                  std::string::npos)
            << file << ":\n"
            << written;
        EXPECT_EQ(written.find("is complete"), std::string::npos) << file;
    }
    // The mark rewrites the first export in place; the row keeps its path and no numbered file
    // appears.
    EXPECT_EQ(record(id)["exportedPath"], text.string());
    EXPECT_FALSE(fs::exists(transcript(kStem + " (2).txt")));
}

TEST_F(CommandsTest, TranscriptLines) {
    auto id = save_meeting();
    Json lines = Json::parse(R"([{"startCs": 500, "stopCs": 600, "speaker": 1, "text": "Hi"},
                                 {"startCs": 700, "stopCs": 800, "text": "Bye"}])");
    // The answer is the number of lines added. The second line has no speaker, which is allowed
    // and is exported as "Unknown speaker"; its start of 700 hundredths of a second gives the
    // stamp 00:07.
    EXPECT_EQ(ok("library_append_meeting_segments", {{"id", id}, {"segments", lines}}), 2);
    EXPECT_NE(read_file(transcript(kStem + ".txt")).find("[00:07] Unknown speaker: Bye\n"),
              std::string::npos);
    // With no lines to add, the answer is 0 even for an unknown id: there is nothing to store, so
    // the meeting is not missed.
    EXPECT_EQ(ok("library_append_meeting_segments", {{"id", "nope"}, {"segments", Json::array()}}),
              0);

    // An empty replacement would wipe the transcript, so it is refused though the meeting exists.
    // It shares the code for a missing meeting, and only the text in brackets tells the two apart.
    // The three lines, one saved and two appended, are still there afterwards.
    EXPECT_EQ(
        refused("library_replace_meeting_segments", {{"id", id}, {"segments", Json::array()}}),
        R"({"code":"meeting_not_found","message":"meeting not found: )" + id +
            R"x( (refusing to replace a transcript with nothing)"})x");
    EXPECT_EQ(record(id)["segments"].size(), 3u);

    // A replacement line may be a plain array of start, stop, speaker and text; elsewhere in these
    // tests the same command also takes objects with named keys. Speaker 0 without a name of its
    // own is exported as "You".
    Json polished = Json::parse(R"([[0, 900, 0, "Hello, hi and bye."]])");
    EXPECT_EQ(ok("library_replace_meeting_segments", {{"id", id}, {"segments", polished}}), 1);
    EXPECT_EQ(record(id)["segments"].size(), 1u);
    EXPECT_TRUE(
        read_file(transcript(kStem + ".txt")).ends_with("[00:00] You: Hello, hi and bye.\n"));
}

// A polish the user or the policy asked for is kept in the meeting's row
// until a polish replaces its transcript or the ask is withdrawn: a page
// loaded later, or the next start, finds it there.
TEST_F(CommandsTest, APolishAskedIsKeptUntilAPolishReplacesTheTranscript) {
    auto id = save_meeting();
    // Reads the two flags of this meeting from the list, asked first and polished second, so each
    // step can be checked as one pair. A missing row is a failure of its own, not just a pair of
    // false values.
    auto listed = [&] {
        for (const auto& row : ok("library_list_meetings"))
            if (row["id"] == id)
                return std::pair{row["polishAsked"].get<bool>(), row["polished"].get<bool>()};
        ADD_FAILURE() << "meeting " << id << " not listed";
        return std::pair{false, false};
    };
    EXPECT_EQ(listed(), std::pair(false, false));
    EXPECT_EQ(ok("library_set_meeting_polish_asked", {{"id", id}, {"asked", true}}), Json(nullptr));
    EXPECT_EQ(listed(), std::pair(true, false));
    EXPECT_EQ(record(id)["polishAsked"], true);
    // the next start reads it from the library file
    {
        // Opens the library a second time while the first is still open, so the flag read here
        // comes from the file and not from anything the running app holds in memory.
        auto reopened = data::init::open_library();
        ASSERT_TRUE(reopened.ok()) << reopened.error().chain();
        auto meeting = library::load_meeting(*reopened, id);
        ASSERT_TRUE(meeting.ok() && meeting->has_value());
        EXPECT_TRUE((*meeting)->meeting.polish_asked);
    }
    ok("library_set_meeting_polish_asked", {{"id", id}, {"asked", false}});
    EXPECT_EQ(listed(), std::pair(false, false));
    ok("library_set_meeting_polish_asked", {{"id", id}, {"asked", true}});
    Json polished = Json::parse(R"([[0, 900, 0, "Hello, polished."]])");
    // The replacement settles the ask: the same command that stores the polished lines clears the
    // asked flag and sets the polished one, so no separate withdrawal is needed.
    ok("library_replace_meeting_segments", {{"id", id}, {"segments", polished}});
    EXPECT_EQ(listed(), std::pair(false, true));
    EXPECT_EQ(refused("library_set_meeting_polish_asked", {{"id", "nope"}, {"asked", true}}),
              R"({"code":"meeting_not_found","message":"meeting not found: nope"})");
}

TEST_F(CommandsTest, UnknownMeetingsAreRefusedWithTheirId) {
    const std::string not_found =
        R"({"code":"meeting_not_found","message":"meeting not found: nope"})";
    // The append and replace commands need at least one line here. With an empty list, append
    // would answer 0 and replace would add its own reason to the message, and neither would match
    // the common text.
    Json one_line = Json::parse(R"([{"startCs": 0, "stopCs": 1, "text": "x"}])");
    EXPECT_EQ(refused("library_update_meeting_title", {{"id", "nope"}, {"title", "t"}}), not_found);
    EXPECT_EQ(refused("library_set_meeting_audio_path", {{"id", "nope"}, {"path", "/a"}}),
              not_found);
    EXPECT_EQ(refused("library_set_speaker_name", {{"id", "nope"}, {"speaker", 2}, {"name", "A"}}),
              not_found);
    EXPECT_EQ(refused("library_add_action_item", {{"id", "nope"}, {"text", "x"}}), not_found);
    EXPECT_EQ(refused("library_mark_meeting_untranscribed", {{"id", "nope"}, {"seconds", 3}}),
              not_found);
    EXPECT_EQ(refused("library_append_meeting_segments", {{"id", "nope"}, {"segments", one_line}}),
              not_found);
    EXPECT_EQ(refused("library_replace_meeting_segments", {{"id", "nope"}, {"segments", one_line}}),
              not_found);
    EXPECT_EQ(refused("library_export_meeting", {{"id", "nope"}}), not_found);
    // No refused command, the export one included, left a file behind.
    EXPECT_FALSE(fs::exists(tmp / "export" / "Transcripts" / (kStem + ".txt")));
}

// The save has already taken the plain name, so the first explicit export gets " (2)" and the next
// " (3)". The row follows the newest file, which is the one later edits will rewrite.
TEST_F(CommandsTest, ExplicitExportsAddFilesAndADuplicateSaveIsAStorageError) {
    auto id = save_meeting();
    EXPECT_EQ(ok("library_export_meeting", {{"id", id}}), transcript(kStem + " (2).txt").string());
    EXPECT_EQ(ok("library_export_meeting", {{"id", id}}), transcript(kStem + " (3).txt").string());
    EXPECT_EQ(record(id)["exportedPath"], transcript(kStem + " (3).txt").string());

    // Saving with an id that is already stored is not an update. The insert breaks the unique key,
    // and the database's own message is passed on under the general storage code.
    Json again = Json{{"meeting", {{"id", id}, {"title", "dup"}}}};
    EXPECT_EQ(
        refused("library_save_meeting", again),
        R"({"code":"storage_error","message":"database error: UNIQUE constraint failed: meetings.id"})");
}

TEST_F(CommandsTest, MalformedArgumentsAreRefusedBeforeTheCommandRuns) {
    // Each case pairs the expected message with the arguments that cause it. The message names the
    // argument, then the path down to the bad value, such as element 0 and key startCs. Unlike a
    // command's own errors, it is answered as a plain string, without a code.
    const std::pair<std::string, Json> cases[] = {
        {"invalid args `meeting` for command `library_save_meeting`: struct MeetingInput: key "
         "`title`: invalid type: integer `5`, expected a string",
         Json{{"meeting", {{"title", 5}}}}},
        {"invalid args `meeting` for command `library_save_meeting`: missing required key meeting",
         Json::object()},
        {"invalid args `segments` for command `library_append_meeting_segments`: element 0: "
         "struct SegmentInput: key `startCs`: invalid type: floating point `1.5`, expected an "
         "integer",
         Json{{"id", "x"},
              {"segments", Json::parse(R"([{"startCs": 1.5, "stopCs": 2, "text": "t"}])")}}},
    };
    for (const auto& [text, args] : cases) {
        // The command to call is cut out of the expected message: 9 is the length of "command `",
        // and the name runs to the next backtick. The first case gives library_save_meeting. A new
        // case must keep that wording or the wrong name is called.
        std::string name = text.substr(text.find("command `") + 9);
        name = name.substr(0, name.find('`'));
        Answer answer = call(name, args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(text));
    }
    EXPECT_EQ(ok("library_list_meetings"), Json::array());
}

TEST_F(CommandsTest, APoisonedLockIsReportedByEveryCommandThatTakesIt) {
    // The meeting must be saved before the lock is poisoned, since afterwards a save could not
    // succeed.
    auto id = save_meeting();
    poison_the_lock();
    const std::string lock_error =
        R"({"code":"storage_lock","message":"database lock poisoned: poisoned lock: another task failed inside"})";
    EXPECT_EQ(refused("library_list_meetings", Json::object()), lock_error);
    EXPECT_EQ(refused("library_update_meeting_title", {{"id", id}, {"title", "t"}}), lock_error);
    // The empty list would be refused in any case. That the lock error comes back shows that the
    // lock is taken before the list is looked at.
    EXPECT_EQ(
        refused("library_replace_meeting_segments", {{"id", id}, {"segments", Json::array()}}),
        lock_error);
    EXPECT_EQ(refused("library_export_meeting", {{"id", id}}), lock_error);
    EXPECT_EQ(refused("library_save_dictation", {{"text", "x"}}), lock_error);
    EXPECT_EQ(refused("library_import_legacy", {{"payload", Json::object()}}), lock_error);
    // Appending nothing answers 0 without the lock, so it succeeds even now.
    EXPECT_EQ(ok("library_append_meeting_segments", {{"id", id}, {"segments", Json::array()}}), 0);
}

// The row keeps the text exactly as it was given, blank ends included, while both files hold the
// trimmed text. They carry the stored creation time unchanged, not in the shorter form used for
// meetings.
TEST_F(CommandsTest, DictationsAreStoredAsGivenAndExportedTrimmed) {
    Json id = ok("library_save_dictation", {{"text", " \n Buy milk. \n"}});
    Json list = ok("library_list_dictations");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["text"], " \n Buy milk. \n");
    // The time is chosen by the command, so the file name is worked out from the row. From a stamp
    // like 2024-05-02T14:30:00Z, positions 0 to 9 give the date, 11 and 12 the hour, 14 and 15 the
    // minute: "Dictation 2024-05-02 14-30".
    std::string created_at = list[0]["createdAt"];
    std::string stem = "Dictation " + created_at.substr(0, 10) + " " + created_at.substr(11, 2) +
                       "-" + created_at.substr(14, 2);
    fs::path text = transcript(stem + ".txt");
    EXPECT_EQ(list[0]["exportedPath"], text.string());
    EXPECT_EQ(read_file(text), "Dictation\nDate: " + created_at + "\n\nBuy milk.\n");
    EXPECT_EQ(read_file(tmp / "vault" / (stem + ".md")),
              "# Dictation\n\n- Date: " + created_at + "\n\nBuy milk.\n");

    // When the export folder cannot be written the dictation is still stored.
    fs::remove_all(tmp / "export");
    // A plain file where the folder should be makes creating Transcripts below it fail, whatever
    // rights the user running the test has.
    write_file(tmp / "export", "not a folder");
    Json second = ok("library_save_dictation", {{"text", "Call Bo"}});
    ASSERT_TRUE(second.is_string());
    Json both = ok("library_list_dictations");
    ASSERT_EQ(both.size(), 2u);
    // The new row is picked by its id, so the test does not depend on the order in which the two
    // are listed.
    const Json& stored = both[0]["id"] == second ? both[0] : both[1];
    EXPECT_EQ(stored["exportedPath"], Json(nullptr));
}

// An export folder that cannot be written: each save that could not write
// its row's export tells the user, and so does a start that still cannot
// (counting them); once the folder works, the next save or start writes
// every export a row lacks, and tells nothing.
TEST_F(CommandsTest, AnExportNotWrittenIsToldAndWrittenAtTheNextSaveOrStart) {
    // The notices are managed in this test and not in the fixture, so that it can take out what
    // the user was told.
    auto notices = std::make_shared<core::UserNotices>();
    app.manage(notices);
    const std::string folder = (tmp / "export" / "Transcripts").string();
    // Taking the notices empties the store, so each call gives only what was told since the call
    // before. A check must therefore not be skipped or repeated without changing the next one.
    auto texts = [&] {
        std::vector<std::string> told;
        for (auto& notice : notices->take_notices())
            told.push_back(notice.text);
        return told;
    };
    // Does the work of a start without restarting: it runs the coroutine on the app's runtime and
    // waits for it. The final get passes on any exception thrown inside. A failed ASSERT in here
    // ends only the lambda.
    auto start = [&] {
        auto done = asio::co_spawn(runtime.io(), api::library_api::write_missing_exports(app, db),
                                   asio::use_future);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        done.get();
    };
    auto exported = [&] {
        std::vector<std::string> paths;
        for (const auto& row : ok("library_list_dictations")) {
            if (row["exportedPath"].is_string())
                paths.push_back(row["exportedPath"]);
        }
        for (const auto& row : ok("library_list_meetings")) {
            if (row["exportedPath"].is_string())
                paths.push_back(row["exportedPath"]);
        }
        return paths;
    };
    // Clears the export folder in both cases and, when refusing, puts a file in its place. With
    // false nothing is left there, so the next export can create the folder itself.
    auto refuse = [&](bool refused) {
        fs::remove_all(tmp / "export");
        if (refused)
            write_file(tmp / "export", "not a folder");
    };

    for (const std::string way : {"the next save", "the next start"}) {
        SCOPED_TRACE(way);
        refuse(true);
        ok("library_save_dictation", {{"text", "Call Bo"}});
        save_meeting("Weekly");
        const std::string one = api::library_api::unwritten_exports_notice(1, folder);
        // Each save speaks for its own row only: two saves give two notices of one, not a second
        // notice counting both. The start below counts the waiting rows together instead.
        EXPECT_EQ(texts(), (std::vector<std::string>{one, one}));
        EXPECT_EQ(exported(), std::vector<std::string>{});

        // A start on the same folder tells of both at once.
        start();
        EXPECT_EQ(texts(),
                  std::vector<std::string>{api::library_api::unwritten_exports_notice(2, folder)});

        refuse(false);
        if (way == "the next save") {
            ok("library_save_dictation", {{"text", "Buy milk"}});
        } else {
            start();
        }
        EXPECT_EQ(texts(), std::vector<std::string>{});
        const auto paths = exported();
        // Two rows were waiting. The way by a save adds a third row of its own and exports it
        // along with them, which gives 3; the way by a start adds none, which gives 2.
        EXPECT_EQ(paths.size(), way == "the next save" ? 3u : 2u);
        for (const auto& path : paths)
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
        for (const auto& row : ok("library_list_dictations")) {
            if (row["text"] == "Call Bo") {
                ASSERT_TRUE(row["exportedPath"].is_string()) << row.dump();
                // An export written late looks as if it had been written in time: it carries the
                // row's creation time, not the time of the retry.
                EXPECT_EQ(
                    read_file(row["exportedPath"].get<std::string>()),
                    "Dictation\nDate: " + row["createdAt"].get<std::string>() + "\n\nCall Bo\n");
            }
        }
        // Nothing lacks: a later start writes nothing again.
        const auto before = testing_support::files_in(tmp / "export" / "Transcripts");
        start();
        EXPECT_EQ(testing_support::files_in(tmp / "export" / "Transcripts"), before);
        EXPECT_EQ(texts(), std::vector<std::string>{});
        // The next way starts from an empty library.
        for (const auto& row : ok("library_list_meetings"))
            ok("library_delete_meeting", {{"id", row["id"]}});
        // The dictations are cleared by SQL on the shared connection. The guard lives to the end
        // of this round, so it is released before the next round sends its commands.
        auto guard = db->lock();
        ASSERT_TRUE((*guard).exec("DELETE FROM dictations").ok());
    }
}

TEST_F(CommandsTest, LegacyImportAndFileSpeakerNaming) {
    // Each old transcript becomes a dictation, so one meeting and one transcript give imported 2,
    // the sum of the other two counts. The meeting keeps its old id, which is used to find it
    // below.
    Json imported = ok("library_import_legacy",
                       {{"payload", Json::parse(R"({"meetings": [{"title": "Old", "id": "old-1"}],
                                                   "transcripts": [{"text": "hi"}]})")}});
    EXPECT_EQ(imported.dump(), R"({"imported":2,"meetings":1,"dictations":1})");

    // Called as a coroutine, not as a command. It gives speaker 0 the name "Speaker 1", counting
    // from one for the reader, and then brings the meeting's files up to date.
    auto named = asio::co_spawn(runtime.io(), api::library_api::name_file_speaker(app, db, "old-1"),
                                asio::use_future);
    ASSERT_EQ(named.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    named.get();
    EXPECT_EQ(record("old-1")["speakerNames"].dump(), R"([{"speaker":0,"name":"Speaker 1"}])");
    // The re-sync gave the imported meeting its first export.
    EXPECT_TRUE(record("old-1")["exportedPath"].is_string());
}

TEST_F(CommandsTest, TheTestDriverServesTheLibrary) {
    // The driver gets folders of its own under the temporary folder, apart from the fixture's
    // library, so the single row found at the end can only come from the driver.
    std::map<std::string, std::string> vars = {
        {"HOME", (tmp / "driver").string()},
        {"XDG_DATA_HOME", (tmp / "driver" / "data").string()},
        {"XDG_RUNTIME_DIR", (tmp / "driver" / "run").string()},
        {"XDG_CACHE_HOME", (tmp / "driver" / "cache").string()},
    };
    // The settings must be on disk before the child starts. They name only an export folder, which
    // is where the last check finds the file.
    write_file(tmp / "driver" / "data" / "com.orvel.app" / "settings.json",
               Json{{"storage", {{"exportDir", (tmp / "driver" / "export").string()}}}}.dump());
    // A request is one line of JSON on standard input. The answer repeats the request's id and
    // holds the result under "ok", here the new meeting's id as a string.
    auto result = testing_support::run_child(
        {testing_support::binary_dir().string() + "/orvel-invoke"},
        R"({"cmd": "library_save_meeting", "args": {"meeting": {"title": "Via driver", "createdAt": "2024-05-02T14:30:00Z"}}, "id": 1})"
        "\n",
        vars);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    Json answer = Json::parse(result.out);
    EXPECT_EQ(answer["id"], 1);
    ASSERT_TRUE(answer["ok"].is_string()) << result.out;

    // A second process sees the meeting, so the first had stored it on disk before it ended. The
    // request leaves out both the arguments and the id, which a command without arguments allows.
    auto listed =
        testing_support::run_child({testing_support::binary_dir().string() + "/orvel-invoke"},
                                   R"({"cmd": "library_list_meetings"})"
                                   "\n",
                                   vars);
    Json rows = Json::parse(listed.out)["ok"];
    ASSERT_EQ(rows.size(), 1u) << listed.out;
    EXPECT_EQ(rows[0]["title"], "Via driver");
    EXPECT_TRUE(fs::exists(fs::path(rows[0]["exportedPath"].get<std::string>())));
}

// The page's edits not stored yet, kept for the next start: handed back as
// kept, an edit the file could not hand back refused, and a list the data
// folder cannot take refused with its own code.
TEST_F(CommandsTest, KeepsThePagesUnsavedEditsAndHandsThemBack) {
    const fs::path file = tmp / "data" / "kept" / library::kKeptEditsFileName;
    // The kept edits are managed in this test only, with a file in a folder that does not exist
    // yet. Reading before anything was kept gives an empty list, not an error.
    app.manage(std::make_shared<library::KeptEdits>(file));
    const Json edits = Json::parse(R"([
        {"key": "p-1", "edit": {"kind": "item-add", "meetingId": "m1", "text": "Call the caterer"}},
        {"key": "p-2", "edit": {"kind": "title", "meetingId": "m1", "title": "Catering"}}])");
    EXPECT_EQ(ok("library_kept_edits"), Json::array());
    ok("library_keep_edits", {{"edits", edits}});
    EXPECT_EQ(ok("library_kept_edits"), edits);
    // One entry of an unknown kind makes the whole list refused, the good entry included. The list
    // kept before is still handed back, so a refused call does not damage it.
    Json unknown = edits;
    unknown[1]["edit"]["kind"] = "delete";
    refused("library_keep_edits", {{"edits", unknown}});
    EXPECT_EQ(ok("library_kept_edits"), edits);
    // Keeping an empty list removes the file instead of storing an empty one.
    ok("library_keep_edits", {{"edits", Json::array()}});
    EXPECT_FALSE(fs::exists(file));
    // a folder where the file goes: nothing can be kept
    fs::create_directories(file / "in the way");
    EXPECT_NE(refused("library_keep_edits", {{"edits", edits}}).find("edits_not_kept"),
              std::string::npos);
}

}  // namespace
