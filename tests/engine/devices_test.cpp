// Compute devices: reading the engine's listing (a fake engine stands in for
// it), the once-per-run cache, the command's JSON and resolving the user's
// device choice.
#include "engine/devices.h"
#include "engine/device_listing.h"
#include "engine/process_support.h"
#include "support/env_guard.h"
#include "support/logging_child.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using engine::devices::ComputeDevice;
using engine::devices::DeviceKind;
using engine::devices::DeviceList;
using engine::devices::DevicePlacement;
using testing_support::EnvGuard;
using testing_support::TempDir;

class DeviceListingTest : public ::testing::Test {
  protected:
    // The fake engine is steered through environment variables, so these must be set before a
    // listing starts it. The pid file lets a test check that the process is gone.
    DeviceListingTest() {
        kesto_ = engine_test::install_fake_kesto(dir_.path());
        env_.set("FAKE_KESTO_PID_FILE", (dir_ / "pid").string());
        env_.set("FAKE_KESTO_ENV_FILE", (dir_ / "env").string());
    }

    // The mode reaches the fake through the environment because run_devices_listing takes just a
    // path and limits. The five-second default leaves a slow machine room; the hanging case passes
    // a shorter limit.
    core::Result<DeviceList> list(const std::string& mode,
                                  std::chrono::milliseconds exit_limit = std::chrono::seconds(5)) {
        env_.set("FAKE_KESTO_MODE", mode);
        engine::devices::ListingLimits limits;
        limits.exit_limit = exit_limit;
        return engine::devices::run_devices_listing(kesto_, limits);
    }

    TempDir dir_;
    EnvGuard env_;
    std::filesystem::path kesto_;
};

TEST_F(DeviceListingTest, ReadsTheListingSkippingUnknownTypes) {
    auto devices = list("devices-listed");
    ASSERT_TRUE(devices.ok()) << devices.error().chain();
    // The same mode also lists an entry of type "npu" (see LogsTheOutcome). It is left out, and
    // the rest of the listing still succeeds.
    DeviceList expected = {{"Big Card", 0, DeviceKind::Gpu}, {"Host", 1, DeviceKind::Cpu}};
    EXPECT_EQ(*devices, expected);
    // "devices\n" is eight characters, so this compares just the first line and ignores whatever
    // the fake writes after it.
    EXPECT_EQ(testing_support::read_file(dir_ / "env").substr(0, 8), "devices\n");
}

TEST_F(DeviceListingTest, ReplacesBytesThatAreNotUtf8) {
    auto devices = list("devices-bad-bytes");
    ASSERT_TRUE(devices.ok()) << devices.error().chain();
    ASSERT_EQ(devices->size(), 1u);
    // These three bytes are U+FFFD, the replacement character, in UTF-8. One bad byte in a
    // description must not cost the user the whole listing.
    EXPECT_EQ((*devices)[0].description, "Card \xEF\xBF\xBD");
}

TEST_F(DeviceListingTest, ReportsEachFailure) {
    struct Case {
        std::string mode;
        std::string expected;
    };
    const Case cases[] = {
        {"devices-object",
         "kesto devices did not return a JSON array: invalid type: a map, expected a sequence"},
        {"devices-exit-3", "kesto devices exited with exit code: 3"},
        {"devices-hang", "kesto devices timed out after 500ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A pid file left by the previous case names a process that has already ended, which would
        // let the last check of this loop pass without looking at the current one.
        std::filesystem::remove(dir_ / "pid");
        // The limit here and the "500ms" in the expected message go together: change both or
        // neither.
        auto devices =
            c.mode == "devices-hang" ? list(c.mode, std::chrono::milliseconds(500)) : list(c.mode);
        ASSERT_FALSE(devices.ok());
        EXPECT_EQ(devices.error().chain(), c.expected);
        // A failure must not leave the engine running, and this matters most after the timeout,
        // where the process would not have ended by itself.
        EXPECT_TRUE(engine_test::process_ended(engine_test::read_pid_file(dir_ / "pid")));
    }
    // Empty output gives the same outer message as a JSON value that is not an array. Only
    // message() is compared, so the parser's wording of the cause is not pinned here.
    auto empty = list("devices-empty");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "kesto devices did not return a JSON array");
}

TEST_F(DeviceListingTest, LogsTheOutcome) {
    testing_support::LoggingChild child(dir_);
    testing_support::run_logging_child(child, std::string("halvorn=DEBUG"), [&] {
        setenv("FAKE_KESTO_MODE", "devices-listed", 1);
        auto listed = engine::devices::enumerate_devices(kesto_);
        setenv("FAKE_KESTO_MODE", "devices-exit-3", 1);
        auto failed = engine::devices::enumerate_devices(kesto_);
        // A failed listing yields a false value without its reason, which is why the reason is
        // looked for in the log below.
        testing_support::child_expect(listed && listed->size() == 2 && !failed, "outcomes");
    });
    std::string log = testing_support::read_file(child.log_file);
    // The backslashes are part of the searched text: the message sits inside a JSON string in the
    // log file, where its quotes are escaped.
    EXPECT_NE(log.find(R"(ignoring compute device of unknown type \"npu\")"), std::string::npos);
    EXPECT_NE(log.find("engine-devices count=2 kinds=gpu,cpu"), std::string::npos);
    EXPECT_NE(log.find("engine-devices unknown: kesto devices exited with exit code: 3"),
              std::string::npos);
}

