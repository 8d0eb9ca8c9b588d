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
#include "kesto_engine.h"
#include "median.h"
#include "whisper_baseline.h"

#include <curl/curl.h>
#include <whisper.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::InProcess;
using bench::KestoEngine;
using bench::read_file;
using bench::repeated_wav;

using bench::median;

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
        KestoEngine kesto(model, threads);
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
