// The engine process: start-up through the ready line, its failures, the
// stderr tail, draining both pipes, the end its holder is told of, kill and
// the stop of a held process.
// A fake engine script stands in for the executable.
#include "engine/sidecar.h"
#include "engine/process_support.h"
#include "engine/sidecar_readers.h"
#include "engine_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using engine::sidecar::EngineStopOutcome;
using engine::sidecar::Launch;
using engine::sidecar::Sidecar;
using engine_test::eventually;
using engine_test::process_ended;
using engine_test::read_pid_file;
using testing_support::EnvGuard;
using testing_support::TempDir;

class SidecarTest : public ::testing::Test {
  protected:
    SidecarTest() {
        kesto_ = engine_test::install_fake_kesto(dir_.path());
        env_.set("FAKE_KESTO_PID_FILE", (dir_ / "pid").string());
    }

    core::Result<Sidecar> start(const std::string& mode) {
        env_.set("FAKE_KESTO_MODE", mode);
        Launch launch{kesto_, std::nullopt};
        launch.ready_limit = std::chrono::seconds(20);
        return engine::sidecar::spawn(launch);
    }

    pid_t fake_pid() { return read_pid_file(dir_ / "pid"); }

    TempDir dir_;
    EnvGuard env_;
    std::filesystem::path kesto_;
};

TEST_F(SidecarTest, StartsOnTheAnnouncedPortIgnoringOtherMembers) {
    auto sidecar = start("ready");
    ASSERT_TRUE(sidecar.ok()) << sidecar.error().chain();
    EXPECT_EQ(sidecar->port(), 4321);
    EXPECT_EQ(sidecar->base_url(), "http://127.0.0.1:4321");
    auto exited = sidecar->has_exited();
    ASSERT_TRUE(exited.ok());
    EXPECT_FALSE(*exited);
}

