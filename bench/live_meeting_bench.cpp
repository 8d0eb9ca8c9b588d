// The live transcription of a two-speaker meeting (espeak-ng voices taking
// turns, with pauses) on the main engine with the generated test model on 2
// threads. The taps are fed from the generated audio as fast as the session
// takes it, so the figures show the engine's pace, not the clock's: how far
// behind the room the live text stays while audio keeps coming, and how long
// the finish takes after the stop.
#include "audio/wav_read.h"
#include "bench_support.h"
#include "capture/live_tap.h"
#include "core/app.h"
#include "core/runtime.h"
#include "engine/engine_state.h"
#include "engine/prepare_model.h"
#include "engine/stop_engine.h"
#include "engine/thread_choice.h"
#include "meet/live_commands.h"
#include "meet/live_meeting_state.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kLines[] = {
    "Good morning everyone, thanks for joining the weekly planning call.",
    "Let us start with the budget for the next quarter.",
    "The numbers are ready and I will share my screen in a moment.",
    "Marketing asked for a larger share this time.",
    "I think we should look at the results of last year first.",
    "Sales grew by twelve percent, mostly in the second half.",
    "That is good news, but the costs grew as well.",
    "Can we move the product launch to October?",
    "October works for the design team, not for support.",
    "Then let us agree on the first week of November.",
    "I will write the summary and send it after the call.",
    "Does anyone have questions before we move on?",
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One espeak-ng phrase as mono samples at its own rate.
audio::MonoAudio phrase(const fs::path& folder, int index, const char* voice) {
    fs::path wav = folder / ("line-" + std::to_string(index) + "-" + voice + ".wav");
    std::string command = std::string("espeak-ng -v ") + voice + " -w '" + wav.string() + "' '" +
                          kLines[index % std::size(kLines)] + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("espeak-ng failed");
    return bench::checked(audio::read_wav_mono(wav), "read a phrase");
}

struct Meeting {
    std::vector<float> mic;
    std::vector<float> system;
    std::uint32_t rate = 0;
};

// Two voices taking turns with pauses of 0.4 to 2.5 s until `length` seconds.
Meeting build_meeting(const fs::path& folder, double length) {
    Meeting m;
    std::vector<audio::MonoAudio> a, b;
    for (int i = 0; i < static_cast<int>(std::size(kLines)); ++i) {
        a.push_back(phrase(folder, i, "en-us"));
        b.push_back(phrase(folder, i + 5, "en-gb"));
    }
    m.rate = a[0].sample_rate;
    const auto total = static_cast<std::size_t>(length * m.rate);
    std::size_t turn = 0;
    while (m.mic.size() < total) {
        const auto& line = (turn % 2 == 0 ? a : b)[turn / 2 % a.size()].samples;
        auto& speaking = turn % 2 == 0 ? m.mic : m.system;
        auto& listening = turn % 2 == 0 ? m.system : m.mic;
        speaking.insert(speaking.end(), line.begin(), line.end());
        listening.insert(listening.end(), line.size(), 0.0f);
        const auto pause =
            static_cast<std::size_t>((0.4 + 0.3 * static_cast<double>(turn % 8)) * m.rate);
        m.mic.insert(m.mic.end(), pause, 0.0f);
        m.system.insert(m.system.end(), pause, 0.0f);
        ++turn;
    }
    m.mic.resize(total);
    m.system.resize(total);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: live_meeting_bench MODEL [SECONDS] [THREADS]\n", stderr);
        return 2;
    }
    const fs::path model = fs::absolute(argv[1]);
    const double length = argc > 2 ? std::stod(argv[2]) : 600.0;
    const auto threads = static_cast<std::uint32_t>(argc > 3 ? std::stoi(argv[3]) : 2);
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
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});

        std::printf("building a %.0f s two-speaker meeting with espeak-ng ...\n", length);
        Meeting meeting = build_meeting(folder.path(), length);

        core::Runtime runtime(4, 4);
        std::mutex mutex;
        std::vector<std::pair<Clock::time_point, float>> behind;  // lag reports
        std::optional<Clock::time_point> finished_at;
        bool failed = false;
        core::App app(
            runtime,
            core::App::Hooks{[&](std::string_view name, const core::Json& payload) {
                                 std::lock_guard lock(mutex);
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
        auto session = engine::live::start_live_meeting(app, live, taps, {});
        // Feed in 0.5 s blocks whenever less than 2 s is waiting in the taps.
        const std::size_t block = meeting.rate / 2;
        std::vector<std::pair<double, double>> samples;  // meeting seconds fed, fill figures' lag
        for (std::size_t at = 0; at < meeting.mic.size();) {
            if (taps[0]->pending_samples() > 2 * meeting.rate) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const std::size_t n = std::min(block, meeting.mic.size() - at);
            taps[0]->push({meeting.mic.data() + at, n});
            taps[1]->push({meeting.system.data() + at, n});
            at += n;
        }
        const Clock::time_point fed = Clock::now();
        const auto stopped = engine::live::stop_live_meeting(*live, taps);
        const Clock::time_point stop = Clock::now();
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (finished_at)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
        std::printf("session %llu, %u engine threads, meeting %.0f s at %u Hz, two channels\n",
                    static_cast<unsigned long long>(session), threads, length, meeting.rate);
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
        engine::sidecar::stop_engine(*engine_state);
        runtime.shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_meeting_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
