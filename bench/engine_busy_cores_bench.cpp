// A kesto pass on a machine whose cores are all busy: the engine as it runs
// (its worker threads spin briefly at their barriers, then sleep) against the
// same engine with OpenMP's default wait (a spin of 300,000 rounds before it
// sleeps), each alone and beside one busy loop per core this process may run
// on. Requests alternate between the two engines; it prints the times, the
// medians and their ratios.
//
// usage: engine_busy_cores_bench MODEL SPEECH_WAV [THREADS] [RUNS]
//   run it pinned to as many cores as THREADS (e.g. taskset -c 6,7 ... 2)
#include "kesto_engine.h"
#include "median.h"
#include "whisper_baseline.h"

#include <curl/curl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::KestoEngine;

// One spinning thread per core of this process's affinity, while it lives.
class BusyLoops {
  public:
    BusyLoops() {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        int count = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
        for (int i = 0; i < count; ++i) {
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyLoops() {
        stop_ = true;
        for (std::thread& loop : loops_) {
            loop.join();
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

using bench::median;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: engine_busy_cores_bench MODEL SPEECH_WAV [THREADS] [RUNS]\n", stderr);
        return 2;
    }
    const std::string model = argv[1];
    const int threads = argc > 3 ? std::stoi(argv[3]) : 2;
    const int runs = argc > 4 ? std::stoi(argv[4]) : 7;
    try {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        std::string wav = bench::repeated_wav(kesto::decode_wav(bench::read_file(argv[2])), 5.0);
        KestoEngine as_it_runs(model, threads);
        KestoEngine spinning(model, threads, {"GOMP_SPINCOUNT=300000"});
        // Both warm.
        as_it_runs.transcribe(wav);
        spinning.transcribe(wav);
        std::printf("model %s, %d threads, 5 s of speech, %d requests per row\n", model.c_str(),
                    threads, runs);
        std::printf("\n  %-20s %10s %10s %10s\n", "", "as it runs", "long spin", "long/own");
        double alone_own = 0;
        double alone_spinning = 0;
        for (bool busy : {false, true}) {
            std::vector<double> own_times, spinning_times;
            {
                std::optional<BusyLoops> loops;
                if (busy) {
                    loops.emplace();
                }
                for (int i = 0; i < runs; ++i) {
                    own_times.push_back(as_it_runs.transcribe(wav));
                    spinning_times.push_back(spinning.transcribe(wav));
                    std::fprintf(stderr, "%s: run %d of %d\n", busy ? "busy cores" : "alone", i + 1,
                                 runs);
                }
            }
            double p = median(own_times), s = median(spinning_times);
            std::printf("  %-20s %8.3f s %8.3f s %10.2f\n", busy ? "beside busy loops" : "alone", p,
                        s, s / p);
            if (!busy) {
                alone_own = p;
                alone_spinning = s;
            } else {
                std::printf("  %-20s %10.2f %10.2f\n", "busy / alone", p / alone_own,
                            s / alone_spinning);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine_busy_cores_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
