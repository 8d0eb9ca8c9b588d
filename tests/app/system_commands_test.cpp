/*
 * Sends system commands by name through the dispatcher and the command table, with fake windows
 * and a fake opener for the desktop and a temporary folder for the home and data folders. A test
 * then compares the answer, the file on disk or the calls the fakes recorded. Window, settings and
 * notice commands answer before the dispatch returns, while those that open a folder answer later
 * through a future. The notice tests build one store after another over the same file to act out
 * successive runs of the application.
 */
#include "api/command_table.h"
#include "api/system_api.h"
#include "capture/recording_records.h"
#include "core/paths.h"
#include "core/settings_store.h"
#include "core/user_notices.h"
#include "fake_desktop.h"
#include "support/env_guard.h"
#include "support/file_call_seam.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/thread_pool.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

namespace {

namespace fs = std::filesystem;
using app_test::FakeOpener;
using app_test::FakeWindows;
using core::Json;

class SystemCommandsTest : public testing::Test {
  protected:
    SystemCommandsTest()
        : runtime(1, 1), app(runtime, core::App::Hooks{nullptr, nullptr, [this](int code) {
                                                           // A requested quit only records its code here, so
                                                           // the test process carries on and can look at it.
                                                           exit_codes.push_back(code);
                                                       }}) {
        // The data folder is looked up when a command needs it, not fixed at construction: a test
        // below changes XDG_DATA_HOME halfway and the next command follows it. Setting both
        // variables here, before the first command, keeps the tests out of the real home.
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.set("HOME", (tmp / "home").string());
        app.manage<platform::Windows>(windows);
        app.manage<platform::Opener>(opener);
        dispatcher.emplace(app, api::command_table());
    }

    // For commands that answer before dispatch returns. The responder writes to this function's
    // locals by reference, so a command that answered later would write to variables that are
    // gone; such commands go through call_later. The window argument names the page that asks,
    // which matters to app_take_notices.
    core::Answer call(const std::string& name, Json args = Json::object(),
                      const std::string& window = "main") {
        core::Answer answer;
        bool answered = false;
        EXPECT_TRUE(dispatcher->dispatch(
            {name, std::move(args), window, core::Responder([&](core::Answer a) {
                 answer = std::move(a);
                 answered = true;
             })}));
        EXPECT_TRUE(answered) << name << " runs on the calling thread";
        return answer;
    }
    // A command answered from the runtime: its answer, once it came.
    std::future<core::Answer> call_later(const std::string& name, Json args = Json::object()) {
        // The promise is shared with the responder because the answer may come after this function
        // has returned. It can be set only once: a second answer to the same request would throw.
        auto answer = std::make_shared<std::promise<core::Answer>>();
        auto answered = answer->get_future();
        EXPECT_TRUE(dispatcher->dispatch(
            {name, std::move(args), "main",
             core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}));
        return answered;
    }

    fs::path settings_file() const { return tmp / "data" / "com.orvel.app" / "settings.json"; }
    Json settings_on_disk() const {
        return Json::parse(testing_support::read_file(settings_file()));
    }
    void write_settings(const std::string& text) {
        testing_support::write_file(settings_file(), text);
    }

    // Builds the whole error value, so comparing with it also fails on a field besides code and
    // message.
    static Json error(const std::string& code, const std::string& message) {
        Json e = Json::object();
        e["code"] = code;
        e["message"] = message;
        return e;
    }