TEST_F(SidecarTest, ServesWithTheCommandLineAndEnvironmentOfTheProtocol) {
    env_.set("FAKE_KESTO_ENV_FILE", (dir_ / "env").string());
    env_.set("FAKE_KESTO_MODE", "ready");
    // Found on PATH with and without ffmpeg beside it.
    TempDir bin;
    std::filesystem::copy_file(kesto_, bin / "kesto");
    std::string path = bin.path().string();
    env_.set("PATH", path);
    {
        auto sidecar = engine::sidecar::spawn();
        ASSERT_TRUE(sidecar.ok()) << sidecar.error().chain();
        EXPECT_EQ(testing_support::read_file(dir_ / "env"),
                  "serve --port 0\n<unset>\n" + path + "\n");
    }
    testing_support::write_file(bin / "ffmpeg", "#!/bin/sh\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
    auto sidecar = engine::sidecar::spawn();
    ASSERT_TRUE(sidecar.ok()) << sidecar.error().chain();
    EXPECT_EQ(testing_support::read_file(dir_ / "env"),
              "serve --port 0\n" + (bin / "ffmpeg").string() + "\n" + path + "\n");
}

TEST_F(SidecarTest, ReportsAMissingEngine) {
    TempDir empty;
    env_.set("PATH", empty.path().string());
    auto sidecar = engine::sidecar::spawn();
    ASSERT_FALSE(sidecar.ok());
    EXPECT_EQ(sidecar.error().chain(), "kesto binary not found");
}

// Each failed start names its cause, shows the last standard-error lines
// (read to the end of the killed process) and leaves no process behind.
TEST_F(SidecarTest, AFailedStartIsReportedAndItsProcessKilled) {
    struct Case {
        std::string mode;
        std::string expected;  // the whole message, or its start for `prefix`
        bool prefix = false;
    };
    std::string lines_37_to_100;
    for (int i = 37; i <= 100; ++i)
        lines_37_to_100 += "\nline " + std::to_string(i);
    const Case cases[] = {
        {"exit-with-stderr",
         "kesto exited before signalling ready\n\nkesto stderr:\nfirst\nsecond\n  third"},
        {"exit-quietly", "kesto exited before signalling ready"},
        {"stderr-100", "kesto exited before signalling ready\n\nkesto stderr:" + lines_37_to_100},
        {"port-too-big",
         "failed to parse kesto ready signal: ready signal: key `port`: invalid value: integer "
         "`70000`",
         true},
        {"not-json", "failed to parse kesto ready signal: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(dir_ / "pid");
        auto sidecar = start(c.mode);
        ASSERT_FALSE(sidecar.ok());
        std::string message = sidecar.error().chain();
        if (c.prefix) {
            EXPECT_EQ(message.substr(0, c.expected.size()), c.expected) << message;
        } else {
            EXPECT_EQ(message, c.expected);
        }
        EXPECT_TRUE(process_ended(fake_pid()));
    }
}

TEST_F(SidecarTest, AnEngineThatNeverSignalsReadyIsKilledAtTheDeadline) {
    env_.set("FAKE_KESTO_MODE", "silent");
    Launch launch{kesto_, std::nullopt};
    launch.ready_limit = std::chrono::milliseconds(300);
    auto sidecar = engine::sidecar::spawn(launch);
    ASSERT_FALSE(sidecar.ok());
    EXPECT_EQ(sidecar.error().chain(), "kesto did not signal ready within 300ms");
    EXPECT_TRUE(process_ended(fake_pid()));
}

// Bytes that are not UTF-8 neither stop a reader nor fail the engine; both
// pipes are read to the end, far past what a pipe buffers, so the engine never
// blocks on its output.
TEST_F(SidecarTest, DrainsBothPipesWhateverBytesArrive) {
    env_.set("FAKE_KESTO_DONE_FILE", (dir_ / "done").string());
    auto sidecar = start("noisy");
    ASSERT_TRUE(sidecar.ok()) << sidecar.error().chain();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_ / "done"); }));
    const auto& tail = *sidecar->stderr_tail();
    ASSERT_TRUE(eventually([&] {
        std::string text = engine::sidecar::stderr_tail(tail);
        return text.size() >= 15 && text.substr(text.size() - 15) == "after the noise";
    }));
    std::string text = engine::sidecar::stderr_tail(tail);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 63);
}

TEST_F(SidecarTest, KillEndsTheProcessAndMayRunAgain) {
    auto sidecar = start("ready");
    ASSERT_TRUE(sidecar.ok());
    pid_t pid = sidecar->pid();
    sidecar->kill();
    EXPECT_TRUE(process_ended(pid));
    sidecar->kill();
    auto exited = sidecar->has_exited();
    ASSERT_TRUE(exited.ok());
    EXPECT_TRUE(*exited);
}

TEST_F(SidecarTest, NoticesAProcessThatEndedOnItsOwn) {
    auto sidecar = start("ready-then-exit");
    ASSERT_TRUE(sidecar.ok());
    EXPECT_TRUE(eventually([&] {
        auto exited = sidecar->has_exited();
        return exited.ok() && *exited;
    }));
    sidecar->kill();  // returns at once: nothing left to wait for
}

// The holder is told of its process's end when the process ends by itself
// (here killed from outside); not when its standard output alone closes, as
// the engine's does after its ready line, nor when the holder kills it.
TEST_F(SidecarTest, TellsItsHolderOfAnEndItDidNotCause) {
    for (bool from_outside : {true, false}) {
        SCOPED_TRACE(from_outside ? "killed from outside" : "killed by its holder");
        auto told = std::make_shared<std::atomic<int>>(0);
        auto sidecar = start("ready-closes-stdout");
        ASSERT_TRUE(sidecar.ok()) << sidecar.error().chain();
        ASSERT_GT(sidecar->pid(), 0);
        sidecar->on_end([told] { ++*told; });
        const auto& tail = *sidecar->stderr_tail();
        ASSERT_TRUE(eventually(
            [&] { return engine::sidecar::stderr_tail(tail) == "standard output closed"; }));
        EXPECT_EQ(told->load(), 0);
        if (from_outside) {
            ASSERT_EQ(::kill(sidecar->pid(), SIGKILL), 0);
            EXPECT_TRUE(eventually([&] { return told->load() == 1; }));
        } else {
            sidecar->kill();
            EXPECT_TRUE(tail.wait_closed(engine_test::kHangBound));
            EXPECT_EQ(told->load(), 0);
        }
    }
}

