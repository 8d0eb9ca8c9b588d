// Native dialogs opened from a page answer it when the user closes them.
#include "app_process.h"
#include "support/beside_self.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;

// Waits for a visible window with this title and presses Escape in it.
bool dismiss(const std::string& title) {
    // With --sync the search blocks until a window matches, so `timeout` bounds it at 30 s;
    // running out gives a nonzero exit code and thus false.
    auto found =
        testing_support::run_child({"/usr/bin/timeout", "30", "/usr/bin/xdotool", "search",
                                    "--sync", "--onlyvisible", "--name", "^" + title + "$"},
                                   "");
    if (found.exit_code != 0)
        return false;
    // The search prints one id per line and only the first is used. Without a newline, find gives
    // npos and substr keeps the whole text.
    std::string id = found.out.substr(0, found.out.find('\n'));
    // One xdotool call chains both steps, so Escape is sent only after the focus has moved.
    auto focused = testing_support::run_child(
        {"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers", "Escape"}, "");
    return focused.exit_code == 0;
}

TEST(Dialogs, ClosedDialogsAnswerTheirPage) {
    DesktopHome home;
    AppProcess probe({ORVEL_PROBE_BINARY}, home.env());
    ASSERT_TRUE(probe.wait_report("loaded", "main")) << probe.output();

    struct Case {
        Json message;
        std::string title;
        Json answer;
    };
    // Escape means false for the yes-no question and null for the file chooser.
    for (const Case& c :
         {Case{Json{{"facility", "dialog.message"},
                    {"args",
                     {{"title", "Probe question"}, {"message", "Quit?"}, {"buttons", "yes-no"}}}},
               "Probe question", false},
          Case{Json{{"facility", "dialog.open"},
                    {"args",
                     {{"title", "Probe file"},
                      {"filters", Json::parse(R"([{"name":"Audio","extensions":["wav"]}])")}}}},
               "Probe file", nullptr}}) {
        SCOPED_TRACE(c.title);
        // Sent without waiting, because the answer comes only after the dialog closes; the
        // returned id then picks out the matching "did" report.
        int id = probe.send_to_page(c.message);
        ASSERT_TRUE(dismiss(c.title));
        auto did = probe.wait_report(
            [id](const Json& r) { return r.value("what", "") == "did" && r.value("id", 0) == id; });
        ASSERT_TRUE(did) << probe.output();
        EXPECT_EQ((*did)["result"], Json({{"ok", true}, {"value", c.answer}}));
    }
}

}  // namespace
