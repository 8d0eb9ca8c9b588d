// How a device choice and the downloaded faster builds become the ordered
// ways of loading a model, and the load events' payloads.
#include "core/runtime.h"
#include "engine/faster_builds.h"
#include "engine/model_progress.h"
#include "engine/prepare_model.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace fs = std::filesystem;
using engine::LoadAttempt;
using engine::devices::ComputeDevice;
using engine::devices::DeviceKind;
using engine::devices::DevicePlacement;

// These ids also name the files, as "ggml-" + id + ".bin". The two builds belong to the first
// model: kCpuBuild is used for attempts on the CPU and kIgpuBuild for those on an integrated
// device.
constexpr const char* kIvrit = "ivrit-ai-large-v3-turbo";
constexpr const char* kCpuBuild = "ivrit-ai-large-v3-turbo-q8_0";
constexpr const char* kIgpuBuild = "ivrit-ai-large-v3-turbo-q5_0";

// Each test gets its own directory, so a build file made in one does not show up in another. No
// test creates the model's own file, and it is listed all the same: only the faster builds depend
// on what is on disk.
class LoadAttempts : public ::testing::Test {
  protected:
    // A build file of `size` bytes (sparse: nothing is written).
    fs::path build_file(const std::string& id, std::uintmax_t size) {
        // The size is what the tests vary, because a build counts as complete by its length and
        // not by its content. Calling this again for the same id replaces the file with one of the
        // new size.
        fs::path file = tmp_ / ("ggml-" + id + ".bin");
        testing_support::write_file(file, "");
        fs::resize_file(file, size);
        return file;
    }
    // Takes the same two steps for each case: the placement becomes a plan, and the plan becomes
    // the ordered list of attempts.
    std::vector<LoadAttempt> attempts(const std::string& model, const DevicePlacement& placement) {
        return engine::build_load_attempts(tmp_.path(), model, engine::plan_placement(placement),
                                           own(model));
    }
    fs::path own(const std::string& model) const { return tmp_ / ("ggml-" + model + ".bin"); }

    testing_support::TempDir tmp_;
    const ComputeDevice card_{"Big Card", 1, DeviceKind::Gpu};
    const ComputeDevice integrated_{"Integrated", 2, DeviceKind::Igpu};
};

TEST_F(LoadAttempts, APlacementOtherThanTheCpuEndsOnTheCpu) {
    // An attempt reads as file, faster build id if it is one, and whether it runs on the CPU. The
    // same file appears twice here, first on the device and then on the CPU as the fallback.
    EXPECT_EQ(attempts("small", DevicePlacement::automatic()),
              (std::vector<LoadAttempt>{{own("small"), std::nullopt, false},
                                        {own("small"), std::nullopt, true}}));
    EXPECT_EQ(attempts("small", DevicePlacement::on(card_)),
              (std::vector<LoadAttempt>{{own("small"), std::nullopt, false},
                                        {own("small"), std::nullopt, true}}));
    EXPECT_EQ(attempts("small", DevicePlacement::cpu()),
              (std::vector<LoadAttempt>{{own("small"), std::nullopt, true}}));
}

// The order matters because the attempts are ways to load in turn: the faster build is preferred,
// and the model's own file on the CPU stays at the end as the last resort.
TEST_F(LoadAttempts, ACompleteFasterBuildComesFirstAndTheOwnFileLast) {
    // Not complete yet: one byte short.
    build_file(kCpuBuild, 874188074);
    EXPECT_EQ(attempts(kIvrit, DevicePlacement::cpu()),
              (std::vector<LoadAttempt>{{own(kIvrit), std::nullopt, true}}));

    // One byte more than above, and the same file now counts as complete and moves ahead of the
    // model's own.
    fs::path cpu_build = build_file(kCpuBuild, 874188075);
    EXPECT_EQ(attempts(kIvrit, DevicePlacement::cpu()),
              (std::vector<LoadAttempt>{{cpu_build, kCpuBuild, true},
                                        {own(kIvrit), std::nullopt, true}}));
    // No build for a discrete card, nor for automatic placement.
    EXPECT_EQ(attempts(kIvrit, DevicePlacement::on(card_)),
              (std::vector<LoadAttempt>{{own(kIvrit), std::nullopt, false},
                                        {cpu_build, kCpuBuild, true},
                                        {own(kIvrit), std::nullopt, true}}));

    fs::path igpu_build = build_file(kIgpuBuild, 574041195);
    // The integrated device is tried with its build only. After that come the CPU build and the
    // own file, both on the CPU, so the own file is not tried on the device here.
    EXPECT_EQ(attempts(kIvrit, DevicePlacement::on(integrated_)),
              (std::vector<LoadAttempt>{{igpu_build, kIgpuBuild, false},
                                        {cpu_build, kCpuBuild, true},
                                        {own(kIvrit), std::nullopt, true}}));
    // Builds belong to their model only.
    EXPECT_EQ(attempts("large-v3-turbo", DevicePlacement::cpu()).size(), 1u);
}

