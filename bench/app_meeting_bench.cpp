// A meeting on the real application, end to end: the app (started through
// WebKitWebDriver with the tests' model host, onboarded, the tests' private
// sound server as its microphone and speakers), the meeting shortcut starting
// a meeting, a generated two-speaker meeting played into the microphone and
// the default output at the pace of the clock, the shortcut again stopping
// it. Prints the finish the stop logged as its estimate against the time the
// finish took (both from the app's log), the time from the stop to the saved
// meeting in the page, and the memory (PSS) of the app and each process it
// started, settled, once idle before the first meeting and once after each.
// With more than one round the meetings follow one another in the same app,
// the saved meeting's detail closed (Escape) before the next one starts.
//
// usage: app_meeting_bench [SECONDS] [THREADS] [SETTLE_SECONDS] [ROUNDS]
//        (defaults: 600, 2, 45, 1)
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
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the stop and the finish log: the lines holding `line_has`, with the
// number right after `marker`.
struct FinishLines {
    std::string line_has;
    std::string marker;
};
const FinishLines kFinish{"[live] stop: ", "transcribed in "};
const FinishLines kEstimate{"the finish should take", "should take "};
const FinishLines kOwed{"still owed", "Stop, "};

// The numbers of every such line in the app's log, oldest first.
std::vector<double> logged(const fs::path& app_data_dir, const FinishLines& lines) {
    std::vector<double> values;
    bench::for_each_log_line(app_data_dir, [&](const std::string& line) {
        if (line.find(lines.line_has) == std::string::npos)
            return;
        const auto at = line.find(lines.marker);
        if (at != std::string::npos)
            values.push_back(std::atof(line.c_str() + at + lines.marker.size()));
    });
    return values;
}

// The last such number, if the log holds more of them than `seen`.
std::optional<double> logged_after(const fs::path& app_data_dir, const FinishLines& lines,
                                   std::size_t seen) {
    const std::vector<double> values = logged(app_data_dir, lines);
    if (values.size() <= seen)
        return std::nullopt;
    return values.back();
}

}  // namespace

int main(int argc, char** argv) {
    const double length = argc > 1 ? std::max(10.0, std::atof(argv[1])) : 600.0;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const auto settle = std::chrono::seconds(argc > 3 ? std::max(0, std::atoi(argv[3])) : 45);
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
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

        for (int round = 0; round < rounds; ++round) {
            if (round > 0) {
                // The saved meeting's detail is open over the window: close
                // it as a person would before the next meeting.
                e2e::run_tool({"/usr/bin/xdotool", "key", "Escape"});
                if (!e2e::within(30s, [&] {
                        return driver.page_text().find("Saved on your device") == std::string::npos;
                    }))
                    throw std::runtime_error("the saved meeting's detail did not close");
            }
            e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
            if (!driver.wait_for_text("Listening", 60s))
                throw std::runtime_error("the meeting did not start: " + driver.page_text());
            std::thread other_side([&] { pulse.play(channels[1], "speakers"); });
            pulse.play(channels[0]);
            other_side.join();

            const fs::path log_dir = home.app_data_dir();
            const std::size_t finishes = logged(log_dir, kFinish).size();
            const std::size_t estimates = logged(log_dir, kEstimate).size();
            const std::size_t owings = logged(log_dir, kOwed).size();
            const Clock::time_point stopped = Clock::now();
            e2e::run_tool({"/usr/bin/xdotool", "key", "ctrl+alt+m"});
            if (!driver.wait_for_text("Saved on your device", std::chrono::minutes(10)))
                throw std::runtime_error("the meeting was not saved: " + driver.page_text());
            const double saved_secs = std::chrono::duration<double>(Clock::now() - stopped).count();
            // The meeting is saved while its live finish may still run in the
            // background; the session logs the finish when it ends.
            std::optional<double> finish;
            e2e::within(std::chrono::minutes(10), [&] {
                finish = logged_after(log_dir, kFinish, finishes);
                return finish.has_value();
            });
            const auto estimate = logged_after(log_dir, kEstimate, estimates);
            const auto owed = logged_after(log_dir, kOwed, owings);
            std::printf("meeting %d of %d, %.0f s, %d engine threads\n", round + 1, rounds, length,
                        threads);
            std::printf("  owed at stop:                 %6.1f s\n", owed.value_or(-1));
            std::printf("  finish estimate at stop:      %6.1f s\n", estimate.value_or(-1));
            std::printf("  finish (the session's log):   %6.1f s\n", finish.value_or(-1));
            if (estimate && finish && *estimate > 0)
                std::printf("  finish over its estimate:     %6.2f\n", *finish / *estimate);
            std::printf("  stop to \"Saved\" in the page: %6.1f s\n", saved_secs);
            std::fflush(stdout);

            std::this_thread::sleep_for(settle);
            bench::print_memory(("after meeting " + std::to_string(round + 1)).c_str(), app);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app_meeting_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