    // The order of these members matters. The runtime and exit_codes come before the application,
    // which takes the first and whose exit hook writes to the second. Destruction runs backwards,
    // so the dispatcher goes before the application it was given, and the temporary folder goes
    // last. The dispatcher is optional because it is made in the constructor's body, after the
    // fakes have been handed over.
    testing_support::TempDir tmp;
    testing_support::EnvGuard env;
    core::Runtime runtime;
    std::vector<int> exit_codes;
    core::App app;
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::optional<core::Dispatcher> dispatcher;
};

TEST(PopupPosition, CentredAboveTheMonitorsBottomEdgeByScaledMargin) {
    struct Case {
        platform::Monitor monitor;
        platform::Size window;
        int x, y;
    };
    // The expected x is monitor x + (monitor width - window width) / 2, and y is the monitor's
    // bottom edge less the window height less 70 times the scale. For the second case that is 1920
    // + 1930 / 2 = 2885 and 1440 - 138 - 105 = 1197. The window size is used as given; only the
    // margin is scaled. Scale 1.75 makes a margin of 122.5 and the result is 866, from 1080 - 92 -
    // 122. Odd differences are halved toward zero: 859 gives 429 and -21 gives -10, so a window
    // wider than its monitor starts left of it.
    for (const Case& c : {Case{{0, 0, 1920, 1080, 1.0}, {420, 92}, 750, 918},
                          Case{{1920, 0, 2560, 1440, 1.5}, {630, 138}, 2885, 1197},
                          Case{{0, 0, 1920, 1080, 1.75}, {420, 92}, 750, 866},
                          Case{{-1280, 200, 1280, 1024, 1.0}, {421, 92}, -851, 1062},
                          Case{{0, 0, 400, 300, 1.0}, {421, 92}, -10, 138}}) {
        auto p = api::system_api::popup_position(c.monitor, c.window);
        EXPECT_EQ(p.x, c.x) << c.monitor.x << "," << c.monitor.width << " scale "
                            << c.monitor.scale;
        EXPECT_EQ(p.y, c.y) << c.monitor.y << "," << c.monitor.height << " scale "
                            << c.monitor.scale;
    }
}

TEST_F(SystemCommandsTest, PopupGoesToTheMainWindowsMonitorElseItsOwnElseThePrimary) {
    platform::Monitor left{0, 0, 1920, 1080, 1.0}, right{1920, 0, 2560, 1440, 1.0},
        primary{0, 0, 1280, 1024, 1.0};
    // Three different monitors, so that the resulting position tells which one was chosen. The
    // test then takes the choices away one by one, in order of preference.
    windows->primary = primary;
    windows->windows["main"].monitor = right;
    windows->windows["hud"].monitor = left;

    EXPECT_TRUE(call("hud_show").ok);
    // The fake popup measures 420 by 92, hence (2560 - 420) / 2 = 1070 and 92 + 70 = 162.
    EXPECT_EQ(windows->windows["hud"].position, std::make_pair(1920 + 1070, 1440 - 162));
    EXPECT_TRUE(windows->windows["hud"].visible);

    windows->windows["main"].monitor.reset();
    EXPECT_TRUE(call("hud_show").ok);
    EXPECT_EQ(windows->windows["hud"].position, std::make_pair(750, 918));

    windows->windows.erase("main");
    windows->windows["hud"].monitor.reset();
    EXPECT_TRUE(call("hud_show").ok);
    // On the primary monitor: (1280 - 420) / 2 = 430 and 1024 - 162 = 862.
    EXPECT_EQ(windows->windows["hud"].position, std::make_pair(430, 862));

    windows->primary.reset();
    // Clears what the earlier shows left, so that a position still unset afterwards proves that
    // nothing was moved.
    windows->windows["hud"].position.reset();
    EXPECT_TRUE(call("hud_show").ok);
    EXPECT_FALSE(windows->windows["hud"].position) << "no monitor: shown where it is";
    EXPECT_TRUE(windows->windows["hud"].visible);
    // Calls are recorded as an action followed by a window name, and rfind from position 0 matches
    // only at the start. This covers all the shows above, for whichever window.
    for (const auto& c : windows->calls)
        EXPECT_NE(c.rfind("focus", 0), 0u) << "no focus request";
}

TEST_F(SystemCommandsTest, PopupWindowErrors) {
    // Showing a popup that does not exist is an error, while hiding one, in the next test, is not.
    EXPECT_EQ(call("meeting_popup_show").value,
              error("window_error", "meeting-popup window not found"));

    windows->windows["meeting-popup"];
    windows->primary = platform::Monitor{0, 0, 1280, 1024, 1.0};
    // An entry in failing is the text of the call that is to fail. The monitor set above is needed
    // here: without one no move would be tried and the failure would not be met.
    windows->failing = {"move meeting-popup"};
    EXPECT_TRUE(call("meeting_popup_show").ok) << "a failed move is ignored";

    windows->failing = {"show meeting-popup"};
    EXPECT_EQ(call("meeting_popup_show").value, error("window_error", "show meeting-popup failed"));
}

TEST_F(SystemCommandsTest, HidingAMissingWindowSucceedsAFailedHideIsAWindowError) {
    auto hidden = call("hud_hide");
    EXPECT_TRUE(hidden.ok);
    // A command with nothing to return answers with JSON null, which is what the comparison with
    // nullptr checks.
    EXPECT_EQ(hidden.value, nullptr);

    windows->windows["hud"].visible = true;
    EXPECT_TRUE(call("hud_hide").ok);
    EXPECT_FALSE(windows->windows["hud"].visible);

    windows->windows["meeting-popup"];
    windows->failing = {"hide meeting-popup"};
    EXPECT_EQ(call("meeting_popup_hide").value, error("window_error", "hide meeting-popup failed"));
}

TEST_F(SystemCommandsTest, MainShowShowsUnminimisesAndFocusesIgnoringFailures) {
    EXPECT_TRUE(call("main_show").ok) << "no main window is no error";
    EXPECT_TRUE(windows->calls.empty());

    windows->windows["main"];
    // The first two steps fail and the third is still expected in the calls, so no failure may end
    // the sequence early.
    windows->failing = {"show main", "unminimize main"};
    auto shown = call("main_show");
    EXPECT_TRUE(shown.ok);
    EXPECT_EQ(shown.value, nullptr);
    EXPECT_EQ(windows->calls,
              (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
}

TEST_F(SystemCommandsTest, AppQuitRequestsExitWithCodeZero) {
    EXPECT_TRUE(call("app_quit").ok);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
}

TEST_F(SystemCommandsTest, SetPathsBlankRemovesStringSetsMissingKeeps) {
    // Three kinds of argument meet here. The blank exportDir removes the stored one, the null
    // mirrorDir counts as missing and keeps the stored one, and modelsDir is stored with its
    // spaces as sent. The keys keep and engine are there to show that saving does not drop what
    // the command does not know.
    write_settings(
        R"({"storage":{"exportDir":"/old/export","mirrorDir":"/old/mirror","modelsDir":"/old/models","keep":1},"engine":{"modelId":"base"}})");
    auto answer =
        call("system_set_paths",
             Json{{"exportDir", "  "}, {"mirrorDir", nullptr}, {"modelsDir", " /new/models "}});
    ASSERT_TRUE(answer.ok) << answer.value;

    Json disk = settings_on_disk();
    EXPECT_EQ(disk["storage"],
              Json::parse(R"({"mirrorDir":"/old/mirror","modelsDir":" /new/models ","keep":1})"));
    EXPECT_EQ(disk["engine"], Json::parse(R"({"modelId":"base"})")) << "other settings survive";

    // The answer reflects the new settings: export back to its default, models trimmed by the
    // reader.
    auto defaults = paths::export_dirs();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(answer.value,
              Json::parse(R"({"exportDir":")" + defaults->export_dir.string() +
                          R"(","mirrorDir":"/old/mirror","modelsDir":"/new/models"})"));
    // Checks the keys in the order in which the answer lists them, apart from their values.
    EXPECT_EQ(std::vector<std::string>({"exportDir", "mirrorDir", "modelsDir"}), [&] {
        std::vector<std::string> keys;
        for (auto& [k, v] : answer.value.items())
            keys.push_back(k);
        return keys;
    }());
}

TEST_F(SystemCommandsTest, SetPathsWithNoArgumentsSavesStorageAsItWas) {
    write_settings(R"({"profile":{"name":"Ana"}})");
    auto answer = call("system_set_paths");
    ASSERT_TRUE(answer.ok) << answer.value;
    // Even without arguments the command saves, which adds an empty storage object to a file that
    // had none.
    EXPECT_EQ(settings_on_disk(), Json::parse(R"({"profile":{"name":"Ana"},"storage":{}})"));
    // The mirror folder has no default and is answered as null, whereas the models folder falls
    // back to one inside the data folder.
    EXPECT_EQ(answer.value["mirrorDir"], nullptr);
    EXPECT_EQ(answer.value["modelsDir"], (tmp / "data" / "com.orvel.app" / "models").string());

    // A storage value that is not an object is started afresh.
    env.set("XDG_DATA_HOME", (tmp / "other").string());
    // The data folder has just been changed, so this is a file that no earlier command has loaded.
    testing_support::write_file(tmp / "other" / "com.orvel.app" / "settings.json",
                                R"({"storage":"not an object"})");
    EXPECT_TRUE(call("system_set_paths", Json{{"mirrorDir", "/m"}}).ok);
    EXPECT_EQ(
        Json::parse(testing_support::read_file(tmp / "other" / "com.orvel.app" / "settings.json")),
        Json::parse(R"({"storage":{"mirrorDir":"/m"}})"));
}

TEST_F(SystemCommandsTest, SetPathsRefusesAWrongArgumentBeforeTouchingTheStore) {
    // The first argument is valid on its own. That no settings file appears shows that one wrong
    // argument refuses the whole call, with nothing half saved.
    auto answer = call("system_set_paths", Json{{"exportDir", "/e"}, {"modelsDir", 5}});
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string()) << "the shell's argument error, not a command error";
    EXPECT_NE(answer.value.get<std::string>().find("modelsDir"), std::string::npos);
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(SystemCommandsTest, SetPathsReportsStoreErrors) {
    write_settings("{ not json");
    auto unreadable = call("system_set_paths", Json{{"exportDir", "/e"}});
    EXPECT_EQ(unreadable.value["code"], "store_error");
    // Only the start of the message is compared, since the rest depends on the parse error.
    EXPECT_TRUE(
        unreadable.value["message"].get<std::string>().starts_with("Failed to deserialize store. "))
        << unreadable.value;
    EXPECT_EQ(testing_support::read_file(settings_file()), "{ not json") << "left as it was";
}

TEST_F(SystemCommandsTest, SetPathsSaveFailureKeepsTheChangeInMemory) {
    write_settings("{}");
    // Loads the store while its file can still be read, so that the failure below comes from the
    // save and not from the load.
    auto store = core::settings_store();
    ASSERT_TRUE(store);
    // A folder where the file should be: the atomic replace cannot put it there.
    fs::remove(settings_file());
    fs::create_directory(settings_file());

    auto answer = call("system_set_paths", Json{{"exportDir", "/exports"}});
    EXPECT_EQ(answer.value["code"], "store_error") << answer.value;
    // The failed save does not undo the change: the store keeps the new value, and
    // system_get_paths answers from it although the disk never got it.
    EXPECT_EQ((*store)->get("storage"), Json::parse(R"({"exportDir":"/exports"})"));
    EXPECT_EQ(call("system_get_paths").value["exportDir"], "/exports");
}

TEST_F(SystemCommandsTest, OpenPathOpensFoldersAndShowsFiles) {
    fs::create_directories(tmp / "folder");
    testing_support::write_file(tmp / "folder" / "talk.txt", "x");

    // Waiting for each answer before the next call also means that the opener's calls are
    // complete, and in this order, when they are compared.
    EXPECT_EQ(call_later("system_open_path", Json{{"path", (tmp / "folder").string()}}).get().value,
              nullptr);
    EXPECT_EQ(call_later("system_open_path", Json{{"path", (tmp / "folder" / "talk.txt").string()}})
                  .get()
                  .value,
              nullptr);
    EXPECT_EQ(opener->calls,
              (std::vector<std::string>{"folder " + (tmp / "folder").string(),
                                        "item " + (tmp / "folder" / "talk.txt").string()}));

    // nothing could show it: said, not answered as done
    opener->fail = true;
    for (const auto& path : {tmp / "folder", tmp / "folder" / "talk.txt"}) {
        EXPECT_EQ(call_later("system_open_path", Json{{"path", path.string()}}).get().value,
                  error("open_error", "no file manager"))
            << path;
    }
}

TEST_F(SystemCommandsTest, OpenPathOfNothingIsNotFound) {
    std::string missing = (tmp / "gone" / "nowhere.txt").string();
    EXPECT_EQ(call_later("system_open_path", Json{{"path", missing}}).get().value,
              error("not_found", "path does not exist: " + missing));
    // The link itself exists but its target does not, so the existence check has to follow links
    // to answer not_found.
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    EXPECT_EQ(call_later("system_open_path", Json{{"path", (tmp / "dangling").string()}})
                  .get()
                  .value["code"],
              "not_found");
    EXPECT_TRUE(opener->calls.empty());

    auto no_path = call_later("system_open_path").get();
    EXPECT_FALSE(no_path.ok);
    EXPECT_TRUE(no_path.value.is_string());
}

// Each notice goes to the main page once, with what it is about; two that say
// the same are two.
TEST_F(SystemCommandsTest, TakeNoticesGivesEachNoticeOnceWithItsKindToTheMainPage) {
    auto notices = std::make_shared<core::UserNotices>();
    app.manage(notices);
    const std::string kept = "A dictation was interrupted: its recording is in Recordings";
    notices->add(app, "Your library was repaired");
    notices->add(app, kept, core::NoticeKind::KeptAudio);
    notices->add(app, kept, core::NoticeKind::KeptAudio);

    // The other window gets an empty list and must not use the notices up: the main page still
    // receives all three right after.
    EXPECT_EQ(call("app_take_notices", Json::object(), "hud").value, Json::array());
    EXPECT_EQ(call("app_take_notices").value,
              Json::parse(R"([{"text":"Your library was repaired","kind":"plain"},)"
                          R"({"text":")" +
                          kept +
                          R"(","kind":"keptAudio"},)"
                          R"({"text":")" +
                          kept + R"(","kind":"keptAudio"}])"));
    EXPECT_EQ(call("app_take_notices").value, Json::array());
}

