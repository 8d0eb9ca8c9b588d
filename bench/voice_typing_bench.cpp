// Voice Typing end to end on the real application against its bare anchor,
// in interleaved pairs:
//   - the app: the dictation shortcut held with xdotool while speech plays
//     into a private sound server's test microphone, then released; timed from
//     the key release to the text appearing in another program's GTK window;
//   - the anchor: ffmpeg's loudness normalisation of the same clip as the
//     microphone records it (its rate and channels, as the app's recorder
//     logs them), then a warm libwhisper request in this process
//     (same model, same threads).
// Prints each pair, the medians, their ratio and their difference, with each
// side's steps: the app's capture stop and engine pass from its own log (the
// rest is the page's hand-over and the typing), the anchor's normalisation
// and transcription; and the memory (PSS) of the app and each process it
// started, settled, once idle before the first dictation, once after the
// first (the warm-up, which loads what every later dictation reuses) and
// once after the last, with the growth from the first to the last: what the
// app keeps per dictation (its private dirty memory).
//
// usage: voice_typing_bench [PAIRS] [THREADS] [SETTLE_SECONDS]    (defaults: 7, 2, 45)
// Run it under a display and session bus of its own, pinned to the cores it
// may use, e.g.
//   taskset -c 2,3 tests/e2e/with_display.sh build/bench/voice_typing_bench
#include "app_memory.h"
#include "app_start.h"
#include "audio/wav_read.h"
#include "bench_support.h"
#include "capture/media.h"
#include "capture/pulse_server.h"
#include "e2e/process_tree.h"
#include "median.h"
#include "support/beside_self.h"
#include "support/build_files.h"
#include "whisper_baseline.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::Clock;

using bench::median;

// The window id the text window reported in its {"window": id} line.
std::string reported_window(const e2e::AppProcess& program) {
    std::istringstream lines(program.output());
    for (std::string line; std::getline(lines, line);) {
        auto json = core::Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("window"))
            return std::to_string(json["window"].get<unsigned long>());
    }
    return {};
}

// The seconds of the app's last capture stop and last dictation engine pass,
// from the "total_s=" of their timing lines in the app's log; negative when
// the log has none.
struct AppSteps {
    double capture_stop = -1;
    double engine = -1;
};

double total_seconds(const std::string& line) {
    const auto at = line.find("total_s=");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 8);
}

AppSteps last_app_steps(const fs::path& app_data_dir) {
    AppSteps steps;
    bench::for_each_log_line(app_data_dir, [&](const std::string& line) {
        if (line.find("capture-timing ") != std::string::npos)
            steps.capture_stop = total_seconds(line);
        else if (line.find("transcribe-timing pass=dictation ") != std::string::npos)
            steps.engine = total_seconds(line);
    });
    return steps;
}

// The rate and channel count of the microphone's recording, from the
// recorder's "[mic] device='…', <rate> Hz, <channels> ch" line in the app's
// log; none while the log does not hold it yet.
struct MicrophoneFormat {
    std::string rate;
    std::string channels;
};

std::optional<MicrophoneFormat> logged_microphone(const fs::path& app_data_dir) {
    std::optional<MicrophoneFormat> format;
    bench::for_each_log_line(app_data_dir, [&](const std::string& line) {
        const auto device = line.find("[mic] device=");
        const auto hz = line.find(" Hz, ", device);
        const auto ch = line.find(" ch,", hz);
        if (device == std::string::npos || hz == std::string::npos || ch == std::string::npos)
            return;
        const auto rate_from = line.rfind(' ', hz - 1) + 1;
        format = MicrophoneFormat{line.substr(rate_from, hz - rate_from),
                                  line.substr(hz + 5, ch - (hz + 5))};
    });
    return format;
}

// One dictation on the app: seconds from the key release to the text in the
// window, or a negative number when no text came within two minutes.
double dictate(const capture_testing::PulseServer& pulse, const e2e::AppProcess& text_window,
               const fs::path& speech) {
    // The text window writes nothing but a line per change of its text: any
    // growth of its output is the dictation's text. (Only the length is read
    // while waiting, so the wait takes next to no time from the cores the app
    // runs on.)
    const std::size_t before = text_window.output().size();
    e2e::run_tool({"/usr/bin/xdotool", "keydown", "ctrl+alt+d"});
    std::this_thread::sleep_for(500ms);  // the recorder starts
    pulse.play(speech);
    const Clock::time_point released = Clock::now();
    e2e::run_tool({"/usr/bin/xdotool", "keyup", "ctrl+alt+d"});
    const Clock::time_point deadline = released + 120s;
    while (Clock::now() < deadline) {
        if (text_window.output().size() > before)
            return bench::seconds_since(released);
        std::this_thread::sleep_for(2ms);
    }
    return -1.0;
}

// The anchor: normalise the recording as capture stop does, then transcribe;
// the seconds of each step.
struct AnchorSteps {
    double normalise = 0;
    double transcribe = 0;
    double total() const { return normalise + transcribe; }
};