TEST_F(SidecarTest, DroppingOrReplacingTheHandleKillsTheProcess) {
    pid_t first;
    {
        auto sidecar = start("ready");
        ASSERT_TRUE(sidecar.ok());
        first = sidecar->pid();
        auto second = start("ready");
        ASSERT_TRUE(second.ok());
        pid_t second_pid = second->pid();
        *sidecar = std::move(*second);
        EXPECT_TRUE(process_ended(first));
        EXPECT_FALSE(process_ended(second_pid));
        first = second_pid;
    }
    EXPECT_TRUE(process_ended(first));
}

TEST_F(SidecarTest, StopSlotKillsWhatTheSlotHolds) {
    engine::sidecar::SidecarSlot slot;
    EXPECT_EQ(engine::sidecar::stop_slot(slot), EngineStopOutcome::NotRunning);

    auto sidecar = start("ready");
    ASSERT_TRUE(sidecar.ok());
    pid_t pid = sidecar->pid();
    *slot.lock() = std::move(sidecar).value();
    EXPECT_EQ(engine::sidecar::stop_slot(slot), EngineStopOutcome::Killed);
    EXPECT_TRUE(process_ended(pid));
    EXPECT_FALSE(slot.lock()->has_value());

    try {
        auto held = slot.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(engine::sidecar::stop_slot(slot), EngineStopOutcome::SkippedBusy);
}

TEST(EngineStopOutcome, HasTheUpdateLogTexts) {
    EXPECT_EQ(engine::sidecar::to_string(EngineStopOutcome::Killed), "killed");
    EXPECT_EQ(engine::sidecar::to_string(EngineStopOutcome::NotRunning), "not-running");
    EXPECT_EQ(engine::sidecar::to_string(EngineStopOutcome::SkippedBusy), "SKIPPED-BUSY");
}

TEST(StderrTail, KeepsTheLastLinesAndTrimsTheSuffix) {
    engine::sidecar::StderrTail tail;
    for (int i = 1; i <= 65; ++i)
        tail.push(i == 65 ? "" : "l" + std::to_string(i));
    std::string text = engine::sidecar::stderr_tail(tail);
    EXPECT_EQ(text.substr(0, 6), "l2\nl3\n");
    EXPECT_EQ(text.substr(text.size() - 4), "l64\n");  // the empty line is kept
    EXPECT_EQ(engine::sidecar::stderr_suffix(" \n x \n"), "\n\nkesto stderr:\nx");
    EXPECT_EQ(engine::sidecar::stderr_suffix(" \n\t"), "");
    // Lines lose trailing white space by the same rule as every other text
    // (a vertical tab and a next-line character too), never their indent.
    EXPECT_EQ(engine::sidecar::clean_line("  third \v\u0085\r"), "  third");
    EXPECT_EQ(engine::sidecar::clean_line("x\xff\n"), "x\uFFFD");
}

// No power-throttling call exists here: the log must not claim one was made.
TEST_F(SidecarTest, PowerThrottlingIsLoggedAsLeftToTheSystem) {
    auto sidecar = start("ready");
    ASSERT_TRUE(sidecar.ok()) << sidecar.error().chain();
    auto mark = engine_test::ProcessLog::get().mark();
    engine::sidecar::opt_out_of_power_throttling(*sidecar, true);
    auto lines = engine_test::ProcessLog::get().messages(mark, "INFO");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "kesto pid " + std::to_string(sidecar->pid()) +
                            ": power throttling left to the system (opt-out asked; Linux has no "
                            "such control)");
}

}  // namespace
