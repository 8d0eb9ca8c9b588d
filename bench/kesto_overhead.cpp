// The cost of transcribing through the kesto engine (model kept loaded, one
// HTTP request per transcription) against calling libwhisper in this process,
// same model, same thread count, greedy decoding. For a short and a long WAV
// file it runs ten requests in a row on each side, alternating, and prints the
// times and the ratios: kesto over in-process, and each side's tenth request
// over its first (a long-lived engine must not slow down as requests pass).
//
// usage: kesto_overhead MODEL SPEECH_WAV [THREADS] [RUNS]
//   MODEL       a Whisper ggml model (the script test model will do)
//   SPEECH_WAV  16 kHz mono 16-bit speech, repeated to make the test files
#include "whisper_baseline.h"

#include <curl/curl.h>
#include <whisper.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::InProcess;
using bench::read_file;
using bench::repeated_wav;
using bench::seconds_since;

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A kesto engine started for the run, with its model loaded.
class Engine {
  public:
    Engine(const std::string& model, int threads) : threads_(threads) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string binary = KESTO_BINARY;
        char* argv[] = {binary.data(), const_cast<char*>("serve"), const_cast<char*>("--port"),
                        const_cast<char*>("0"), nullptr};
        int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            throw std::runtime_error("cannot start " + binary);
        }
        std::string line;
        char byte;
        while (::read(out[0], &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        ::close(out[0]);
        base_ =
            "http://127.0.0.1:" + std::to_string(nlohmann::json::parse(line).at("port").get<int>());
        std::string body = nlohmann::json{{"no_gpu", true}, {"path", model}}.dump();
        CURL* curl = curl_easy_init();
        std::string answer;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/v1/models/load").c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (status != 200) {
            throw std::runtime_error("kesto could not load the model: " + answer);
        }
    }
    ~Engine() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // One transcription request, its stream read to the end.
    double transcribe(const std::string& wav) {
        Clock::time_point start = Clock::now();
        CURL* curl = curl_easy_init();
        curl_mime* form = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "file");
        curl_mime_filename(part, "audio.wav");
        curl_mime_type(part, "application/octet-stream");
        curl_mime_data(part, wav.data(), wav.size());
        std::string threads = std::to_string(threads_);
        for (auto [name, value] : {std::pair<const char*, const char*>{"stream", "true"},
                                   {"n_threads", threads.c_str()}}) {
            part = curl_mime_addpart(form);
            curl_mime_name(part, name);
            curl_mime_data(part, value, CURL_ZERO_TERMINATED);
        }
        std::string events;
        curl_easy_setopt(curl, CURLOPT_URL, (base_ + "/v1/audio/transcriptions").c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &events);
        CURLcode result = curl_easy_perform(curl);
        curl_mime_free(form);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK || events.find("\"type\":\"result\"") == std::string::npos) {
            throw std::runtime_error("kesto transcription failed: " + events);
        }
        return seconds_since(start);
    }

  private:
    pid_t pid_ = -1;
    std::string base_;
    int threads_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* name, const std::vector<double>& whisper,
            const std::vector<double>& kesto) {
    std::printf("\n%s\n  run   in-process    kesto\n", name);
    for (std::size_t i = 0; i < whisper.size(); ++i) {
        std::printf("  %3zu   %9.3f s  %7.3f s\n", i + 1, whisper[i], kesto[i]);
    }
    std::printf("  median kesto / in-process:        %.3f\n", median(kesto) / median(whisper));
    std::printf("  last / first request, in-process: %.3f\n", whisper.back() / whisper.front());
    std::printf("  last / first request, kesto:      %.3f\n", kesto.back() / kesto.front());
    if (kesto.size() >= 3) {
        std::vector<double> middle(kesto.begin() + 1, kesto.end() - 1);
        std::printf("  last / median of the others, kesto: %.3f\n", kesto.back() / median(middle));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: kesto_overhead MODEL SPEECH_WAV [THREADS] [RUNS]\n", stderr);
        return 2;
    }
    const std::string model = argv[1];
    const int threads = argc > 3 ? std::stoi(argv[3]) : 8;
    const int runs = argc > 4 ? std::stoi(argv[4]) : 10;
    try {
        whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::vector<float> speech = kesto::decode_wav(read_file(argv[2]));
        InProcess whisper(model, threads);
        Engine kesto(model, threads);
        std::printf("model %s, %d threads, %d requests per file\n", model.c_str(), threads, runs);
        for (auto [name, seconds] :
             {std::pair<const char*, double>{"5 s of speech", 5.0}, {"10 min of speech", 600.0}}) {
            std::string wav = repeated_wav(speech, seconds);
            std::vector<double> in_process, engine;
            for (int i = 0; i < runs; ++i) {
                in_process.push_back(whisper.transcribe(wav));
                engine.push_back(kesto.transcribe(wav));
                std::fprintf(stderr, "%s: run %d of %d\n", name, i + 1, runs);
            }
            report(name, in_process, engine);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kesto_overhead: %s\n", error.what());
        return 1;
    }
    return 0;
}
