// Voice Typing end to end on the real application against its bare anchor,
// in interleaved pairs:
//   - the app: the dictation shortcut held with xdotool while speech plays
//     into a private sound server's test microphone, then released; timed from
//     the key release to the text appearing in another program's GTK window;
//   - the anchor: ffmpeg's loudness normalisation of the same clip as the
//     microphone records it, then a warm libwhisper request in this process
//     (same model, same threads).
// Prints each pair, the medians, their ratio and their difference; and the
// memory (PSS) of the app and each process it started, settled, once idle
// before the first dictation and once after the last.
//
// usage: voice_typing_bench [PAIRS] [THREADS] [SETTLE_SECONDS]    (defaults: 7, 2, 45)
// Run it under a display and session bus of its own, pinned to the cores it
// may use, e.g.
//   taskset -c 2,3 tests/e2e/with_display.sh build/bench/voice_typing_bench
#include "audio/wav_read.h"
#include "bench_support.h"
#include "capture/media.h"
#include "capture/pulse_server.h"
#include "e2e/app_steps.h"
#include "e2e/model_host.h"
#include "e2e/process_tree.h"
#include "e2e/webdriver.h"
#include "engine/thread_choice.h"
#include "whisper_baseline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window id the text window reported in its {"window": id} line, and the
// number of {"text": ...} lines it has written since it started.
std::string reported_window(const e2e::AppProcess& program) {
    std::istringstream lines(program.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("window"))
            return std::to_string(json["window"].get<unsigned long>());
    }
    return {};
}

std::size_t text_reports(const e2e::AppProcess& program) {
    std::istringstream lines(program.output());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        count += json.is_object() && json.contains("text");
    }
    return count;
}

// A process's memory from smaps_rollup: its proportional set size (shared
// pages split among their users) and its private memory (its own pages, what
// it would give back on exit), in MB; and its program's name.
struct Memory {
    double pss = 0;
    double private_mb = 0;
    std::string name;
};

Memory memory_of(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream rollup(proc + "/smaps_rollup");
    Memory memory;
    for (std::string line; std::getline(rollup, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const double mb = std::atof(line.c_str() + colon + 1) / 1024.0;
        if (key == "Pss")
            memory.pss = mb;
        if (key == "Private_Clean" || key == "Private_Dirty")
            memory.private_mb += mb;
    }
    std::ifstream comm(proc + "/comm");
    std::getline(comm, memory.name);
    return memory;
}

// The memory of the app and of each process it started, and the sums without
// the engine (whose model is the engine's, not the interface's).
void print_memory(const char* when, pid_t app) {
    std::vector<pid_t> pids{app};
    const auto started = e2e::descendants(app);
    pids.insert(pids.end(), started.begin(), started.end());
    double pss = 0, private_mb = 0;
    std::printf("memory %s (PSS / private MB):", when);
    for (pid_t pid : pids) {
        const Memory memory = memory_of(pid);
        std::printf("  %s %.1f / %.1f", memory.name.c_str(), memory.pss, memory.private_mb);
        if (memory.name != "kesto") {
            pss += memory.pss;
            private_mb += memory.private_mb;
        }
    }
    std::printf("  | app without the engine %.1f / %.1f\n", pss, private_mb);
    std::fflush(stdout);
}

// One dictation on the app: seconds from the key release to the text in the
// window, or a negative number when no text came within two minutes.
double dictate(const capture_testing::PulseServer& pulse, const e2e::AppProcess& text_window,
               const fs::path& speech) {
    const std::size_t before = text_reports(text_window);
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    std::this_thread::sleep_for(500ms);  // the recorder starts
    pulse.play(speech);
    const Clock::time_point released = Clock::now();
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    const Clock::time_point deadline = released + 120s;
    while (Clock::now() < deadline) {
        if (text_reports(text_window) > before)
            return bench::seconds_since(released);
        std::this_thread::sleep_for(2ms);
    }
    return -1.0;
}

// The anchor: normalise the recording as capture stop does, then transcribe.
double anchor(bench::InProcess& whisper, const fs::path& ffmpeg, const fs::path& raw,
              const fs::path& normalised) {
    const Clock::time_point start = Clock::now();
    bench::checked(capture::media::normalize(ffmpeg, raw, normalised), "normalise");
    whisper.transcribe_file(normalised);
    return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const auto settle = std::chrono::seconds(argc > 3 ? std::max(0, std::atoi(argv[3])) : 45);
    if (!std::getenv("DISPLAY")) {
        std::fputs("voice_typing_bench: needs a display (run it under tests/e2e/with_display.sh)\n",
                   stderr);
        return 2;
    }
    try {
        bench::ScratchFolder folder("voice-typing-bench");
        const fs::path speech = fs::path(ORVEL_TEST_DATA) / "jfk.wav";
        // The clip as the test microphone records it: 48 kHz float.
        const fs::path raw = folder.path() / "recorded.wav";
        e2e::run_tool({"/usr/bin/sox", speech.string(), "-r", "48000", "-e", "floating-point", "-b",
                       "32", raw.string()});
        const fs::path ffmpeg = "/usr/bin/ffmpeg";

        capture_testing::PulseServer pulse;
        e2e::ModelHost host;
        e2e::DesktopHome home;
        // The engine runs on THREADS threads, as after a thread probe.
        for (const auto& [name, value] : home.env())
            ::setenv(name.c_str(), value.c_str(), 1);
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             static_cast<std::uint32_t>(threads),
             {}});

        e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
        e2e::onboard(driver);
        if (!driver.wait_for_text("Ready"))
            throw std::runtime_error("the app did not become ready: " + driver.page_text());

        e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
        if (!e2e::within(30s, [&] { return !reported_window(text_window).empty(); }))
            throw std::runtime_error("the text window did not come up");
        e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

        const std::string app_window = e2e::visible_window("ORVEL");
        if (app_window.empty())
            throw std::runtime_error("the app shows no window");
        const pid_t app =
            std::stoi(e2e::run_tool({"/usr/bin/xdotool", "getwindowpid", app_window}));
        std::this_thread::sleep_for(settle);
        print_memory("idle", app);

        bench::InProcess whisper(ORVEL_SCRIPT_MODEL, threads);
        const fs::path normalised = folder.path() / "normalised.wav";
        // Warm both sides once.
        if (dictate(pulse, text_window, speech) < 0)
            throw std::runtime_error("the warm-up dictation typed nothing");
        anchor(whisper, ffmpeg, raw, normalised);

        std::vector<double> app_times, anchor_times;
        std::printf("%-6s %10s %10s %10s\n", "pair", "app s", "anchor s", "app-anchor");
        for (int pair = 0; pair < pairs; ++pair) {
            const double app_secs = dictate(pulse, text_window, speech);
            if (app_secs < 0)
                throw std::runtime_error("a dictation typed nothing");
            const double anchor_secs = anchor(whisper, ffmpeg, raw, normalised);
            app_times.push_back(app_secs);
            anchor_times.push_back(anchor_secs);
            std::printf("%-6d %10.3f %10.3f %+10.3f\n", pair + 1, app_secs, anchor_secs,
                        app_secs - anchor_secs);
            std::fflush(stdout);
        }
        const double app_median = median(app_times);
        const double anchor_median = median(anchor_times);
        std::printf("median %10.3f %10.3f %+10.3f   ratio %.3f  (%d pairs, %d engine threads)\n",
                    app_median, anchor_median, app_median - anchor_median,
                    app_median / anchor_median, pairs, threads);
        std::this_thread::sleep_for(settle);
        print_memory(("after " + std::to_string(pairs + 1) + " dictations").c_str(), app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voice_typing_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
