/*
 * Runs the engine executable with the argument "devices", collects its output on a helper thread
 * while polling for its exit, and parses the result. A failure travels as an error out of
 * run_devices_listing, is logged and reduced to none by enumerate_devices, and ends as an empty
 * list in cached_device_list. The process-wide cache lets later callers reuse the first outcome.
 */
#include "engine/device_listing.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "engine/duration_text.h"
#include "platform/process/child.h"
#include "platform/process/line_reader.h"

#include <fmt/format.h>

#include <future>
#include <thread>

namespace engine::devices {

namespace {

constexpr const char* kDeviceListingLog = "halvorn::engine::devices";
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Body of the plain thread that reads the listing to its end. Bytes that are
// not UTF-8 are replaced rather than failing the whole listing.
void read_devices_output(platform::process::FileDescriptor out,
                         std::shared_ptr<std::promise<std::string>> text) {
    platform::process::LineReader reader(std::move(out));
    std::string bytes;
    reader.read_to_end(bytes);  // a read error keeps what was read so far
    text->set_value(core::unicode::to_valid_utf8(bytes));
}

}  // namespace

core::Result<DeviceList> run_devices_listing(const std::filesystem::path& kesto,
                                             const ListingLimits& limits) {
    platform::process::Command command;
    command.program = kesto;
    command.args = {"devices"};
    command.stdout_to = platform::process::Output::Pipe;
    auto spawned = platform::process::spawn(command);
    if (!spawned)
        return std::move(spawned.error()).context("failed to spawn kesto devices");
    platform::process::Child child = std::move(spawned).value();

    // Shared with the detached reader, which may still be running when this function returns
    // early, for example after a time-out.
    auto text = std::make_shared<std::promise<std::string>>();
    std::future<std::string> arrived = text->get_future();
    // Reading starts before the wait for the exit: a child that filled the pipe with nobody
    // reading would block and never exit.
    std::thread(read_devices_output, child.take_stdout(), text).detach();

    auto deadline = std::chrono::steady_clock::now() + limits.exit_limit;
    std::optional<platform::process::ExitStatus> status;
    for (;;) {
        auto polled = child.try_wait();
        if (!polled)
            return std::move(polled.error()).context("failed to wait for kesto devices");
        status = *polled;
        if (status)
            break;
        // Checked after the poll, so a child that has just ended is not reported as timed out.
        // With the defaults of 5 s and 20 ms this makes at most about 250 polls.
        if (std::chrono::steady_clock::now() >= deadline) {
            child.kill();
            return core::AppError::format("kesto devices timed out after {}",
                                          duration_text(limits.exit_limit));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!status->success()) {
        return core::AppError::format("kesto devices exited with {}", status->describe());
    }
    // The exit alone does not end the output: a process started by the child can hold the pipe
    // open, and the reader would wait with it. Giving up is possible because a promise's future
    // does not block when destroyed.
    if (arrived.wait_for(limits.output_limit) != std::future_status::ready) {
        return core::AppError::format("no output within {} of the exit",
                                      duration_text(limits.output_limit))
            .context("kesto devices produced no output");
    }
    auto devices = parse_devices_output(core::unicode::trim(arrived.get()));
    if (!devices)
        return std::move(devices.error()).context("kesto devices did not return a JSON array");
    return std::move(devices).value();
}

std::optional<DeviceList> enumerate_devices(const std::filesystem::path& kesto,
                                            const ListingLimits& limits) {
    auto devices = run_devices_listing(kesto, limits);
    if (!devices) {
        LOG_WARN(kDeviceListingLog, "engine-devices unknown: {}", devices.error().chain());
        return std::nullopt;
    }
    std::string kinds;
    for (const auto& device : *devices) {
        if (!kinds.empty())
            kinds += ',';
        kinds += kind_text(device.kind);
    }
    // An empty listing is a success, logged as count=0 kinds=none.
    LOG_INFO(kDeviceListingLog, "engine-devices count={} kinds={}", devices->size(),
             kinds.empty() ? "none" : kinds);
    return std::move(devices).value();
}

std::optional<DeviceList> enumerate_devices() {
    auto kesto = paths::find_executable("kesto");
    if (!kesto) {
        LOG_WARN(kDeviceListingLog, "cannot enumerate compute devices: kesto binary not found");
        return std::nullopt;
    }
    return enumerate_devices(*kesto);
}

const std::optional<DeviceList>& DeviceCache::get() {
    // If the filler throws, the flag stays unset and the next caller tries again. Once filled,
    // devices_ is not written again, so the returned reference can be read without a lock.
    std::call_once(filled_, [this] { devices_ = filler_(); });
    return devices_;
}

DeviceCache& device_cache() {
    // The lambda selects the overload without arguments; the bare function name would be
    // ambiguous.
    static DeviceCache cache([] { return enumerate_devices(); });
    return cache;
}

void enumerate_at_startup() {
    (void)device_cache().get();
}

DeviceList cached_device_list() {
    const auto& devices = device_cache().get();
    // Returns a copy. A failed listing and one without devices look the same here; get() tells
    // them apart.
    return devices ? *devices : DeviceList();
}

}  // namespace engine::devices
