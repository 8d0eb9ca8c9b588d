// The live transcription of a two-speaker meeting (espeak-ng voices taking
// turns, with pauses) on the main engine with the generated test model on 2
// threads, in one of two modes:
//   - fast: the taps are fed from the generated audio as fast as the session
//     takes it, so the figures show the engine's pace, not the clock's: how
//     far behind the room the live text stays while audio keeps coming, and
//     how long the finish takes after the stop;
//   - realtime: the taps are fed at the pace of the clock, as a meeting
//     delivers its audio, and the figure is the line latency: from the end of
//     each spoken line to the live segment event that reaches it.
// As in the app, the capture stop's ffmpeg work (both channels normalised,
// then mixed) starts with the finish and runs beside it, at the priority the
// app gives it ("background"), at normal priority ("normal"), or not at all
// ("none"); the finish is set against the estimate the stop answered.
#include "audio/wav_read.h"
#include "audio/wav_writer.h"
#include "bench_support.h"
#include "capture/live_tap.h"
#include "capture/media.h"
#include "core/app.h"
#include "core/log.h"
#include "core/runtime.h"
#include "engine/engine_state.h"
#include "engine/prepare_model.h"
#include "engine/stop_engine.h"
#include "engine/thread_choice.h"
#include "meet/live/commands.h"
#include "meet/live_meeting_state.h"
#include "support/beside_self.h"
#include "two_voice_meeting.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The capture stop's ffmpeg work on them: each normalised, then the two mixed.
void normalise_and_mix(const fs::path& folder, const std::vector<fs::path>& raw,
                       capture::media::RunPriority priority) {
    const fs::path ffmpeg = "/usr/bin/ffmpeg";
    std::vector<fs::path> normalised;
    for (const fs::path& recording : raw) {
        normalised.push_back(folder / ("normalised-" + std::to_string(normalised.size()) + ".wav"));
        bench::checked(capture::media::normalize(ffmpeg, recording, normalised.back(), priority),
                       "normalise");
    }
    const fs::path mixed = folder / "mixed.wav";
    auto args =
        bench::checked(capture::media::mix_args(normalised[0], normalised[1], mixed), "mix");
    bench::checked(capture::media::run_ffmpeg(ffmpeg, args, mixed, priority), "mix");
}

// A live segment event as it arrived.
struct SegmentEvent {
    Clock::time_point at;
    int speaker = 0;
    double stop_secs = 0;  // in the meeting
};

// How close to a line's end a segment must reach to count as that line's text
// on screen: the end of a line is trailing sound, which a segment may leave out.
constexpr double kLineEndSlackSecs = 1.0;

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

// A window as the session took it (its log line): the channel, where its
// speech lies, when the window rule made it due and when the loop took it,
// in seconds of the meeting.
struct TakenWindow {
    int channel = 0;
    double from = 0;
    double to = 0;
    double due_at = 0;
    double taken_at = 0;
};

std::vector<TakenWindow> taken_windows(const fs::path& log_file) {
    static const std::regex taken(
        R"(window taken: channel (\d+), speech ([\d.]+)s to ([\d.]+)s, due at ([\d.]+)s, )"
        R"(taken at ([\d.]+)s)");
    std::vector<TakenWindow> windows;
    std::ifstream in(log_file);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, taken))
            windows.push_back({std::stoi(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]),
                               std::stod(m[5])});
    }
    return windows;
}

// One spoken line that the live text reached: the seconds from its end, as
// fed, to the first segment event of its speaker reaching the line's end;
// of them the wait the window rule imposed (from the line's end to the
// moment its window was due), the queue (from then until the session took
// the window) and the rest (the window built, transcribed and its segment
// delivered).
struct LineFigures {
    std::size_t line = 0;
    double latency = 0;
    std::optional<double> rule;
    std::optional<double> queue;
};

std::vector<LineFigures> line_figures(const bench::Meeting& meeting,
                                      const std::vector<Clock::time_point>& line_fed,
                                      const std::vector<SegmentEvent>& events,
                                      const std::vector<TakenWindow>& windows) {
    std::vector<LineFigures> figures;
    for (std::size_t i = 0; i < line_fed.size(); ++i) {
        const bench::Line& line = meeting.lines[i];
        const double end = static_cast<double>(line.end) / meeting.rate;
        for (const SegmentEvent& event : events) {
            if (event.speaker != line.speaker || event.stop_secs < end - kLineEndSlackSecs)
                continue;
            LineFigures f{i, seconds(event.at - line_fed[i]), std::nullopt, std::nullopt};
            for (const TakenWindow& window : windows) {
                if (window.channel == line.speaker && window.from <= end &&
                    window.to >= end - kLineEndSlackSecs) {
                    f.rule = std::max(0.0, window.due_at - end);
                    f.queue = std::max(0.0, window.taken_at - std::max(window.due_at, end));
                    break;
                }
            }
            figures.push_back(f);
            break;
        }
    }
    return figures;
}

