// The self-updater: the update check (three attempts, the periodic task with
// its back-off), the install (download with progress, signature check,
// engines stopped, executables released, the show-window marker, the
// installer started detached) and their update-log lines. Log target
// halvorn::updater.
#pragma once

#include "core/app.h"
#include "core/dispatch.h"
#include "core/json.h"
#include "desktop/update_feed.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace updater {

inline constexpr std::chrono::seconds kFirstCheckAfter{20};
inline constexpr std::chrono::seconds kCheckPeriod{86'400};
inline constexpr int kAttempts = 3;
inline constexpr std::uint64_t kProgressStep = 5'242'880;
// The largest installer accepted; a larger one is refused unread.
inline constexpr std::uint64_t kMaxInstallerBytes = 512ull * 1024 * 1024;
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kToolFileWait{5'000};

// What the build configures: the feed's address, the minisign public key
// (the base64 text of its file) and the running version.
struct UpdaterConfig {
    std::string endpoint;
    std::string pubkey;
    std::string running_version;
};

// The engines stopped before the installer starts, by outcome text
// ("killed", "not-running", "SKIPPED-BUSY"), and how to prepare them again
// when the installer cannot be started.
struct EngineStop {
    std::string engine = "not-running";
    std::string live = "not-running";
    std::function<void()> prepare_again;
};

// What the updater asks of the layers above it.
struct UpdaterHooks {
    std::function<EngineStop()> stop_engines;
};

// Manages the configuration and hooks on the application handle.
void configure(core::App& app, UpdaterConfig config, UpdaterHooks hooks);
// What configure() gave; none (and no hooks) before it ran.
std::shared_ptr<const UpdaterConfig> updater_config(core::App& app);
UpdaterHooks updater_hooks(core::App& app);

// A runtime timer's wait.
asio::awaitable<void> sleep_for(std::chrono::milliseconds delay);

// An updater error with its causes; configuration errors are never retried,
// signature errors and refused downloads (an installer over the size limit)
// never downloaded again.
struct UpdateError {
    enum class Kind { Transient, Configuration, Signature, Refused };
    Kind kind = Kind::Transient;
    std::string message;
    std::vector<std::string> causes;
};

// The message, then " <- " and each cause, at most 8; a ninth is " <- …".
std::string format_error_chain(const UpdateError& error);

// The delay after `failures` consecutive failed checks: 600, 1,800, 3,600,
// 10,800 s, then 21,600 s.
std::chrono::seconds failure_delay(std::uint32_t failures);

// {version, notes, date} of "updater:available" and updater_check.
core::Json update_available(const UpdateRecord& record);

// One check with up to three attempts, under the trigger "periodic" or
// "manual": the `UpdateAvailable` when a newer version was found (then
// pending and announced), null when up to date, or the failure's chain.
asio::awaitable<core::Result<core::Json>> check_for_update(core::App& app, std::string trigger);

// The periodic task's loop over a check (true on success) and a sleep: 20 s,
// then checks with the period or the failure delays. Never returns.
using CheckOnce = std::function<asio::awaitable<bool>()>;
using SleepFor = std::function<asio::awaitable<void>(std::chrono::seconds)>;
asio::awaitable<void> periodic_checks(CheckOnce check, SleepFor sleep);

// The body of the background task spawned by the set-up.
asio::awaitable<void> run_periodic_checks(core::App& app);

// "updater:progress" with {phase, pct, downloadedBytes?, totalBytes?}.
struct UpdateProgress {
    std::string phase;
    std::uint32_t pct = 0;
    std::optional<std::uint64_t> downloaded_bytes;
    std::optional<std::uint64_t> total_bytes;
};
core::Json progress_json(const UpdateProgress& progress);
bool emit_update_progress(core::App& app, const UpdateProgress& progress);

// Which chunks of one download attempt are announced: one per percent with
// a known length, one per 5 MiB without; the first always.
class ProgressSteps {
  public:
    std::optional<UpdateProgress> on_chunk(std::uint64_t length,
                                           std::optional<std::uint64_t> total);

  private:
    std::uint64_t bytes_ = 0;
    std::optional<std::uint64_t> last_key_;
};

// Waits until none of `files` is being executed (at most `limit`, polling
// every 100 ms), then writes sidecar:released or sidecar:still-locked.
asio::awaitable<void> wait_for_tool_files(std::vector<std::filesystem::path> files,
                                          std::chrono::milliseconds limit = kToolFileWait);

// updater_install {force}
asio::awaitable<core::CommandResult> install_update(core::App& app, bool force);

}  // namespace updater
