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
// app keeps per dictation (its private dirty memory). Beside it, the web
// process's and the app's private dirty memory after every dictation (the
// lowest reading over the 15 s after its text came) and the growth fitted to
// them, with its standard error.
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <numeric>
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

// The app's private dirty memory at the same point after every dictation:
// the lowest of the readings taken once a second over the window after its
// text came. The page's full collection comes 5 to 10 s after a dictation's
// events stop; before and after it the web process drifts by a few MB (its
// script heap collects lazily, its allocator gives pages back late), so the
// lowest reading once the collection had its chance is what stays. Each sum
// is its own lowest.
struct SettledMemory {
    double web_dirty_mb = std::numeric_limits<double>::infinity();
    double dirty_mb = std::numeric_limits<double>::infinity();
};

constexpr auto settled_window = 15s;

SettledMemory settled_memory(pid_t app, Clock::time_point typed) {
    SettledMemory lowest;
    for (auto at = typed + 1s; at <= typed + settled_window; at += 1s) {
        std::this_thread::sleep_until(at);
        const bench::AppMemory sums = bench::read_app_memory(app).sums;
        lowest.web_dirty_mb = std::min(lowest.web_dirty_mb, sums.web_dirty_mb);
        lowest.dirty_mb = std::min(lowest.dirty_mb, sums.dirty_mb);
    }
    return lowest;
}

// Reads settled_memory on a thread of its own from now, while the anchor
// runs; the caller waits for it with get().
std::future<SettledMemory> settle_in_background(pid_t app) {
    return std::async(std::launch::async, settled_memory, app, Clock::now());
}

// The least-squares line through values taken one step apart: its slope per
// step and the slope's standard error, from the values' scatter about the
// line (zero with fewer than three values).
struct Slope {
    double per_step = 0;
    double standard_error = 0;
};

Slope fitted_slope(const std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n < 2)
        return {};
    const double mean_step = (n - 1) / 2.0;
    const double mean_value = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double steps_square = 0, steps_values = 0;
    for (std::size_t i = 0; i < n; ++i) {
        steps_square += (i - mean_step) * (i - mean_step);
        steps_values += (i - mean_step) * (values[i] - mean_value);
    }
    Slope slope;
    slope.per_step = steps_values / steps_square;
    if (n > 2) {
        double residual_square = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double residual = values[i] - mean_value - slope.per_step * (i - mean_step);
            residual_square += residual * residual;
        }
        slope.standard_error = std::sqrt(residual_square / (n - 2) / steps_square);
    }
    return slope;
}

void print_series(const char* what, const std::vector<double>& values) {
    std::printf("  %s:", what);
    for (double value : values)
        std::printf(" %.1f", value);
    std::printf("\n");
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
        std::future<SettledMemory> settling = settle_in_background(app);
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
        std::vector<SettledMemory> settled{settling.get()};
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
            settling = settle_in_background(app);
            const AppSteps steps = last_app_steps(home.app_data_dir());
            const AnchorSteps anchor_steps = anchor(whisper, ffmpeg, raw, normalised);
            settled.push_back(settling.get());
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
        // That difference of two readings carries the web process's drift
        // between them (a few MB either way), as large as what 20 dictations
        // would keep at 100 KB each: it is kept as the whole picture beside
        // earlier runs. The line fitted to a reading after every dictation
        // averages the drift out, and its standard error says how far.
        std::vector<double> web_series, app_series;
        for (const SettledMemory& memory : settled) {
            web_series.push_back(memory.web_dirty_mb);
            app_series.push_back(memory.dirty_mb);
        }
        std::printf(
            "private dirty MB after each dictation (the lowest over %lld s after its "
            "text came):\n",
            static_cast<long long>(settled_window.count()));
        print_series("web process", web_series);
        print_series("app without the engine", app_series);
        const Slope web = fitted_slope(web_series);
        const Slope whole = fitted_slope(app_series);
        std::printf(
            "growth over dictations 2 to %d fitted to them (slope x %d +- its standard "
            "error), private dirty MB: web process %+.1f +- %.1f, app without the "
            "engine %+.1f +- %.1f\n",
            pairs + 1, pairs, web.per_step * pairs, web.standard_error * pairs,
            whole.per_step * pairs, whole.standard_error * pairs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voice_typing_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