// Each request's time to be built (written and joined by ffmpeg) and to be
// answered by the engine (its log line).
struct RequestTimes {
    std::vector<double> built;
    std::vector<double> answered;
};

RequestTimes request_times(const fs::path& log_file) {
    static const std::regex timed(R"(built in ([\d.]+)s, answered in ([\d.]+)s)");
    RequestTimes times;
    std::ifstream in(log_file);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, timed)) {
            times.built.push_back(std::stod(m[1]));
            times.answered.push_back(std::stod(m[2]));
        }
    }
    return times;
}

void print_spread(const char* what, const std::vector<double>& values) {
    if (values.empty())
        return;
    std::printf("  %-44s median %.2f s, p95 %.2f s, max %.2f s\n", what, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(
            "usage: live_meeting_bench MODEL [SECONDS] [THREADS] [fast|realtime] "
            "[background|normal|none]\n",
            stderr);
        return 2;
    }
    const fs::path model = fs::absolute(argv[1]);
    const double length = argc > 2 ? std::stod(argv[2]) : 600.0;
    const auto threads = static_cast<std::uint32_t>(argc > 3 ? std::stoi(argv[3]) : 2);
    const std::string mode = argc > 4 ? argv[4] : "fast";
    if (mode != "fast" && mode != "realtime") {
        std::fprintf(stderr, "live_meeting_bench: unknown mode %s\n", mode.c_str());
        return 2;
    }
    const bool real_time = mode == "realtime";
    const std::string beside = argc > 5 ? argv[5] : "background";
    if (beside != "background" && beside != "normal" && beside != "none") {
        std::fprintf(stderr, "live_meeting_bench: unknown ffmpeg priority %s\n", beside.c_str());
        return 2;
    }
    try {
        bench::ScratchFolder folder("live-meeting-bench");
        ::setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder.path() / "cache").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        std::string path =
            std::string(KESTO_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        const fs::path models = folder.path() / "data" / "com.orvel.app" / "models";
        fs::create_directories(models);
        fs::create_symlink(model, models / "ggml-bench.bin");
        // The session's own account of its windows goes to this log.
        const fs::path log_file = folder.path() / "bench-log.txt";
        bench::checked(core::log::init(log_file), "start the log");
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});

        std::printf("building a %.0f s two-speaker meeting with espeak-ng ...\n", length);
        bench::Meeting meeting = bench::build_meeting(folder.path(), length);
        const std::vector<fs::path> recordings = bench::write_channels(folder.path(), meeting);

        core::Runtime runtime(4, 4);
        std::mutex mutex;
        std::vector<std::pair<Clock::time_point, float>> behind;  // lag reports
        std::vector<SegmentEvent> segments;
        std::optional<Clock::time_point> finished_at;
        bool failed = false;
        core::App app(
            runtime,
            core::App::Hooks{[&](std::string_view name, const core::Json& payload) {
                                 std::lock_guard lock(mutex);
                                 if (name == "engine:segment" && payload.contains("liveSession"))
                                     segments.push_back({Clock::now(), payload.value("speaker", 0),
                                                         payload["stopCs"].get<double>() / 100.0});
                                 if (name == "engine:live-lag")
                                     behind.emplace_back(Clock::now(),
                                                         payload["behindSecs"].get<float>());
                                 if (name == "engine:live-finish" && payload["done"] == true) {
                                     finished_at = Clock::now();
                                     failed = payload["failed"].get<bool>();
                                 }
                             },
                             nullptr, nullptr});
        auto engine_state = std::make_shared<engine::EngineState>();
        app.manage(engine_state);
        auto prepared = asio::co_spawn(runtime.executor(),
                                       engine::prepare_model(engine_state, app, "bench", "cpu"),
                                       asio::use_future)
                            .get();
        bench::checked(std::move(prepared), "prepare the model");

        auto live = std::make_shared<meet::LiveMeetingState>();
        live->environment->tool_dirs = [] {
            return std::vector<fs::path>{fs::path(ORVEL_RESOURCES_DIR)};
        };
        const fs::path journal = folder.path() / "taps";
        fs::create_directories(journal);
        meet::TapList taps{
            std::make_shared<capture::live::LiveTap>("mic", journal, meeting.rate),
            std::make_shared<capture::live::LiveTap>("system", journal, meeting.rate)};

        const Clock::time_point start = Clock::now();
        auto session = meet::live::start_live_meeting(app, live, taps, {});
        std::vector<Clock::time_point> line_fed;  // when each line's last sample went in
        auto push = [&](std::size_t at, std::size_t n) {
            taps[0]->push({meeting.mic.data() + at, n});
            taps[1]->push({meeting.system.data() + at, n});
            const Clock::time_point now = Clock::now();
            while (line_fed.size() < meeting.lines.size() &&
                   meeting.lines[line_fed.size()].end <= at + n)
                line_fed.push_back(now);
        };
        if (real_time) {
            // 20 ms blocks on the clock, as a sound server delivers them.
            const std::size_t block = meeting.rate / 50;
            for (std::size_t at = 0; at < meeting.mic.size();) {
                const std::size_t n = std::min(block, meeting.mic.size() - at);
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds((at + n) * 1'000'000 / meeting.rate));
                push(at, n);
                at += n;
            }
        } else {
            // 0.5 s blocks whenever less than 2 s is waiting in the taps.
            const std::size_t block = meeting.rate / 2;
            for (std::size_t at = 0; at < meeting.mic.size();) {
                if (taps[0]->pending_samples() > 2 * meeting.rate) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                const std::size_t n = std::min(block, meeting.mic.size() - at);
                push(at, n);
                at += n;
            }
        }
        const Clock::time_point fed = Clock::now();
        const auto stopped = meet::live::stop_live_meeting(*live, taps);
        const Clock::time_point stop = Clock::now();
        std::optional<double> ffmpeg_secs;
        std::thread capture_stop;
        if (beside != "none") {
            capture_stop = std::thread([&] {
                const auto priority = beside == "background"
                                          ? capture::media::RunPriority::Background
                                          : capture::media::RunPriority::Normal;
                const Clock::time_point began = Clock::now();
                try {
                    normalise_and_mix(folder.path(), recordings, priority);
                    ffmpeg_secs = seconds(Clock::now() - began);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "live_meeting_bench: %s\n", e.what());
                }
            });
        }
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (finished_at)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (capture_stop.joinable())
            capture_stop.join();
        // The steady part: lag reports from the second quarter of the feed on.
        std::vector<float> steady;
        {
            std::lock_guard lock(mutex);
            for (const auto& [when, secs] : behind) {
                if (when > start + (fed - start) / 4 && when <= fed)
                    steady.push_back(secs);
            }
        }
        std::sort(steady.begin(), steady.end());
        const double feed_secs = seconds(fed - start);
        const double finish_secs = seconds(*finished_at - stop);
        std::printf("session %llu, %u engine threads, meeting %.0f s at %u Hz, two channels, %s\n",
                    static_cast<unsigned long long>(session), threads, length, meeting.rate,
                    real_time ? "fed in real time" : "fed as fast as taken");
        if (real_time) {
            std::vector<LineFigures> figures;
            {
                std::lock_guard lock(mutex);
                figures = line_figures(meeting, line_fed, segments, taken_windows(log_file));
            }
            std::printf("  spoken lines: %zu, reached by the live text: %zu\n", line_fed.size(),
                        figures.size());
            std::printf(
                "  per line: latency = the window rule's wait + the rest (of it the "
                "queue; then build, engine, delivery)\n");
            std::vector<double> latencies, rules, rests, queues, requests;
            for (const LineFigures& f : figures) {
                latencies.push_back(f.latency);
                if (!f.rule) {
                    std::printf("    line %3zu: %6.2f s  (no window found)\n", f.line, f.latency);
                    continue;
                }
                const double rest = f.latency - *f.rule;
                rules.push_back(*f.rule);
                rests.push_back(rest);
                queues.push_back(*f.queue);
                requests.push_back(rest - *f.queue);
                std::printf(
                    "    line %3zu: %6.2f s = rule %5.2f s + rest %5.2f s (queue %5.2f s, "
                    "build/engine/delivery %5.2f s)\n",
                    f.line, f.latency, *f.rule, rest, *f.queue, rest - *f.queue);
            }
            print_spread("line latency:", latencies);
            print_spread("the window rule's wait:", rules);
            print_spread("the rest:", rests);
            print_spread("  of it the queue:", queues);
            print_spread("  of it build, engine and delivery:", requests);
            const RequestTimes times = request_times(log_file);
            std::printf("  requests: %zu\n", times.built.size());
            print_spread("  each built (written, joined by ffmpeg):", times.built);
            print_spread("  each answered by the engine:", times.answered);
        }
        std::printf("  audio taken by the session in:      %8.1f s  (%.2f x real time)\n",
                    feed_secs, length / feed_secs);
        std::printf("  lag reports while feeding:           %zu\n", steady.size());
        if (!steady.empty())
            std::printf("  behind (steady part): median %.1f s, max %.1f s\n",
                        steady[steady.size() / 2], steady.back());
        std::printf("  owed at stop: %.1f s, estimate %s\n", stopped.pending_secs,
                    stopped.eta_secs ? (std::to_string(*stopped.eta_secs) + " s").c_str() : "none");
        std::printf(
            "  finish after stop:                   %8.1f s  (%.3f of the meeting's length)%s\n",
            finish_secs, finish_secs / length, failed ? "  FAILED" : "");
        if (stopped.eta_secs && *stopped.eta_secs > 0)
            std::printf("  finish over its estimate:            %8.2f\n",
                        finish_secs / *stopped.eta_secs);
        if (ffmpeg_secs)
            std::printf("  capture stop's ffmpeg beside it (%s priority): %.1f s\n", beside.c_str(),
                        *ffmpeg_secs);
        engine::sidecar::stop_engine(*engine_state);
        runtime.shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_meeting_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
