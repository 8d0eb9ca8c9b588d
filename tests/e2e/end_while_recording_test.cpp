// The real application ended in the middle of a recording, the ways a user
// ends it (the confirmed quit, the session's SIGTERM), during a dictation and
// during a meeting, again and again: each time it exits with status 0, never
// by a signal, whatever its recording's threads were doing.
#include "app_process.h"
#include "capture/pulse_server.h"
#include "support/beside_self.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

namespace {

using core::Json;
using e2e::AppProcess;
using e2e::DesktopHome;
using namespace std::chrono_literals;

class EndWhileRecording : public capture_testing::WithPulseServer {};

TEST_F(EndWhileRecording, TheAppExitsCleanlyInTheMiddleOfADictationOrAMeeting) {
    struct Case {
        const char* profile;
        const char* end;  // "quit" or "SIGTERM"
    };
    const Case cases[] = {
        {"dictation", "quit"},
        {"meeting", "quit"},
        {"dictation", "SIGTERM"},
        {"meeting", "SIGTERM"},
    };
    constexpr int kRounds = 4;
    DesktopHome home;
    for (int round = 1; round <= kRounds; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.profile) + " ended by " + c.end + ", round " +
                         std::to_string(round));
            // The process lingers a little after the run: a recording's thread
            // left running then outlives what it uses.
            auto env = home.env();
            env["ORVEL_PROBE_LINGER_MS"] = "300";
            AppProcess app({ORVEL_PROBE_BINARY}, env);
            ASSERT_TRUE(app.wait_report("loaded", "main")) << app.output();
            Json started =
                app.run_in_page(Json{{"command", "capture_start"},
                                     {"args", {{"profile", c.profile}, {"keepAudio", false}}}});
            ASSERT_EQ(started["ok"], true) << started;
            // The level ticker runs from the start: let it tick a few times.
            std::this_thread::sleep_for(200ms);

            if (std::string(c.end) == "quit")
                app.send_to_page(Json{{"command", "app_quit"}});
            else
                ::kill(app.pid(), SIGTERM);
            auto status = app.wait_exit(60s);
            ASSERT_TRUE(status.has_value()) << "the app did not end\n" << app.output();
            EXPECT_EQ(*status, 0) << "128 + n is the signal n\n" << app.output();
        }
    }
}

}  // namespace
