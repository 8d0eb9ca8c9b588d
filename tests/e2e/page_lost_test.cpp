// A window's page lost with what it held: when the pages' web process ends,
// or the main page loads again, the unsaved work the page had listed for the
// quit check goes with it; the page that loads lists its own. Each page is
// lost once: a web process that ends and the reload that follows are one
// loss, not two.
#include "app_process.h"
#include "core/log.h"
#include "process_tree.h"
#include "support/beside_self.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace {

using e2e::AppProcess;
using namespace std::chrono_literals;

// The pages' list of unsaved work, asked from the main page once it answers
// again (a message sent while the page loads is lost: it is sent again).
core::Json pending_work(AppProcess& probe) {
    for (int attempt = 0; attempt < 60; ++attempt) {
        int id = probe.send_to_page({{"command", "probe_pending_work"}});
        auto did = probe.wait_report(
            [id](const core::Json& r) {
                return r.value("what", "") == "did" && r.value("id", 0) == id;
            },
            2s);
        if (did)
            return (*did)["result"];
    }
    return nullptr;
}

// Whether the list comes to be empty: the page that was lost may still
// answer for a moment before the next one loads.
bool emptied(AppProcess& probe) {
    const core::Json none = {{"ok", true}, {"value", core::Json::array()}};
    auto give_up = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (pending_work(probe) == none)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// How many times the main window's page was told lost, from the log.
std::size_t main_pages_lost(const e2e::DesktopHome& home) {
    const std::string line = "the page of window main was lost";
    std::size_t count = 0;
    for (const auto& file : testing_support::files_in(home.app_data_dir())) {
        if (file.filename() != core::log::daily_log_file_name(std::time(nullptr)))
            continue;
        const std::string text = testing_support::read_file(file);
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
    }
    return count;
}

TEST(PageLost, TheUnsavedWorkAPageListedGoesWithItsWebProcessOrItsReload) {
    e2e::DesktopHome home;
    AppProcess probe({ORVEL_PROBE_BINARY}, home.env());
    ASSERT_TRUE(probe.wait_report("loaded", "main")) << probe.output();
    const core::Json items = core::Json::array({{{"kind", "meeting-lines"}, {"label", "3 lines"}}});
    const core::Json listed = {{"ok", true}, {"value", items}};

    ASSERT_EQ(
        probe.run_in_page({{"command", "app_set_pending_work"}, {"args", {{"items", items}}}}),
        (core::Json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(pending_work(probe), listed);

    pid_t web = -1;
    for (pid_t child : e2e::descendants(probe.pid())) {
        if (e2e::command_name(child).starts_with("WebKitWebProces"))
            web = child;
    }
    ASSERT_GT(web, 0) << "no web process under the app";
    ASSERT_EQ(::kill(web, SIGKILL), 0);
    EXPECT_TRUE(emptied(probe)) << probe.output();
    EXPECT_EQ(main_pages_lost(home), 1u);

    ASSERT_EQ(
        probe.run_in_page({{"command", "app_set_pending_work"}, {"args", {{"items", items}}}}),
        (core::Json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(pending_work(probe), listed);
    probe.send_to_page({{"reload", true}});
    EXPECT_TRUE(emptied(probe)) << probe.output();
    EXPECT_EQ(main_pages_lost(home), 2u);
}

}  // namespace
