// A meeting on the real application, end to end: the app (started through
// WebKitWebDriver with the tests' model host, onboarded, the tests' private
// sound server as its microphone and speakers), the meeting shortcut starting
// a meeting, a generated two-speaker meeting played into the microphone and
// the default output at the pace of the clock, the shortcut again stopping
// it. Prints the finish the stop logged as its estimate against the time the
// finish took (both from the app's log), the time from the stop to the saved
// meeting in the page, and the memory (PSS) of the app and each process it
// started, settled, once idle before the meeting and once after it.
//
// usage: app_meeting_bench [SECONDS] [THREADS] [SETTLE_SECONDS]    (defaults: 600, 2, 45)
// Run it under a display and session bus of its own, pinned to the cores it
// may use, e.g.
//   taskset -c 2,3 tests/e2e/with_display.sh build/bench/app_meeting_bench
#include "app_memory.h"
#include "app_start.h"
#include "bench_support.h"
#include "capture/pulse_server.h"
#include "support/beside_self.h"
#include "two_voice_meeting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The number right after `marker` in the last log line holding both `line_has`
// and `marker`; none without such a line.
std::optional<double> last_logged(const fs::path& app_data_dir, const std::string& line_has,
                                  const std::string& marker) {
    std::optional<double> value;
    bench::for_each_log_line(app_data_dir, [&](const std::string& line) {
        if (line.find(line_has) == std::string::npos)
            return;
        const auto at = line.find(marker);
        if (at != std::string::npos)
            value = std::atof(line.c_str() + at + marker.size());
    });
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    const double length = argc > 1 ? std::max(10.0, std::atof(argv[1])) : 600.0;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const auto settle = std::chrono::seconds(argc > 3 ? std::max(0, std::atoi(argv[3])) : 45);
    if (!bench::has_display("app_meeting_bench"))
        return 2;
    try {
        bench::ScratchFolder folder("app-meeting-bench");
        std::printf("building a %.0f s two-speaker meeting with espeak-ng ...\n", length);
        std::fflush(stdout);
        const bench::Meeting meeting = bench::build_meeting(folder.path(), length);
        const std::vector<fs::path> channels = bench::write_channels(folder.path(), meeting);

        capture_testing::PulseServer pulse;
        e2e::ModelHost host;
        e2e::DesktopHome home;
        bench::keep_engine_threads(home, threads);
        e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
        const pid_t app = bench::ready_app(driver);
        std::this_thread::sleep_for(settle);
        bench::print_memory("idle", app);

        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        if (!driver.wait_for_text("Listening", 60s))
            throw std::runtime_error("the meeting did not start: " + driver.page_text());
        std::thread other_side([&] { pulse.play(channels[1], "speakers"); });
        pulse.play(channels[0]);
        other_side.join();

        const Clock::time_point stopped = Clock::now();
        e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
        if (!driver.wait_for_text("Saved on your device", std::chrono::minutes(10)))
            throw std::runtime_error("the meeting was not saved: " + driver.page_text());
        const double saved_secs = std::chrono::duration<double>(Clock::now() - stopped).count();
        // The meeting is saved while its live finish may still run in the
        // background; the session logs the finish when it ends.
        std::optional<double> finish;
        e2e::within(std::chrono::minutes(10), [&] {
            finish = last_logged(home.app_data_dir(), "[live] stop: ", "transcribed in ");
            return finish.has_value();
        });
        const auto estimate =
            last_logged(home.app_data_dir(), "the finish should take", "should take ");
        const auto owed = last_logged(home.app_data_dir(), "still owed", "Stop, ");
        std::printf("meeting %.0f s, %d engine threads\n", length, threads);
        std::printf("  owed at stop:                 %6.1f s\n", owed.value_or(-1));
        std::printf("  finish estimate at stop:      %6.1f s\n", estimate.value_or(-1));
        std::printf("  finish (the session's log):   %6.1f s\n", finish.value_or(-1));
        if (estimate && finish && *estimate > 0)
            std::printf("  finish over its estimate:     %6.2f\n", *finish / *estimate);
        std::printf("  stop to \"Saved\" in the page: %6.1f s\n", saved_secs);
        std::fflush(stdout);

        std::this_thread::sleep_for(settle);
        bench::print_memory("after the meeting", app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app_meeting_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
