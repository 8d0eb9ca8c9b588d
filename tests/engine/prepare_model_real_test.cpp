// Model preparation with the real engine executable and the generated script
// model on this machine (which has no graphics device), stopping the engine,
// and the CPU thread probe.
#include "engine/prepare_model.h"
#include "engine/thread_choice.h"
#include "engine/thread_probe.h"
#include "engine_commands.h"
#include "engine_fixture.h"
#include "process_support.h"
#include "support/build_files.h"

#include <signal.h>
#include <sys/wait.h>

#include <optional>

namespace {

namespace fs = std::filesystem;
using engine_test::EngineFixture;
using engine_test::ProcessLog;

using testing_support::kKesto;
using testing_support::kScriptModel;
constexpr const char* kModel = "script-tiny";

// Tests share state_ and events_ from the base fixture. A CPU load with no stored thread choice
// starts a background probe, so the tests that need a quiet engine call store_thread_choice()
// before prepare().
class PrepareModelTest : public EngineFixture {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running, so no test meets a missing
        // engine or model.
        if (!fs::exists(kKesto) || !fs::exists(kScriptModel))
            GTEST_SKIP() << "the engine or its script model is not built";
        put_on_path(testing_support::binary_dir());
        // The link's name carries the model id: "script-tiny" is looked for as
        // ggml-script-tiny.bin. It points at the generated model itself, so a test that changes
        // the file's contents has to work on a copy.
        fs::create_symlink(kScriptModel, models_dir() / ("ggml-" + std::string(kModel) + ".bin"));
    }

    core::Result<void> prepare(const std::string& model = kModel,
                               const std::string& device = "auto") {
        return run(engine::prepare_model(state_, app_, model, device));
    }
    // A stored thread choice for this machine: no probe starts.
    void store_thread_choice(std::uint32_t threads) {
        // The fingerprint ties the choice to this machine's hardware thread count. The choice has
        // to be kept before prepare(), since the load is what reads it.
        engine::threads::keep_thread_choice(
            {engine::threads::machine_fingerprint(engine::threads::hardware_threads()),
             threads,
             {}});
    }

    engine_test::EngineCommands commands_{app_};
};

// The second preparation counts as having nothing to do when the process id is unchanged and
// neither an event nor an INFO line was added.
TEST_F(PrepareModelTest, LoadsOnTheCpuOfThisMachineOnceAndThenHasNothingToDo) {
    store_thread_choice(3);
    auto mark = ProcessLog::get().mark();
    auto prepared = prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    // The whole list is compared, so an extra event or another order fails too. Running on the CPU
    // because there is no graphics device is not reported as a fall-back.
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{
                                   R"(engine:model-progress {"phase":"load","pct":0.0})",
                                   R"(engine:device {"kind":"cpu","fallback":false})",
                                   R"(engine:model-progress {"phase":"load","pct":100.0})",
                               }));
    // Other INFO lines may stand between these, so each one is searched for. The 3 in the second
    // line is the stored choice.
    auto info = ProcessLog::get().messages(mark, "INFO");
    for (const char* line : {"engine-device kind=cpu index=- fallback=false",
                             "engine on the CPU: n_threads=3 (measured on this machine)",
                             "model script-tiny loaded (cpu_only=true)"}) {
        EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
    }
    pid_t pid = engine_test::engine_pid(*state_);
    {
        // The lock lasts only for this block, so the second prepare() does not run against a lock
        // held by the test itself.
        auto engine = state_->try_lock();
        ASSERT_TRUE(engine);
        EXPECT_EQ((*engine)->model_id, kModel);
        EXPECT_TRUE((*engine)->cpu_only);
        EXPECT_EQ((*engine)->device_kind, engine::devices::DeviceKind::Cpu);
        EXPECT_EQ((*engine)->n_threads, 3u);
        ASSERT_TRUE((*engine)->vocabulary);
        EXPECT_EQ((*engine)->vocabulary->window, 224u);
    }

    // Events and log mark start afresh here; otherwise the first load's lines would count against
    // the second call.
    events_.clear();
    mark = ProcessLog::get().mark();
    ASSERT_TRUE(prepare().ok());
    EXPECT_TRUE(events_.lines().empty());
    EXPECT_EQ(engine_test::engine_pid(*state_), pid);
    EXPECT_TRUE(ProcessLog::get().messages(mark, "INFO").empty());
}