// A run that dies before its page took its notices leaves them to the next
// run, whose page is told each once; notices the page took stay taken, and a
// file the next run cannot read costs it no start.
TEST_F(SystemCommandsTest, ANoticeNoPageTookIsToldByTheNextRunOnce) {
    const fs::path file = tmp / "data" / "com.orvel.app" / "notices.json";
    const std::string kept = "A meeting was interrupted: its recording is in Recordings";
    // A run: one notice taken by its page, two never taken; then it dies.
    {
        // The store writes its file through this pool. Joining it at the end of the block waits
        // for the pending writes, so the next run finds the file complete.
        asio::thread_pool writer(1);
        auto notices = std::make_shared<core::UserNotices>(file, writer);
        app.manage(notices);
        notices->add(app, "Taken before the death");
        EXPECT_EQ(call("app_take_notices").value.size(), 1u);
        notices->add(app, kept, core::NoticeKind::KeptAudio);
        notices->add(app, "Your library was repaired");
        // A window that is not the main one takes nothing.
        EXPECT_EQ(call("app_take_notices", Json::object(), "hud").value, Json::array());
        writer.join();
    }
    // The next run tells the two once, as they were.
    for (const Json& told : {Json::parse(R"([{"text":")" + kept +
                                         R"(","kind":"keptAudio"},)"
                                         R"({"text":"Your library was repaired","kind":"plain"}])"),
                             Json::array()}) {
        SCOPED_TRACE(told.dump());
        // Each pass is a run with a new store over the same file. The first gets both notices; the
        // second gets none, because taking them was recorded in the file as well.
        asio::thread_pool writer(1);
        app.manage(std::make_shared<core::UserNotices>(file, writer));
        EXPECT_EQ(call("app_take_notices").value, told);
        writer.join();
    }

    // Among these are an object where a list belongs and a list whose entries are not notices. The
    // run must start with nothing to tell rather than fail.
    for (const std::string damaged : {"", "{\"text\": 1}", "[{\"text\": 2}, 3]"}) {
        SCOPED_TRACE(damaged);
        testing_support::write_file(file, damaged);
        asio::thread_pool writer(1);
        app.manage(std::make_shared<core::UserNotices>(file, writer));
        EXPECT_EQ(call("app_take_notices").value, Json::array());
        writer.join();
    }
}

