// The catalogue's addresses, the faster builds' table, and what
// engine_faster_build tells the front end after a load.
#include "engine/model_catalog.h"
#include "engine/faster_builds.h"
#include "engine_commands.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine::devices::DeviceKind;

// Uses made-up hosts, so the addresses compared here can only come from the hosts passed in and
// not from the built-in ones.
TEST(ModelCatalogue, AddressesFollowTheModelsSource) {
    engine::ModelHosts hosts;
    hosts.whisper_repository = "https://models.example/whisper/resolve/main";
    hosts.ivrit_model_file = "https://models.example/ivrit/resolve/main/ggml-model.bin";
    hosts.release = "https://releases.example/models";

    EXPECT_EQ(engine::catalogue_url(hosts, "large-v3"),
              "https://models.example/whisper/resolve/main/ggml-large-v3.bin");
    EXPECT_EQ(engine::catalogue_url(hosts, "ivrit-ai-large-v3-turbo"), hosts.ivrit_model_file);
    // Near misses get no address: another case, a faster build's id, an empty id and a trailing
    // space. Ids have to match exactly.
    for (const char* other : {"Large-v3", "ivrit-ai-large-v3-turbo-q8_0", "", "large-v3 "})
        EXPECT_EQ(engine::catalogue_url(hosts, other), std::nullopt) << other;
    for (auto id : engine::kCatalogueModels)
        EXPECT_TRUE(engine::catalogue_url(hosts, id)) << id;
    EXPECT_EQ(engine::build_part_url(hosts, "a.bin.part1"),
              "https://releases.example/models/a.bin.part1");
}

TEST(ModelCatalogue, TheBuiltInHostsAreThePublicOnes) {
    const auto& hosts = engine::built_in_model_hosts();
    EXPECT_TRUE(hosts.whisper_repository.starts_with("https://"));
    EXPECT_TRUE(hosts.whisper_repository.ends_with("/resolve/main"));
    EXPECT_TRUE(hosts.ivrit_model_file.starts_with("https://"));
    EXPECT_TRUE(hosts.ivrit_model_file.ends_with(
        "/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/main/ggml-model.bin"));
    EXPECT_TRUE(hosts.release.starts_with("https://"));
    EXPECT_TRUE(hosts.release.ends_with("/models"));
    EXPECT_FALSE(hosts.ca_file);
}

// Checks the table against itself: names numbered from 1, and sizes that add up to the build's
// size. For 874188075 bytes, two full parts leave 274188075 for a third; for 574041195, one full
// part leaves 274041195 for a second.
TEST(ModelCatalogue, BuildPartsAreCutEveryThreeHundredMillionBytes) {
    for (const char* id : {"ivrit-ai-large-v3-turbo-q8_0", "ivrit-ai-large-v3-turbo-q5_0"}) {
        SCOPED_TRACE(id);
        auto build = engine::faster_build_by_id(id);
        ASSERT_TRUE(build);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < build->parts.size(); ++i) {
            const auto& part = build->parts[i];
            EXPECT_EQ(part.file, "ggml-" + std::string(id) + ".bin.part" + std::to_string(i + 1));
            // The last part holds the remainder, so its size is checked through the sum alone.
            if (i + 1 < build->parts.size()) {
                EXPECT_EQ(part.size, 300000000u);
            }
            sum += part.size;
        }
        EXPECT_EQ(sum, build->size);
    }
    // The model that the builds are made from is not itself a faster build.
    EXPECT_EQ(engine::faster_build_by_id("ivrit-ai-large-v3-turbo"), std::nullopt);
}

// Sets the engine's state by hand in place of a real load, then asks the command what it would
// offer. No model is read, so files of the right size are enough.
class FasterBuildCommand : public engine_test::EngineFixture {
  protected:
    void load(const std::string& id, std::optional<DeviceKind> kind, const fs::path& path) {
        // The lock is released when this helper returns, and ask() depends on that because the
        // command waits for the same state. A failed ASSERT leaves the helper only, not the test
        // that called it.
        auto engine = state_->try_lock();
        ASSERT_TRUE(engine);
        (*engine)->model_id = id;
        (*engine)->device_kind = kind;
        (*engine)->loaded_path = path;
    }
    core::Json ask() { return commands_.call("engine_faster_build", Json::object()).value; }
    fs::path model_file(const std::string& id) const {
        return models_dir() / ("ggml-" + id + ".bin");
    }
    // A file of `size` bytes (sparse: nothing is written).
    void make_file(const std::string& id, std::uintmax_t size) {
        // resize_file needs an existing file, so an empty one is written first.
        testing_support::write_file(model_file(id), "");
        fs::resize_file(model_file(id), size);
    }
    static Json info(const std::string& id, std::uint64_t bytes, const std::string& device,
                     bool downloaded, bool in_use) {
        return {{"id", id},         {"of", "ivrit-ai-large-v3-turbo"}, {"bytes", bytes},
                {"device", device}, {"downloaded", downloaded},        {"inUse", in_use},
                {"available", true}};
    }