TEST(DeviceCache, FillsOnceAndKeepsAFailure) {
    std::atomic<int> fills{0};
    // The pause keeps the first fill running while the other threads arrive at get(), so a cache
    // that let them through would count more than one fill. Returning nullopt shows that a failure
    // is kept like a result.
    engine::devices::DeviceCache cache([&]() -> std::optional<DeviceList> {
        ++fills;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::nullopt;
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] { EXPECT_FALSE(cache.get()); });
    for (auto& reader : readers)
        reader.join();
    EXPECT_FALSE(cache.get());
    // Five calls of get(), four from the threads and one after they ended, share a single fill; a
    // failed one is not tried again.
    EXPECT_EQ(fills.load(), 1);
}

TEST(DevicesJson, ListsIndexDescriptionAndKindInOrder) {
    // The indexes 3 and 0 are deliberately out of order: the output follows the list and does not
    // sort by index. Comparing the dumped text also fixes the order of the keys.
    DeviceList list = {{"Big Card", 3, DeviceKind::Gpu}, {"Host", 0, DeviceKind::Cpu}};
    EXPECT_EQ(engine::devices::devices_json(list).dump(),
              R"([{"index":3,"description":"Big Card","kind":"gpu"},)"
              R"({"index":0,"description":"Host","kind":"cpu"}])");
    EXPECT_EQ(engine::devices::devices_json({}).dump(), "[]");
}

TEST(DevicesOutput, IsReadStrictly) {
    // One flaw per entry: no index, a negative, a fractional, one too large, a repeated key, a
    // description that is not a string, a second value after the array, and no text. 4294967296 is
    // one more than the largest index accepted below.
    const char* refused[] = {
        R"([{"description":"A","type":"gpu"}])",
        R"([{"description":"A","type":"gpu","index":-1}])",
        R"([{"description":"A","type":"gpu","index":1.5}])",
        R"([{"description":"A","type":"gpu","index":4294967296}])",
        R"([{"description":"A","type":"gpu","index":1,"index":2}])",
        R"([{"description":7,"type":"gpu","index":1}])",
        R"([] [])",
        "",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(engine::devices::parse_devices_output(text).ok()) << text;
    }
    // The type is matched without regard to case or surrounding white space, while the description
    // keeps its spaces. Unknown keys such as "extra" are ignored.
    auto accepted = engine::devices::parse_devices_output(
        R"([{"description":" Card ","type":"\tiGPU ","index":4294967295,"extra":null}])");
    ASSERT_TRUE(accepted.ok()) << accepted.error().chain();
    EXPECT_EQ(*accepted, (DeviceList{{" Card ", 4294967295u, DeviceKind::Igpu}}));
}

TEST(ResolveDevice, TurnsAChoiceIntoAPlacement) {
    ComputeDevice gpu{"NVIDIA RTX 4070", 1, DeviceKind::Gpu};
    ComputeDevice igpu{"Intel Iris Xe", 0, DeviceKind::Igpu};
    ComputeDevice cpu{"AMD Ryzen", 2, DeviceKind::Cpu};
    // The integrated card comes before the discrete one here, and the CPU first in the next list,
    // so picking the first entry would fail: the kind decides, not the position.
    DeviceList all = {igpu, gpu, cpu};
    DeviceList integrated = {cpu, igpu};
    DeviceList cpu_only = {cpu};
    struct Case {
        std::optional<DeviceList> list;
        std::string choice;
        DevicePlacement expected;
    };
    // A missing list and an empty one differ: with nullopt nothing is known and any choice but
    // "cpu" becomes automatic, while an empty list means no card and gives the CPU. A name that is
    // not listed falls back to what "auto" picks, so "Radeon 780M" gives the discrete card, the
    // integrated one or the CPU depending on the list. Choosing a CPU by its name gives cpu(), not
    // on(cpu).
    const Case cases[] = {
        {all, " Cpu ", DevicePlacement::cpu()},
        {std::nullopt, "cpu", DevicePlacement::cpu()},
        {std::nullopt, "NVIDIA RTX 4070", DevicePlacement::automatic()},
        {std::nullopt, "auto", DevicePlacement::automatic()},
        {all, "AUTO", DevicePlacement::on(gpu)},
        {all, "cuda", DevicePlacement::on(gpu)},
        {all, "", DevicePlacement::on(gpu)},
        {integrated, "auto", DevicePlacement::on(igpu)},
        {cpu_only, "auto", DevicePlacement::cpu()},
        {DeviceList{}, "auto", DevicePlacement::cpu()},
        {all, "  intel IRIS xe ", DevicePlacement::on(igpu)},
        {all, "AMD Ryzen", DevicePlacement::cpu()},
        {all, "Radeon 780M", DevicePlacement::on(gpu)},
        {integrated, "Radeon 780M", DevicePlacement::on(igpu)},
        {cpu_only, "Radeon 780M", DevicePlacement::cpu()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        EXPECT_EQ(engine::devices::resolve_device(c.list, c.choice), c.expected);
    }
}

}  // namespace
