// The dedicated engine start against the fake engine: the device choice from
// the settings, the fall-back to the CPU in a new process, and the cases that
// give no engine, with every process of a failed attempt ended; its restarts
// after it died, bounded over its session.
#include "engine/live_engine.h"

#include "core/settings_store.h"
#include "fake_http_engine.h"

#include <signal.h>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine_test::FakeHttpEngineTest;
using engine_test::ProcessLog;

class DedicatedEngineTest : public FakeHttpEngineTest {
  protected:
    void choose_device(const std::string& device) {
        auto store = core::settings_store();
        ASSERT_TRUE(store.ok()) << store.error().chain();
        (*store)->set("engine", Json{{"computeDevice", device}});
    }
    std::optional<engine::live::DedicatedEngine> spawn(const std::string& model_id = "fake") {
        return run(engine::live::spawn_dedicated_engine(app_, model_id));
    }
    std::vector<std::string> warnings(std::size_t mark) {
        return ProcessLog::get().messages(mark, "WARN");
    }
};

struct PlacementCase {
    const char* name;
    std::optional<std::string> device;  // engine.computeDevice; none leaves it unset
    bool refuse_gpu;
    Json loads;  // the load bodies' fields besides the path, in order
    bool cpu;
    std::size_t warnings;
};

TEST_F(DedicatedEngineTest, LoadsOnTheChosenDeviceAndFallsBackToTheCpu) {
    const PlacementCase cases[] = {
        // Automatic placement picks the machine's discrete card.
        {"unset", std::nullopt, false, Json::array({{{"gpu_device", 0}}}), false, 0},
        {"auto", "auto", false, Json::array({{{"gpu_device", 0}}}), false, 0},
        {"named card", "Fake Card", false, Json::array({{{"gpu_device", 0}}}), false, 0},
        {"cpu", "cpu", false, Json::array({{{"no_gpu", true}}}), true, 0},
        {"graphics refused", "auto", true, Json::array({{{"gpu_device", 0}}, {{"no_gpu", true}}}),
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(control_ / "requests.log");
        fs::remove(control_ / "pids.log");
        fs::remove(control_ / "refuse_gpu");
        if (c.device)
            choose_device(*c.device);
        if (c.refuse_gpu)
            touch("refuse_gpu");
        auto mark = ProcessLog::get().mark();

        auto engine = spawn();
        ASSERT_TRUE(engine.has_value());
        EXPECT_EQ(engine->cpu, c.cpu);
        EXPECT_EQ(engine->base_url, "http://127.0.0.1:" + std::to_string(engine->process.port()));
        Json fields = Json::array();
        for (auto load : loads()) {
            EXPECT_EQ(load["load"]["path"], (models_dir() / "ggml-fake.bin").string());
            load["load"].erase("path");
            fields.push_back(load["load"]);
        }
        EXPECT_EQ(fields, c.loads);
        auto pids = serving_pids();
        ASSERT_EQ(pids.size(), c.loads.size());
        // The process of a failed attempt is gone; the answer is the last one.
        for (std::size_t i = 0; i + 1 < pids.size(); ++i)
            EXPECT_TRUE(engine_test::process_ended(pids[i]));
        EXPECT_EQ(engine->process.pid(), pids.back());
        auto warned = warnings(mark);
        ASSERT_EQ(warned.size(), c.warnings);
        if (c.warnings > 0) {
            EXPECT_TRUE(
                warned[0].starts_with("[live] dedicated model GPU load failed, retrying on CPU: "))
                << warned[0];
        }
        // The main engine process is never touched.
        EXPECT_EQ(engine_test::engine_pid(*state_), -1);
    }
}

TEST_F(DedicatedEngineTest, BothLoadsRefusedGiveNoEngineAndEndBothProcesses) {
    touch("refuse_all");
    auto mark = ProcessLog::get().mark();
    EXPECT_FALSE(spawn().has_value());
    EXPECT_EQ(serving_pids().size(), 2u);
    EXPECT_TRUE(all_serving_ended());
    auto warned = warnings(mark);
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_TRUE(warned[0].starts_with("[live] dedicated model GPU load failed, retrying on CPU: "));
    EXPECT_TRUE(
        warned[1].starts_with("[live] dedicated model CPU load failed, using main engine: "))
        << warned[1];
    EXPECT_NE(warned[1].find("model_load_failed"), std::string::npos) << warned[1];
}

TEST_F(DedicatedEngineTest, CpuChoiceWithARefusedLoadWarnsOnceAboutTheCpu) {
    choose_device("cpu");
    touch("refuse_all");
    auto mark = ProcessLog::get().mark();
    EXPECT_FALSE(spawn().has_value());
    EXPECT_EQ(serving_pids().size(), 1u);
    EXPECT_TRUE(all_serving_ended());
    auto warned = warnings(mark);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(
        warned[0].starts_with("[live] dedicated model CPU load failed, using main engine: "));
}

TEST_F(DedicatedEngineTest, NoEngineWithoutAStartOrALogLine) {
    struct Case {
        const char* name;
        std::string model_id;
        std::optional<std::string> serve_limit;
    };
    const Case cases[] = {
        {"invalid id", "../fake", std::nullopt},
        {"model file missing", "absent", std::nullopt},
        {"engine cannot start", "fake", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serve_limit)
            touch("serve_limit", *c.serve_limit);
        auto mark = ProcessLog::get().mark();
        EXPECT_FALSE(spawn(c.model_id).has_value());
        EXPECT_TRUE(loads().empty());
        EXPECT_TRUE(warnings(mark).empty());
    }
    // A start failure gives none at once, without a CPU attempt.
    EXPECT_EQ(starts(), 1u);
}

// A session's engine that dies after every start is started again at most
// kDedicatedRestartLimit times over the session, a restart whose process
// could not start counting as one; past that the session is answered none at
// once and no engine is started.
TEST_F(DedicatedEngineTest, RestartsAreBoundedOverTheSession) {
    struct Attempt {
        bool start_refused;  // the engine's start fails this time
        bool back;           // a new engine serves the session after it
    };
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;
    };
    const Case cases[] = {
        {"every restart starts", {{false, true}, {false, true}, {false, true}, {false, false}}},
        {"a restart that cannot start counts",
         {{false, true}, {true, false}, {false, true}, {false, false}, {false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove("serve_limit");
        auto engine = spawn();
        ASSERT_TRUE(engine.has_value());
        auto slot = std::make_shared<engine::sidecar::SidecarSlot>(std::move(engine->process));
        engine::DedicatedEngineRef session = engine::live::dedicated_ref(*engine, "fake", slot);
        bool serving = true;
        for (std::size_t i = 0; i < c.attempts.size(); ++i) {
            SCOPED_TRACE(i);
            const Attempt& attempt = c.attempts[i];
            if (serving) {
                auto held = slot->lock();
                ASSERT_TRUE(held->has_value());
                ASSERT_EQ(::kill((*held)->pid(), SIGKILL), 0);
            }
            remove("serve_limit");
            if (attempt.start_refused)
                touch("serve_limit", std::to_string(starts()));
            const std::size_t starts_before = starts();
            auto back = run(engine::live::restart_dedicated_engine(app_, session));
            EXPECT_EQ(back.has_value(), attempt.back);
            if (back) {
                EXPECT_NE(back->base_url, session.base_url);
                session = std::move(*back);
            }
            serving = back.has_value();
            const bool bound_reached = !attempt.back && !attempt.start_refused;
            EXPECT_EQ(starts(), starts_before + (bound_reached ? 0 : 1));
        }
        remove("serve_limit");
        engine::sidecar::stop_slot(*slot);
    }
}

}  // namespace
