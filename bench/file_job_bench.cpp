// What a whole file transcription costs against doing its two steps by hand:
// file_transcribe_start through the command dispatcher until
// "file-transcribe:finished" (conversion with cancel checks, duration read,
// the engine pass on the main engine process with its progress events, the
// clean-up, the save with its export and the speaker naming) against a bare
// ffmpeg run of the same normalising conversion followed by libwhisper called
// in this process on the converted audio, same model, same thread count,
// greedy decoding. The two sides run alternately on a 10-minute MP3 made from
// the speech; it prints the times, the medians and job over by-hand.
//
// usage: file_job_bench MODEL SPEECH_WAV [THREADS] [RUNS] [MINUTES]
//   MODEL       a Whisper ggml model (the script test model will do)
//   SPEECH_WAV  16 kHz mono 16-bit speech, repeated to make the test file
#include "api/command_table.h"
#include "bench_support.h"
#include "capture/capture_state.h"
#include "capture/media.h"
#include "core/app.h"
#include "core/db.h"
#include "core/dispatch.h"
#include "core/library_file.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "engine/engine_state.h"
#include "engine/prepare_model.h"
#include "engine/stop_engine.h"
#include "engine/thread_choice.h"
#include "file_job/file_job_state.h"
#include "median.h"
#include "support/beside_self.h"
#include "whisper_baseline.h"

#include <whisper.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::checked;
using bench::Clock;
using bench::InProcess;
using bench::read_file;
using bench::repeated_wav;
using bench::seconds_since;

// The application's back end without windows, in a private data folder
// whose models folder holds the model, with its library and export folder.
class Backend {
  public:
    Backend(const fs::path& folder, const fs::path& model, std::uint32_t threads)
        : app_(runtime_, hooks()) {
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::path models = folder / "data" / "com.orvel.app" / "models";
        fs::create_directories(models);
        fs::create_symlink(fs::absolute(model), models / "ggml-bench.bin");
        // The thread count as if the probe had measured it.
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});
        auto store = checked(core::settings_store(), "settings");
        store->set("engine", core::Json{{"computeDevice", "cpu"}});
        store->set("storage", core::Json{{"exportDir", (folder / "export").string()}});
        app_.manage(state_);
        app_.manage(std::make_shared<capture::CaptureState>());
        app_.manage(std::make_shared<file_job::FileTranscribeState>());
        app_.manage(std::make_shared<core::Db>(checked(data::init::open_library(), "library")));
        dispatcher_.emplace(app_, api::command_table());
        auto prepared =
            asio::co_spawn(runtime_.executor(), engine::prepare_model(state_, app_, "bench", "cpu"),
                           asio::use_future)
                .get();
        checked(std::move(prepared), "model preparation");
    }
    ~Backend() {
        engine::sidecar::stop_engine(*state_);
        runtime_.shutdown();
    }

    // Seconds from the start command to the job's final event.
    double transcribe(const fs::path& media) {
        Clock::time_point start = Clock::now();
        std::promise<core::Answer> answer;
        auto future = answer.get_future();
        dispatcher_->dispatch({"file_transcribe_start",
                               core::Json{{"opts", {{"path", media.string()}}}}, "main",
                               core::Responder([&](core::Answer a) { answer.set_value(a); })});
        core::Answer started = future.get();
        if (!started.ok)
            throw std::runtime_error("file_transcribe_start failed: " + started.value.dump());
        std::unique_lock held(mutex_);
        ended_.wait(held, [&] { return outcome_.has_value(); });
        double seconds = seconds_since(start);
        std::string event = std::exchange(outcome_, std::nullopt).value();
        if (event != "file-transcribe:finished")
            throw std::runtime_error("the job failed: " + event);
        return seconds;
    }

  private:
    core::App::Hooks hooks() {
        core::App::Hooks hooks;
        hooks.emit = [this](std::string_view name, const core::Json& payload) {
            if (name != "file-transcribe:finished" && name != "file-transcribe:failed")
                return;
            std::lock_guard held(mutex_);
            outcome_ = name == "file-transcribe:finished" ? std::string(name) : payload.dump();
            ended_.notify_all();
        };
        return hooks;
    }

    core::Runtime runtime_{4, 4};
    core::App app_;
    std::optional<core::Dispatcher> dispatcher_;
    std::shared_ptr<engine::EngineState> state_ = std::make_shared<engine::EngineState>();
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<std::string> outcome_;
};

// The conversion and the in-process transcription, by hand: the whole time,
// and the conversion's share.
std::pair<double, double> by_hand(const fs::path& ffmpeg, const fs::path& media,
                                  const fs::path& wav, InProcess& whisper) {
    Clock::time_point start = Clock::now();
    auto args = checked(capture::media::normalize_args(media, wav), "ffmpeg arguments");
    checked(capture::media::run_ffmpeg(ffmpeg, args, wav), "ffmpeg");
    double conversion = seconds_since(start);
    whisper.transcribe_file(wav);
    double seconds = seconds_since(start);
    fs::remove(wav);
    return {seconds, conversion};
}

using bench::median;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: file_job_bench MODEL SPEECH_WAV [THREADS] [RUNS] [MINUTES]\n", stderr);
        return 2;
    }
    const fs::path model = argv[1];
    const int threads = argc > 3 ? std::stoi(argv[3]) : 4;
    const int runs = argc > 4 ? std::stoi(argv[4]) : 5;
    const int minutes = argc > 5 ? std::stoi(argv[5]) : 10;
    try {
        bench::ScratchFolder folder("file-job-bench");
        whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        // The engine beside this build's programs, found the way the app finds it.
        std::string path =
            std::string(KESTO_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        auto ffmpeg = paths::find_executable("ffmpeg");
        if (!ffmpeg)
            throw std::runtime_error("ffmpeg is not on the PATH");

        // The test file: the speech repeated, as a mono MP3.
        std::vector<float> speech = kesto::decode_wav(read_file(argv[2]));
        fs::path repeated = folder.path() / "repeated.wav";
        std::ofstream(repeated, std::ios::binary) << repeated_wav(speech, minutes * 60.0);
        fs::path media = folder.path() / "Ten minute talk.mp3";
        checked(capture::media::run_ffmpeg(*ffmpeg,
                                           {"-i", repeated.string(), "-b:a", "64k", media.string(),
                                            "-y", "-loglevel", "error"},
                                           media),
                "making the MP3");
        fs::remove(repeated);

        InProcess whisper(model.string(), threads);
        Backend backend(folder.path(), model, static_cast<std::uint32_t>(threads));
        std::printf("model %s, %d threads, %d runs, %d minutes of speech as MP3\n", model.c_str(),
                    threads, runs, minutes);
        fs::path converted = folder.path() / "converted.wav";
        std::vector<double> hand, job;
        std::printf("\n  run   ffmpeg + in-process  (ffmpeg)    file job\n");
        for (int i = 0; i < runs; ++i) {
            auto [total, conversion] = by_hand(*ffmpeg, media, converted, whisper);
            hand.push_back(total);
            job.push_back(backend.transcribe(media));
            std::printf("  %3d   %13.3f s  %7.3f s  %9.3f s\n", i + 1, total, conversion,
                        job.back());
            std::fflush(stdout);
        }
        std::printf("  median ffmpeg + in-process:  %.3f s\n", median(hand));
        std::printf("  median file job:             %.3f s\n", median(job));
        std::printf("  file job / by hand: %.3f (aim <= 1.10)\n", median(job) / median(hand));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "file_job_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
