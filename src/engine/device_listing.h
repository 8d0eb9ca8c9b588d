// The compute devices of this machine, asked of the engine executable once per
// run (`kesto devices` in a short-lived process of its own) and kept in a
// process-wide cache. A failed listing stays failed until the next run.
#pragma once

#include "engine/devices.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace engine::devices {

struct ListingLimits {
    std::chrono::steady_clock::duration exit_limit = std::chrono::seconds(5);
    std::chrono::steady_clock::duration output_limit = std::chrono::seconds(1);
};

// Runs `kesto devices` and reads its listing; fails with "failed to spawn kesto
// devices", "failed to wait for kesto devices", "kesto devices timed out after
// 5s" (the process is killed), "kesto devices exited with ...", "kesto
// devices produced no output" or "kesto devices did not return a JSON array".
core::Result<DeviceList> run_devices_listing(const std::filesystem::path& kesto,
                                             const ListingLimits& limits = {});

// The listing with its outcome logged ("engine-devices count=2 kinds=gpu,cpu",
// or WARN "engine-devices unknown: " and the error); none when it failed.
std::optional<DeviceList> enumerate_devices(const std::filesystem::path& kesto,
                                            const ListingLimits& limits = {});
// The same with the engine executable found beside the program or on PATH.
std::optional<DeviceList> enumerate_devices();

// A cell set at most once: the first reader fills it, later readers (and
// readers that arrive while it is being filled) wait for that result.
class DeviceCache {
  public:
    using Filler = std::function<std::optional<DeviceList>()>;
    explicit DeviceCache(Filler filler) : filler_(std::move(filler)) {}

    const std::optional<DeviceList>& get();

  private:
    Filler filler_;
    std::once_flag filled_;
    std::optional<DeviceList> devices_;
};

// The process-wide cache, filled by enumerate_devices().
DeviceCache& device_cache();

// Body of the detached start-up thread: fills the cache.
void enumerate_at_startup();

// The cached list (filling the cache first when needed); empty when the
// listing failed. Blocks up to about 6 s: run it on the blocking pool.
DeviceList cached_device_list();

}  // namespace engine::devices