TEST_F(PrepareModelTest, AnEngineThatDiedIsStartedAgainInsteadOfCountingAsLoaded) {
    store_thread_choice(3);
    ASSERT_TRUE(prepare().ok());
    pid_t crashed = engine_test::engine_pid(*state_);
    // engine_pid() gives -1 when there is no engine, and kill() with -1 would signal every process
    // this user may signal. This check has to stay ahead of the kill.
    ASSERT_GT(crashed, 0);
    ASSERT_EQ(::kill(crashed, SIGKILL), 0);
    // Until every thread of it has gone the parent is not told of its end;
    // by then its end may have been seen, and the process replaced.
    ASSERT_TRUE(engine_test::eventually([&] {
        // With WNOHANG, waitid() also returns 0 when the child has not ended yet and then leaves
        // si_pid at 0, hence the zeroed struct and the comparison with the killed process. WNOWAIT
        // leaves the zombie in place for the engine's owner to reap.
        siginfo_t info{};
        bool told =
            ::waitid(P_PID, static_cast<id_t>(crashed), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == crashed;
        // Once the owner has reaped the process, waitid() fails for good; the changed process id
        // is then the only sign left, so either one ends the wait.
        return told || engine_test::engine_pid(*state_) != crashed;
    }));

    // Whether its end was seen first (and the model loaded again) or the
    // preparation finds it ended, a new process holds the model.
    auto prepared = prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.error().chain();
    pid_t restarted = engine_test::engine_pid(*state_);
    EXPECT_NE(restarted, crashed);
    // A new id alone could belong to a process that has already ended, so the new one is also
    // checked to be running.
    EXPECT_FALSE(engine_test::process_ended(restarted));
    auto engine = state_->try_lock();
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->model_id, kModel);
}

// A model file cut short, as a broken copy or an interrupted write leaves it:
// the engine cannot load it. When the size the caller expects differs from the
// file's, the answer says the file is damaged and the file is gone, so the
// next preparation downloads it again; otherwise the file stays.
TEST_F(PrepareModelTest, AFileCutShortIsRemovedWhenItsSizeIsNotTheExpectedOne) {
    store_thread_choice(2);
    const std::uintmax_t whole = fs::file_size(kScriptModel);
    const std::uintmax_t cut = whole / 2;
    const fs::path file = models_dir() / "ggml-script-cut.bin";
    struct Case {
        const char* name;
        std::optional<std::uintmax_t> expected;
        const char* code;
        bool kept;
    };
    // The file on disk always has the size `cut`. Expecting `whole` therefore differs and removes
    // the file; expecting `cut` agrees with it, and with no expectation there is nothing to
    // compare, so in both of those cases the load error is answered and the file stays.
    for (const Case& c : {Case{"the catalogue's size", whole, "model_damaged", false},
                          Case{"the file's own size", cut, "internal_error", true},
                          Case{"no size", std::nullopt, "internal_error", true}}) {
        SCOPED_TRACE(c.name);
        // A real copy, because resizing through a link would cut the generated model that the
        // other tests load. Overwriting is needed since the second case leaves its file behind for
        // the third.
        fs::copy_file(kScriptModel, file, fs::copy_options::overwrite_existing);
        fs::resize_file(file, cut);
        core::Json args = {{"modelId", "script-cut"}, {"device", "cpu"}};
        // Without an expected size the key is left out altogether.
        if (c.expected)
            args["expectedBytes"] = *c.expected;
        auto answer = commands_.call("engine_prepare_model", args);
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.value.value("code", ""), c.code) << answer.value.dump();
        EXPECT_EQ(fs::exists(file), c.kept);
    }
}

