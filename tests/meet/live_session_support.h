// What the live session tests share: a live meeting state whose sessions find
// the in-app voice-activity model in a folder of the test's own (or none), and
// taps fed from sound files.
#pragma once

#include "audio/wav_read.h"
#include "capture/live_tap.h"
#include "capture/shipped_model.h"
#include "capture/silero_model.h"
#include "core/json.h"
#include "meet/live_meeting_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace live_testing {

namespace fs = std::filesystem;

// The converted in-app model the build makes.
inline const fs::path& kInappModel = capture_testing::kShippedModel;

// A live meeting state looking for the in-app model only in `tools`.
inline std::shared_ptr<meet::LiveMeetingState> live_state(const fs::path& tools) {
    auto state = std::make_shared<meet::LiveMeetingState>();
    state->environment->tool_dirs = [tools] { return std::vector<fs::path>{tools}; };
    return state;
}

// Puts the in-app model (or `replacement` bytes in its place) into tools/vad.
inline void install_inapp_model(const fs::path& tools, const std::string* replacement = nullptr) {
    fs::create_directories(tools / "vad");
    fs::path target = tools / "vad" / std::string(capture::silero::kModelFileName);
    if (replacement) {
        std::ofstream(target, std::ios::binary) << *replacement;
    } else {
        fs::copy_file(kInappModel, target, fs::copy_options::overwrite_existing);
    }
}

// A tap holding a mono sound file `times` times over, at the file's rate.
inline std::shared_ptr<capture::live::LiveTap> tap_from(const fs::path& wav,
                                                        const std::string& name,
                                                        const fs::path& folder, int times = 1) {
    auto audio = audio::read_wav_mono(wav);
    EXPECT_TRUE(audio.ok()) << audio.error().chain();
    auto tap = std::make_shared<capture::live::LiveTap>(name, folder, audio->sample_rate);
    for (int i = 0; i < times; ++i)
        tap->push(audio->samples);
    return tap;
}

// Polls until `done` holds; false after `bound`.
template <typename Predicate>
bool within(std::chrono::seconds bound, Predicate done) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The last payload whose "done" is true; null before.
inline core::Json final_finish(const std::vector<core::Json>& finishes) {
    for (auto it = finishes.rbegin(); it != finishes.rend(); ++it) {
        if ((*it)["done"] == true)
            return *it;
    }
    return nullptr;
}

}  // namespace live_testing