// Notices of recordings settled count them in one notice while it waits for
// the page, and tell of a record once; the page reads each as any other.
TEST_F(SystemCommandsTest, ANoticeOfRecordingsCountsThemAndTellsOfARecordOnce) {
    struct Told {
        // Records are known by name, so a repeated one can be left out of the count. Recordings
        // without a record have no name, and each adds one.
        std::vector<std::string> records;
        std::size_t others = 0;
    };
    struct Case {
        std::string name;
        std::vector<Told> told;  // an empty one: the page takes what waits
        std::vector<std::string> taken;
    };
    const auto one = capture::kept_dictations_notice(1);
    // The waiting notice carries a running total: a then b gives 2, a told again stays at 1, and a
    // plus two without a record gives 3. Once the page has taken the notice the count starts over,
    // so b alone gives 1.
    const Case cases[] = {
        {"two records", {{{"a"}}, {{"b"}}}, {capture::kept_dictations_notice(2)}},
        {"a record told of twice", {{{"a"}}, {{"a", "a"}}}, {one}},
        {"a record and recordings without one",
         {{{"a"}}, {{}, 2}},
         {capture::kept_dictations_notice(3)}},
        {"one after the page took the first", {{{"a"}}, {}, {{"b"}}}, {one}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto notices = std::make_shared<core::UserNotices>();
        app.manage(notices);
        for (const auto& told : c.told) {
            if (told.records.empty() && told.others == 0) {
                (void)call("app_take_notices");
                continue;
            }
            // The function that words the notice is passed, not a finished text, because a later
            // call has to word the waiting notice again for the new total.
            EXPECT_TRUE(notices
                            ->add_counted(app, capture::kept_dictations_notice,
                                          core::NoticeKind::KeptAudio, told.records, told.others)
                            .ok());
        }
        // One entry per expected text, so a second notice beside the waiting one would fail the
        // comparison.
        Json page = Json::array();
        for (const auto& text : c.taken)
            page.push_back(Json{{"text", text}, {"kind", "keptAudio"}});
        EXPECT_EQ(call("app_take_notices").value, page);
    }
}

// A run whose page took the notice of a record, killed before that record
// went: the next run completes it again and tells of it no second time, until
// a start no longer finds that record.
TEST_F(SystemCommandsTest, ARecordThePageWasToldOfIsNotToldAgainByTheNextRun) {
    const fs::path file = tmp / "data" / "com.orvel.app" / "notices.json";
    const auto one = capture::kept_dictations_notice(1);
    const Json told_of_one = Json::parse(R"([{"text":")" + one + R"(","kind":"keptAudio"}])");
    struct Run {
        std::string name;
        std::vector<std::string> found;  // the records its start finds, if it forgets
        bool forgets;
        Json taken;
    };
    // The first run tells of the record and its page takes the notice. The second still finds the
    // record at its start, so the memory of having told it stays and the page gets nothing. The
    // third finds none, the memory is dropped, and the same name is told as new.
    const Run runs[] = {
        {"the run that told of it", {}, false, told_of_one},
        {"a run that completes it again", {"record-a.json"}, true, Json::array()},
        {"a run after it went", {}, true, told_of_one},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        asio::thread_pool writer(1);
        auto notices = std::make_shared<core::UserNotices>(file, writer);
        app.manage(notices);
        // This has to come before the notice is added: it decides which records still count as
        // told, and the add below leaves those out.
        if (run.forgets)
            notices->forget_told_except(run.found);
        // The add succeeds even in the run where nothing is told, so a caller can treat the record
        // as dealt with either way.
        EXPECT_TRUE(notices
                        ->add_counted(app, capture::kept_dictations_notice,
                                      core::NoticeKind::KeptAudio, {"record-a.json"})
                        .ok());
        EXPECT_EQ(call("app_take_notices").value, run.taken);
        writer.join();
    }
}

// A notice of a record whose file the disk refuses (a full disk at its
// flush) is refused to its caller, who keeps the record: the next try of the
// same notice writes the file, whether or not the page took the notice
// meanwhile, and the next run tells it once, or not again.
TEST_F(SystemCommandsTest, ANoticeTheDiskRefusedIsKeptByItsNextTry) {
    const fs::path file = tmp / "data" / "com.orvel.app" / "notices.json";
    const auto one = capture::kept_dictations_notice(1);
    const Json told_of_one = Json::parse(R"([{"text":")" + one + R"(","kind":"keptAudio"}])");
    struct Case {
        std::string name;
        bool taken_before_the_next_try;
        Json next_run_told;
    };
    const Case cases[] = {
        {"no page took it", false, told_of_one},
        {"the page took it before the next try", true, Json::array()},
    };
    auto tell = [&](core::UserNotices& notices) {
        return notices.add_counted(app, capture::kept_dictations_notice,
                                   core::NoticeKind::KeptAudio, {"record-a.json"});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves its file behind, and what it holds would change what this one is
        // told.
        fs::remove(file);
        {
            asio::thread_pool writer(1);
            auto notices = std::make_shared<core::UserNotices>(file, writer);
            app.manage(notices);
            // Matching part of the name also refuses a temporary file whose name contains
            // notices.json, not just the final one.
            testing_support::refuse_flushes([](const fs::path& flushed) {
                return flushed.filename().string().find("notices.json") != std::string::npos
                           ? ENOSPC
                           : 0;
            });
            auto refused = tell(*notices);
            // Lifted before the assertion, which leaves the test at once when it fails and would
            // otherwise leave the refusal set.
            testing_support::refuse_flushes(nullptr);
            ASSERT_FALSE(refused.ok()) << "a notice the disk refused was said to be kept";
            EXPECT_NE(refused.error().chain().find(std::strerror(ENOSPC)), std::string::npos)
                << refused.error().chain();
            EXPECT_FALSE(fs::exists(file));
            if (c.taken_before_the_next_try) {
                // The refused notice is still waiting in memory, so the page can take it although
                // the disk has no trace of it.
                EXPECT_EQ(call("app_take_notices").value, told_of_one);
            }
            // When the page has already taken the notice there is nothing new to tell, yet this
            // try must still write the file. Success means that the notice is on disk, not merely
            // that it was seen.
            EXPECT_TRUE(tell(*notices).ok());
            writer.join();
        }
        asio::thread_pool writer(1);
        app.manage(std::make_shared<core::UserNotices>(file, writer));
        EXPECT_EQ(call("app_take_notices").value, c.next_run_told);
        writer.join();
    }
}

// The export folder's Recordings, or the data folder's where audio went when
// the export folder could not take it: the one written last is opened.
TEST_F(SystemCommandsTest, OpenRecordingsOpensTheRecordingsFolderWrittenLast) {
    auto exports = paths::export_dirs();
    auto data = paths::app_data_dir();
    ASSERT_TRUE(exports && data);
    const fs::path in_export = exports->export_dir / "Recordings";
    const fs::path in_data = *data / "Recordings";
    // Read once, so that the ages of both folders are measured from the same instant.
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        std::optional<int> export_age;  // minutes since the folder was written; none: no folder
        std::optional<int> data_age;
        std::string opened;  // "" when none is
    };
    const Case cases[] = {
        {"neither exists", std::nullopt, std::nullopt, ""},
        {"only the export folder's", 5, std::nullopt, "folder " + in_export.string()},
        {"only the data folder's", std::nullopt, 5, "folder " + in_data.string()},
        {"the data folder's written last", 60, 1, "folder " + in_data.string()},
        {"the export folder's written last", 1, 60, "folder " + in_export.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders go before each case, since an absent age means that the folder must not
        // exist.
        fs::remove_all(in_export);
        fs::remove_all(in_data);
        opener->calls.clear();
        for (const auto& [folder, age] :
             {std::pair{in_export, c.export_age}, std::pair{in_data, c.data_age}}) {
            if (!age)
                continue;
            fs::create_directories(folder);
            // Sets the folder's own modification time, which is what the command compares. It
            // follows the creation, and nothing is put into the folder afterwards, as that would
            // make it new again.
            fs::last_write_time(folder, now - std::chrono::minutes(*age));
        }
        auto answer = call_later("system_open_recordings").get();
        if (c.opened.empty()) {
            EXPECT_EQ(answer.value["code"], "not_found") << answer.value;
            EXPECT_TRUE(opener->calls.empty());
        } else {
            EXPECT_EQ(answer.value, nullptr);
            EXPECT_EQ(opener->calls, std::vector<std::string>{c.opened});
        }
    }
    fs::create_directories(in_export);
    opener->fail = true;
    // The last case left the export folder as the newer one, so it is the one tried. The message
    // names the folder, unlike that of system_open_path, because here the caller did not choose
    // it.
    EXPECT_EQ(call_later("system_open_recordings").get().value,
              error("open_error", in_export.string() + ": no file manager"));
}

// The Recordings folders may lie on a mount that does not answer: what the
// command does with them never holds the thread that dispatched it (the
// window's).
TEST_F(SystemCommandsTest, OpenRecordingsNeverHoldsTheDispatchingThread) {
    auto exports = paths::export_dirs();
    ASSERT_TRUE(exports);
    fs::create_directories(exports->export_dir / "Recordings");
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the opener until the test releases it. The limit of ten seconds lets a command that
    // opens on the dispatching thread fail the check below instead of hanging the test for good.
    opener->while_opening = [released] { released.wait_for(std::chrono::seconds(10)); };
    auto answer = call_later("system_open_recordings");
    // A wait of zero only asks whether the answer is there; timeout means not yet.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the folder was opened before the dispatch returned";
    release.set_value();
    EXPECT_EQ(answer.get().value, nullptr);
    EXPECT_EQ(opener->calls,
              std::vector<std::string>{"folder " + (exports->export_dir / "Recordings").string()});
}

TEST_F(SystemCommandsTest, DisplayLanguageIsTheLocaleNameOrEmpty) {
    // Cleared so that the language settings of the machine running the test cannot decide the
    // result.
    env.unset("LANGUAGE");
    env.unset("LC_MESSAGES");
    env.set("LC_ALL", "pt_BR.UTF-8");
    // The encoding after the dot is dropped and the underscore becomes a hyphen. The locale C
    // names no language.
    EXPECT_EQ(call("system_display_language").value, "pt-BR");
    env.set("LC_ALL", "C");
    EXPECT_EQ(call("system_display_language").value, "");
}

TEST_F(SystemCommandsTest, UiLogNeedsATextMessage) {
    EXPECT_EQ(call("ui_log", Json{{"msg", "hello"}}).value, nullptr);
    // Missing, null and a number are all refused with a plain string. Null is no substitute for
    // leaving the argument out here, as it is for system_set_paths, because msg is required.
    for (Json args : {Json::object(), Json{{"msg", nullptr}}, Json{{"msg", 5}}}) {
        auto answer = call("ui_log", args);
        EXPECT_FALSE(answer.ok) << args;
        EXPECT_TRUE(answer.value.is_string()) << args;
    }
}

}  // namespace
