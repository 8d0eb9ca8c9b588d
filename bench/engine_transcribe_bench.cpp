// What the whole final pass of a dictation costs: engine_transcribe through the
// command dispatcher (duration read, prompt fitting, silence pre-trim, the job
// gate, the upload and the streamed answer of the main engine process) against
// calling libwhisper in this process, same model, same thread count, greedy
// decoding. For a 5 s and a 60 s WAV it runs the two sides alternately and
// prints the times, the medians and engine_transcribe over in-process.
//
// usage: engine_transcribe_bench MODEL SPEECH_WAV [THREADS] [RUNS]
//   MODEL       a Whisper ggml model (the script test model will do)
//   SPEECH_WAV  16 kHz mono 16-bit speech, repeated to make the test files
#include "api/engine_api.h"
#include "core/app.h"
#include "core/dispatch.h"
#include "core/runtime.h"
#include "engine/engine_state.h"
#include "engine/prepare_model.h"
#include "engine/stop_engine.h"
#include "engine/thread_choice.h"
#include "median.h"
#include "support/beside_self.h"
#include "whisper_baseline.h"

#include <whisper.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::InProcess;
using bench::read_file;
using bench::repeated_wav;
using bench::seconds_since;

// The application's back end without windows: the engine state and the engine
// commands, in a private data folder whose models folder holds the model.
class Backend {
  public:
    Backend(const fs::path& data, const fs::path& model, std::uint32_t threads)
        : app_(runtime_, core::App::Hooks{}), dispatcher_(app_, commands()) {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        fs::create_directories(data / "com.orvel.app" / "models");
        fs::create_symlink(fs::absolute(model),
                           data / "com.orvel.app" / "models" / "ggml-bench.bin");
        // The thread count as if the probe had measured it.
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});
        app_.manage(state_);
        auto prepared =
            asio::co_spawn(runtime_.executor(), engine::prepare_model(state_, app_, "bench", "cpu"),
                           asio::use_future)
                .get();
        if (!prepared)
            throw std::runtime_error("model preparation failed: " + prepared.error().chain());
    }
    ~Backend() {
        engine::sidecar::stop_engine(*state_);
        runtime_.shutdown();
    }

    double transcribe(const fs::path& wav) {
        Clock::time_point start = Clock::now();
        std::promise<core::Answer> answer;
        auto future = answer.get_future();
        dispatcher_.dispatch({"engine_transcribe",
                              core::Json{{"opts", {{"wavPath", wav.string()}}}}, "main",
                              core::Responder([&](core::Answer a) { answer.set_value(a); })});
        core::Answer result = future.get();
        if (!result.ok)
            throw std::runtime_error("engine_transcribe failed: " + result.value.dump());
        return seconds_since(start);
    }

  private:
    static core::CommandTable commands() {
        core::CommandTable table;
        api::engine_api::add_engine_commands(table);
        return table;
    }

    core::Runtime runtime_{4, 4};
    core::App app_;
    core::Dispatcher dispatcher_;
    std::shared_ptr<engine::EngineState> state_ = std::make_shared<engine::EngineState>();
};

using bench::median;

void report(const char* name, const std::vector<double>& whisper, const std::vector<double>& pass) {
    std::printf("\n%s\n  run   in-process    engine_transcribe\n", name);
    for (std::size_t i = 0; i < whisper.size(); ++i)
        std::printf("  %3zu   %9.3f s  %9.3f s\n", i + 1, whisper[i], pass[i]);
    std::printf("  median in-process:          %.3f s\n", median(whisper));
    std::printf("  median engine_transcribe:   %.3f s\n", median(pass));
    std::printf("  engine_transcribe / in-process: %.3f\n", median(pass) / median(whisper));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: engine_transcribe_bench MODEL SPEECH_WAV [THREADS] [RUNS]\n", stderr);
        return 2;
    }
    const fs::path model = argv[1];
    const int threads = argc > 3 ? std::stoi(argv[3]) : 4;
    const int runs = argc > 4 ? std::stoi(argv[4]) : 7;
    char folder_template[] = "/tmp/engine-transcribe-bench-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) {
        std::perror("engine_transcribe_bench: mkdtemp");
        return 1;
    }
    const fs::path folder = folder_template;
    int status = 0;
    try {
        whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        // The engine beside this build's programs, found the way the app finds it.
        std::string path =
            std::string(KESTO_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        std::vector<float> speech = kesto::decode_wav(read_file(argv[2]));
        InProcess whisper(model.string(), threads);
        Backend backend(folder / "data", model, static_cast<std::uint32_t>(threads));
        std::printf("model %s, %d threads, %d runs per file\n", model.c_str(), threads, runs);
        for (auto [name, seconds] :
             {std::pair<const char*, double>{"5 s of speech", 5.0}, {"60 s of speech", 60.0}}) {
            fs::path wav = folder / (std::to_string(static_cast<int>(seconds)) + "s.wav");
            std::ofstream(wav, std::ios::binary) << repeated_wav(speech, seconds);
            // One of each first, so that neither side pays for its first run.
            whisper.transcribe_file(wav);
            backend.transcribe(wav);
            std::vector<double> in_process, pass;
            for (int i = 0; i < runs; ++i) {
                in_process.push_back(whisper.transcribe_file(wav));
                pass.push_back(backend.transcribe(wav));
                std::fprintf(stderr, "%s: run %d of %d\n", name, i + 1, runs);
            }
            report(name, in_process, pass);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine_transcribe_bench: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
