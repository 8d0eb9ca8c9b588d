// The allocator gives freed audio buffers back to the system: rounds of
// threads that each drop one large buffer and many block-sized ones, with a
// few small allocations kept between them (as the app's recorder, capture stop
// and pipe-reader threads do), leave the process's resident memory where it
// was.
#include "platform/heap_policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

// Resident anonymous memory of this process, in KiB.
long anonymous_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    }
    return -1;
}

// Touches every page so that the block is resident.
std::unique_ptr<float[]> filled(std::size_t samples) {
    auto block = std::make_unique<float[]>(samples);
    std::iota(block.get(), block.get() + samples, 0.0f);
    return block;
}

TEST(HeapPolicy, FreedAudioBuffersGoBackToTheSystem) {
    platform::keep_heap_compact();
    std::vector<std::unique_ptr<std::string>> kept;  // outlives every round
    // one round first, so that what the library keeps once is in the baseline
    auto round = [&kept] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&kept, t] {
                filled(4 * 1024 * 1024);  // 16 MB, freed at once
                std::vector<std::unique_ptr<float[]>> blocks;
                std::vector<std::unique_ptr<std::string>> small;
                for (int i = 0; i < 40; ++i) {
                    blocks.push_back(filled(96'000));  // 2 s of 48 kHz audio
                    small.push_back(std::make_unique<std::string>(64, static_cast<char>('a' + t)));
                }
                blocks.clear();
                static std::mutex guard;
                std::lock_guard lock(guard);
                for (auto& text : small)
                    kept.push_back(std::move(text));
            });
        }
        for (auto& thread : threads)
            thread.join();
    };
    round();
    const long before = anonymous_kib();
    for (int i = 0; i < 10; ++i)
        round();
    const long grown_kib = anonymous_kib() - before;
    EXPECT_LT(grown_kib, 8 * 1024) << "resident memory grew by " << grown_kib << " KiB";
}

}  // namespace