AnchorSteps anchor(bench::InProcess& whisper, const fs::path& ffmpeg, const fs::path& raw,
                   const fs::path& normalised) {
    const Clock::time_point start = Clock::now();
    bench::checked(capture::media::normalize(ffmpeg, raw, normalised), "normalise");
    AnchorSteps steps;
    steps.normalise = bench::seconds_since(start);
    const Clock::time_point transcribing = Clock::now();
    whisper.transcribe_file(normalised);
    steps.transcribe = bench::seconds_since(transcribing);
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const auto settle = std::chrono::seconds(argc > 3 ? std::max(0, std::atoi(argv[3])) : 45);
    if (!bench::has_display("voice_typing_bench"))
        return 2;
    try {
        bench::ScratchFolder folder("voice-typing-bench");
        const fs::path speech = testing_support::test_data_dir() / "jfk.wav";
        const fs::path ffmpeg = "/usr/bin/ffmpeg";

        capture_testing::PulseServer pulse;
        e2e::ModelHost host;
        e2e::DesktopHome home;
        bench::keep_engine_threads(home, threads);
        e2e::WebDriver driver(ORVEL_E2E_APP_BINARY, {"--automation"}, host.app_env(home));
        const pid_t app = bench::ready_app(driver);

        e2e::AppProcess text_window({ORVEL_TEXT_WINDOW}, {});
        if (!e2e::within(30s, [&] { return !reported_window(text_window).empty(); }))
            throw std::runtime_error("the text window did not come up");
        e2e::run_tool({"/usr/bin/xdotool", "windowfocus", "--sync", reported_window(text_window)});

        std::this_thread::sleep_for(settle);
        bench::print_memory("idle", app);

        bench::InProcess whisper(ORVEL_SCRIPT_MODEL, threads);
        const fs::path normalised = folder.path() / "normalised.wav";
        // Warm both sides once.
        if (dictate(pulse, text_window, speech) < 0)
            throw std::runtime_error("the warm-up dictation typed nothing");
        // The clip as the microphone records it: float samples at the rate and
        // with the channels the app's recorder logged for the device.
        // The log is written behind the recording: its line may come later.
        std::optional<MicrophoneFormat> logged;
        e2e::within(10s,
                    [&] { return (logged = logged_microphone(home.app_data_dir())).has_value(); });
        if (!logged)
            throw std::runtime_error("the app's log names no microphone format");
        const MicrophoneFormat format = *logged;
        std::printf("the anchor normalises the clip as recorded: %s Hz, %s channel(s), float\n",
                    format.rate.c_str(), format.channels.c_str());
        const fs::path raw = folder.path() / "recorded.wav";
        e2e::run_tool({"/usr/bin/sox", speech.string(), "-r", format.rate, "-c", format.channels,
                       "-e", "floating-point", "-b", "32", raw.string()});
        anchor(whisper, ffmpeg, raw, normalised);
        std::this_thread::sleep_for(settle);
        const bench::AppMemory warm = bench::print_memory("after the first dictation", app);

        std::vector<double> app_times, anchor_times, stop_times, engine_times, rest_times,
            normalise_times, transcribe_times;
        std::printf("%-6s %8s %8s %8s | app: %6s %6s %6s | anchor: %6s %6s\n", "pair", "app s",
                    "anchor s", "app-anc", "stop", "engine", "rest", "norm", "whisper");
        for (int pair = 0; pair < pairs; ++pair) {
            const double app_secs = dictate(pulse, text_window, speech);
            if (app_secs < 0)
                throw std::runtime_error("a dictation typed nothing");
            const AppSteps steps = last_app_steps(home.app_data_dir());
            const AnchorSteps anchor_steps = anchor(whisper, ffmpeg, raw, normalised);
            const double rest = app_secs - steps.capture_stop - steps.engine;
            app_times.push_back(app_secs);
            anchor_times.push_back(anchor_steps.total());
            stop_times.push_back(steps.capture_stop);
            engine_times.push_back(steps.engine);
            rest_times.push_back(rest);
            normalise_times.push_back(anchor_steps.normalise);
            transcribe_times.push_back(anchor_steps.transcribe);
            std::printf("%-6d %8.3f %8.3f %+8.3f | app: %6.3f %6.3f %6.3f | anchor: %6.3f %6.3f\n",
                        pair + 1, app_secs, anchor_steps.total(), app_secs - anchor_steps.total(),
                        steps.capture_stop, steps.engine, rest, anchor_steps.normalise,
                        anchor_steps.transcribe);
            std::fflush(stdout);
        }
        const double app_median = median(app_times);
        const double anchor_median = median(anchor_times);
        std::printf("median %8.3f %8.3f %+8.3f | app: %6.3f %6.3f %6.3f | anchor: %6.3f %6.3f\n",
                    app_median, anchor_median, app_median - anchor_median, median(stop_times),
                    median(engine_times), median(rest_times), median(normalise_times),
                    median(transcribe_times));
        std::printf("ratio %.3f, difference %+.3f s  (%d pairs, %d engine threads)\n",
                    app_median / anchor_median, app_median - anchor_median, pairs, threads);
        std::this_thread::sleep_for(settle);
        const bench::AppMemory last = bench::print_memory(
            ("after " + std::to_string(pairs + 1) + " dictations").c_str(), app);
        // What the app wrote is its private dirty memory; its private clean
        // memory grows too when other WebKit processes that mapped the same
        // libraries end, so it is printed beside, with their counts.
        std::printf(
            "growth over dictations 2 to %d, private dirty (private) MB: web process "
            "%+.1f (%+.1f), app without the engine %+.1f (%+.1f); other WebKit "
            "processes %d then %d\n",
            pairs + 1, last.web_dirty_mb - warm.web_dirty_mb,
            last.web_private_mb - warm.web_private_mb, last.dirty_mb - warm.dirty_mb,
            last.private_mb - warm.private_mb, warm.other_webkit, last.other_webkit);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voice_typing_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