// "script-absent" is a well-formed id with no file behind it, while "../escape" would lead out of
// the models directory. Both fail before the first progress event, and the process id of -1 shows
// that no engine was started.
TEST_F(PrepareModelTest, AMissingOrInvalidModelFailsBeforeAnyEngineStarts) {
    auto missing = prepare("script-absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().chain(), "script-absent is not a model Orvel offers");
    auto invalid = prepare("../escape");
    ASSERT_FALSE(invalid.ok());
    EXPECT_TRUE(std::string(invalid.error().message()).starts_with("invalid model id: "));
    EXPECT_TRUE(events_.lines().empty());
    EXPECT_EQ(engine_test::engine_pid(*state_), -1);
}

TEST_F(PrepareModelTest, StoppingTheEngineKillsItAndForgetsTheModel) {
    EXPECT_EQ(engine::sidecar::stop_engine(*state_),
              engine::sidecar::EngineStopOutcome::NotRunning);
    store_thread_choice(3);
    ASSERT_TRUE(prepare().ok());
    pid_t pid = engine_test::engine_pid(*state_);

    {
        // Whoever holds the engine lock (a load, a request reading the
        // address) is not waited for.
        auto held = state_->try_lock();
        ASSERT_TRUE(held);
        EXPECT_EQ(engine::sidecar::stop_engine(*state_),
                  engine::sidecar::EngineStopOutcome::SkippedBusy);
    }
    // The skipped stop left the process running. The same call succeeds below because the lock was
    // released at the end of the block.
    EXPECT_FALSE(engine_test::process_ended(pid));
    EXPECT_EQ(engine::sidecar::stop_engine(*state_), engine::sidecar::EngineStopOutcome::Killed);
    // Checked at once, without a bounded wait: stop_engine() may return only when the process has
    // ended.
    EXPECT_TRUE(engine_test::process_ended(pid));
    auto engine = state_->try_lock();
    ASSERT_TRUE(engine);
    // Both the process and the model id have to be cleared, so that the state no longer names a
    // model which no process holds.
    EXPECT_FALSE((*engine)->process);
    EXPECT_EQ((*engine)->model_id, std::nullopt);
}

TEST_F(PrepareModelTest, ACpuLoadWithoutAStoredChoiceStartsOneProbe) {
    if (engine::threads::probe_candidates(engine::threads::hardware_threads()).empty())
        GTEST_SKIP() << "this machine keeps whisper's 4 threads";
    // No thread choice is stored first, on purpose: its absence is what makes this load start the
    // probe.
    ASSERT_TRUE(prepare().ok());
    EXPECT_TRUE(state_->thread_probe_running.load());  // sleeping before its first run
    {
        auto engine = state_->try_lock();
        ASSERT_TRUE(engine);
        EXPECT_EQ((*engine)->n_threads, std::nullopt);  // Kesto's default meanwhile
    }
}

TEST_F(PrepareModelTest, TheProbeStoresTheBestCountAndPinsTheEngine) {
    store_thread_choice(3);
    ASSERT_TRUE(prepare().ok());
    // The stored 3 kept prepare() from starting a probe of its own. With the file removed, a
    // choice found afterwards can only come from the probe run below.
    fs::remove(tmp_ / "data" / "com.orvel.app" / "cpu-threads.json");
    // The probe is called directly here, so the test sets the running flag itself; the probe has
    // to clear it when it ends.
    state_->thread_probe_running = true;
    auto mark = ProcessLog::get().mark();
    run(engine::threads::probe_threads(state_, {1, 2}, std::chrono::seconds(0)));

    EXPECT_FALSE(state_->thread_probe_running.load());
    auto stored = engine::threads::load_thread_choice();
    ASSERT_TRUE(stored.has_value());
    // Which count is faster depends on the machine, so either candidate is accepted, but not the
    // earlier 3.
    EXPECT_TRUE(*stored == 1 || *stored == 2) << *stored;
    auto file = engine::threads::parse_thread_choice(
        testing_support::read_file(tmp_ / "data" / "com.orvel.app" / "cpu-threads.json"));
    ASSERT_TRUE(file);
    // Both candidates are recorded with their timings, in the order they were given, not just the
    // winner.
    ASSERT_EQ(file->timings.size(), 2u);
    EXPECT_EQ(file->timings[0].first, 1u);
    EXPECT_EQ(file->timings[1].first, 2u);
    {
        auto engine = state_->try_lock();
        ASSERT_TRUE(engine);
        // The running engine moves from 3 threads to the measured count without another prepare().
        EXPECT_EQ((*engine)->n_threads, stored);
    }
    auto info = ProcessLog::get().messages(mark, "INFO");
    ASSERT_FALSE(info.empty());
    EXPECT_TRUE(info.back().starts_with("engine on the CPU: measured n_threads=")) << info.back();
}

TEST_F(PrepareModelTest, TheProbeStopsWithoutAChoiceWhenItsRunsCannotCount) {
    store_thread_choice(3);
    ASSERT_TRUE(prepare().ok());
    // Removed before both runs, so the check at the end that no choice is stored covers the two of
    // them.
    fs::remove(tmp_ / "data" / "com.orvel.app" / "cpu-threads.json");

    // A meeting is being recorded.
    state_->meeting_recording = [] { return true; };
    run(engine::threads::probe_threads(state_, {1, 2}, std::chrono::seconds(0)));
    // Reset so that the second run is stopped by the engine's device alone.
    state_->meeting_recording = nullptr;

    // The engine left the CPU.
    {
        auto engine = state_->try_lock();
        ASSERT_TRUE(engine);
        (*engine)->cpu_only = false;
    }
    // Taken after the first run, so the exact one-line list below describes only the second.
    auto mark = ProcessLog::get().mark();
    run(engine::threads::probe_threads(state_, {1, 2}, std::chrono::seconds(0)));
    EXPECT_EQ(ProcessLog::get().messages(mark, "INFO"),
              (std::vector<std::string>{"thread probe not finished; it runs again next launch"}));
    EXPECT_EQ(engine::threads::load_thread_choice(), std::nullopt);
    EXPECT_FALSE(state_->thread_probe_running.load());
}

}  // namespace