TEST_F(LoadAttempts, PlacementsGiveTheIndexNameAndWarmUpOfANamedDevice) {
    auto card = engine::plan_placement(DevicePlacement::on(card_));
    EXPECT_EQ(card.kind, DeviceKind::Gpu);
    // This is the index given to card_ when it was made, passed on unchanged.
    EXPECT_EQ(card.gpu_index, 1u);
    EXPECT_EQ(card.device_name, "Big Card");
    // Of the placements here, only the discrete card asks for a warm-up; the integrated device and
    // automatic placement do not.
    EXPECT_TRUE(card.warm_up);

    auto integrated = engine::plan_placement(DevicePlacement::on(integrated_));
    EXPECT_EQ(integrated.kind, DeviceKind::Igpu);
    EXPECT_FALSE(integrated.warm_up);

    auto automatic = engine::plan_placement(DevicePlacement::automatic());
    EXPECT_EQ(automatic.kind, std::nullopt);
    EXPECT_EQ(automatic.gpu_index, std::nullopt);
    EXPECT_FALSE(automatic.warm_up);
    EXPECT_FALSE(automatic.cpu);
    EXPECT_TRUE(engine::plan_placement(DevicePlacement::cpu()).cpu);

    // A faster build needs a known kind of device that has one, so neither an unknown kind nor a
    // discrete card gives any.
    EXPECT_EQ(engine::faster_build_for(kIvrit, std::nullopt), std::nullopt);
    EXPECT_EQ(engine::faster_build_for(kIvrit, DeviceKind::Gpu), std::nullopt);
    EXPECT_EQ(engine::faster_build_for(kIvrit, DeviceKind::Igpu)->size, 574041195u);
}

TEST(LoadEvents, PayloadsLeaveOutWhatIsAbsent) {
    core::Runtime runtime(1, 1);
    std::vector<std::string> sent;
    // The hook appends without a lock and the list is read right after the calls, so the test
    // relies on each event being delivered before its emit call returns.
    core::App app(runtime, {[&](std::string_view name, const core::Json& payload) {
                                sent.push_back(std::string(name) + " " + payload.dump());
                            },
                            nullptr, nullptr});
    engine::emit_load_progress(app, 0);
    engine::emit_load_progress(app, 100);
    // With no total the percentage is 0.0 and totalBytes is left out. 300 of 1200 gives 25.0, 1500
    // of 1200 would be 125 and is held at 100.0, and a total of 0 gives 0.0 instead of a division
    // by zero.
    engine::emit_download_progress(app, 300, std::nullopt);
    engine::emit_download_progress(app, 300, 1200);
    engine::emit_download_progress(app, 1500, 1200);
    engine::emit_download_progress(app, 5, 0);
    // NaN has no form in JSON, so it is written as null, while the two absent byte counts are left
    // out altogether.
    engine::emit_model_progress(app, {"load", std::numeric_limits<double>::quiet_NaN(), {}, {}});
    EXPECT_EQ(
        sent,
        (std::vector<std::string>{
            R"(engine:model-progress {"phase":"load","pct":0.0})",
            R"(engine:model-progress {"phase":"load","pct":100.0})",
            R"(engine:model-progress {"phase":"download","pct":0.0,"downloadedBytes":300})",
            R"(engine:model-progress {"phase":"download","pct":25.0,"downloadedBytes":300,"totalBytes":1200})",
            R"(engine:model-progress {"phase":"download","pct":100.0,"downloadedBytes":1500,"totalBytes":1200})",
            R"(engine:model-progress {"phase":"download","pct":0.0,"downloadedBytes":5,"totalBytes":0})",
            R"(engine:model-progress {"phase":"load","pct":null})",
        }));
    // The outer parentheses keep the macro from splitting its argument at the commas inside the
    // braces. A false fallback is still written; only an absent name is left out, as the next
    // check shows.
    EXPECT_EQ((engine::EngineDeviceEvent{"gpu", "Big Card", false}.to_json().dump()),
              R"({"kind":"gpu","name":"Big Card","fallback":false})");
    EXPECT_EQ((engine::EngineDeviceEvent{"cpu", std::nullopt, true}.to_json().dump()),
              R"({"kind":"cpu","fallback":true})");
}

}  // namespace
