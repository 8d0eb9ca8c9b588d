// What the live session tests share: a live meeting state whose sessions find
// the in-app voice-activity model in a folder of the test's own (or none),
// taps fed from sound files, a private home, and commands sent as the page
// sends them.
#pragma once

#include "audio/wav_read.h"
#include "capture/live_tap.h"
#include "capture/shipped_model.h"
#include "capture/silero_model.h"
#include "core/dispatch.h"
#include "core/json.h"
#include "meet/live_meeting_state.h"
#include "support/env_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace live_testing {

namespace fs = std::filesystem;

// The converted in-app model the build makes.
inline const fs::path& kInappModel = capture_testing::kShippedModel;

// Points the data, cache and runtime folders into `home` (the runtime folder
// made, private).
inline void use_private_home(testing_support::EnvGuard& env, const fs::path& home) {
    env.set("HOME", home.string());
    env.set("XDG_DATA_HOME", (home / "data").string());
    env.set("XDG_RUNTIME_DIR", (home / "run").string());
    env.set("XDG_CACHE_HOME", (home / "cache").string());
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
}

// A command sent as `window`'s page sends it; its answer to come.
inline std::future<core::Answer> dispatched(core::Dispatcher& dispatcher, const std::string& name,
                                            core::Json args, const std::string& window = "main") {
    auto answer = std::make_shared<std::promise<core::Answer>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatcher.dispatch(
        {name, std::move(args), window,
         core::Responder([answer](core::Answer a) { answer->set_value(std::move(a)); })}))
        << name;
    return future;
}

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