    // True only when both builds have their digests. The tests below skip themselves by this
    // answer, so a given program runs either the test without digests or the three with them.
    static bool built_with_digests() {
        return engine::has_digests(*engine::faster_build_by_id("ivrit-ai-large-v3-turbo-q8_0")) &&
               engine::has_digests(*engine::faster_build_by_id("ivrit-ai-large-v3-turbo-q5_0"));
    }

    const std::string ivrit_ = "ivrit-ai-large-v3-turbo";
    const std::string q8_ = "ivrit-ai-large-v3-turbo-q8_0";
    engine_test::EngineCommands commands_{app_};
};

// A build that can never be downloaded is never offered, downloaded file or
// not.
TEST_F(FasterBuildCommand, NoBuildIsOfferedWithoutItsDigests) {
    if (built_with_digests())
        GTEST_SKIP() << "this program was built with the builds' digests";
    // The file has the full size of the build, so a null answer cannot be put down to a missing or
    // incomplete download.
    make_file(q8_, 874188075);
    for (auto kind : {DeviceKind::Cpu, DeviceKind::Igpu}) {
        load(ivrit_, kind, model_file(ivrit_));
        EXPECT_EQ(ask(), Json(nullptr));
    }
}

TEST_F(FasterBuildCommand, TheBuildOfferedMatchesTheLoadedModelAndDevice) {
    if (!built_with_digests())
        GTEST_SKIP() << "this program was built without the builds' digests";
    EXPECT_EQ(ask(), Json(nullptr));  // nothing loaded

    // The device decides the build: the CPU gets q8_0 and the integrated GPU q5_0. A separate GPU
    // or an unknown device gets no offer, and neither does another model on the CPU.
    load(ivrit_, DeviceKind::Cpu, model_file(ivrit_));
    EXPECT_EQ(ask(), info(q8_, 874188075, "cpu", false, false));
    load(ivrit_, DeviceKind::Igpu, model_file(ivrit_));
    EXPECT_EQ(ask(), info("ivrit-ai-large-v3-turbo-q5_0", 574041195, "igpu", false, false));
    load(ivrit_, DeviceKind::Gpu, model_file(ivrit_));
    EXPECT_EQ(ask(), Json(nullptr));
    load(ivrit_, std::nullopt, model_file(ivrit_));
    EXPECT_EQ(ask(), Json(nullptr));
    for (const char* other : {"large-v3-turbo", "small"}) {
        load(other, DeviceKind::Cpu, model_file(other));
        EXPECT_EQ(ask(), Json(nullptr)) << other;
    }
}

TEST_F(FasterBuildCommand, DownloadedMeansTheExactSizeAndInUseTheLoadedFile) {
    if (!built_with_digests())
        GTEST_SKIP() << "this program was built without the builds' digests";
    // One byte short of the full size, so the file must still count as not downloaded.
    make_file(q8_, 874188074);
    load(ivrit_, DeviceKind::Cpu, model_file(ivrit_));
    EXPECT_EQ(ask(), info(q8_, 874188075, "cpu", false, false));

    make_file(q8_, 874188075);
    EXPECT_EQ(ask(), info(q8_, 874188075, "cpu", true, false));
    // The model id stays the same and just the loaded path changes to the build's file, which is
    // what turns inUse to true.
    load(ivrit_, DeviceKind::Cpu, model_file(q8_));
    EXPECT_EQ(ask(), info(q8_, 874188075, "cpu", true, true));
}

TEST_F(FasterBuildCommand, TheAnswerWaitsForARunningLoadAndDescribesIt) {
    if (!built_with_digests())
        GTEST_SKIP() << "this program was built without the builds' digests";
    // Declared outside the block so that the answer outlives the lock and can be collected after
    // the release.
    std::future<core::Answer> answer;
    {
        // Holding the state stands for a running load. The command must still be waiting after 200
        // ms, and the fields are filled in only after that, so a correct answer shows that it read
        // the state once the lock was released.
        auto loading = state_->try_lock();
        ASSERT_TRUE(loading);
        answer = commands_.start("engine_faster_build", Json::object());
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        (*loading)->model_id = ivrit_;
        (*loading)->device_kind = DeviceKind::Cpu;
    }
    EXPECT_EQ(async_test::await_future(answer).value, info(q8_, 874188075, "cpu", false, false));
}

}  // namespace
