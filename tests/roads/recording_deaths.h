// The deaths roads' fixture: the app started on its own display and sound
// server, what it has stored and left in scratch, and the deaths it is dealt
// (the app started again when it was the app that died).
#pragma once

#include "e2e/process_tree.h"
#include "road.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

namespace roads {

enum class Death { AppKilled, AppTerminated, EngineKilled, PageKilled };
enum class Phase { Recording, AfterStop };

struct Row {
    std::string name;
    Death death;
    Phase phase;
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
    int captures_started() {
        std::istringstream log(home_.app_logs());
        int found = 0;
        for (std::string line; std::getline(log, line);)
            found += line.find(" started with ") != std::string::npos &&
                     line.find(" source(s)") != std::string::npos;
        return found;
    }
    void start_ready() {
        start_app();
        ASSERT_TRUE(driver_->wait_for_text("Ready", 120s)) << driver_->page_text();
        app_ = driver_->app_pid();
    }
    // The death, and the app started again when it was the app that died.
    void die(Death death) {
        switch (death) {
            case Death::AppKilled:
            case Death::AppTerminated: {
                auto helpers = e2e::descendants(app_);
                ASSERT_EQ(::kill(app_, death == Death::AppKilled ? SIGKILL : SIGTERM), 0);
                ASSERT_TRUE(e2e::within(60s, [&] { return !e2e::alive(app_); }));
                for (pid_t helper : helpers)
                    EXPECT_TRUE(e2e::within(10s, [&] { return !e2e::alive(helper); }))
                        << "process " << helper << " outlived the app";
                driver_.reset();
                ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
                ASSERT_NO_FATAL_FAILURE(start_ready());
                break;
            }
            case Death::EngineKilled:
            case Death::PageKilled: {
                pid_t victim = descendant_named(
                    app_, death == Death::EngineKilled ? "kesto" : "WebKitWebProces");
                ASSERT_GT(victim, 0) << "nothing to kill";
                ASSERT_EQ(::kill(victim, SIGKILL), 0);
                break;
            }
        }
    }

    // The app ended by `death` (killed or terminated), not started again:
    // start_ready() starts it.
    void end_app(Death death) {
        ASSERT_NO_FATAL_FAILURE(kill_app(app_, death == Death::AppKilled ? SIGKILL : SIGTERM));
        driver_.reset();
        ASSERT_TRUE(e2e::instance_released(home_.runtime_dir()));
    }

    pid_t app_ = -1;
};

}  // namespace roads
