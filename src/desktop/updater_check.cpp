/*
 * Fetches the update feed, retries failed attempts, records the outcome and repeats this on a
 * schedule. run_periodic_checks hands check_for_update to the loop in periodic_checks; each
 * attempt runs fetch_update as a blocking job, which validates the configuration before it sends
 * anything. A newer version is stored in UpdaterState under its mutex and then announced.
 * configure has to run first, because the check takes its configuration from the application
 * handle.
 */
#include "core/log.h"
#include "desktop/https_request.h"
#include "desktop/update_log.h"
#include "desktop/updater.h"
#include "desktop/updater_state.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <limits>
#include <memory>
#include <variant>

namespace updater {

namespace {

constexpr const char* kUpdaterCheckLog = "halvorn::updater";
constexpr std::chrono::seconds kFeedTimeout{60};

struct Configured {
    UpdaterConfig config;
    UpdaterHooks hooks;
};

UpdateError error_of(UpdateError::Kind kind, std::string message, std::string cause = {}) {
    UpdateError error{kind, std::move(message), {}};
    // An empty cause is left out, so format_error_chain writes no arrow with nothing behind it.
    if (!cause.empty())
        error.causes.push_back(std::move(cause));
    return error;
}

// The configuration errors, found before anything is fetched.
std::optional<UpdateError> configuration_error(const UpdaterConfig& config) {
    using Kind = UpdateError::Kind;
    if (config.endpoint.empty())
        return error_of(Kind::Configuration, "no update endpoint is configured");
    // This test and the platform test below are what allow fetch_update to dereference both
    // results unchecked.
    if (!parse_version(config.running_version))
        return error_of(Kind::Configuration,
                        "the running version \"" + config.running_version + "\" cannot be parsed");
    if (!platform_key())
        return error_of(Kind::Configuration, "this processor architecture is not supported");
    CURLU* url = curl_url();
    char* scheme = nullptr;
    bool parsed = curl_url_set(url, CURLUPART_URL, config.endpoint.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    // The text is copied before curl_free releases libcurl's string; the pointer is still null
    // when parsing failed.
    std::string scheme_text = scheme ? scheme : "";
    curl_free(scheme);
    curl_url_cleanup(url);
    if (!parsed)
        return error_of(Kind::Configuration,
                        "the update endpoint \"" + config.endpoint + "\" cannot be parsed");
    if (scheme_text != "https")
        return error_of(Kind::Configuration,
                        "the update endpoint does not use https: " + config.endpoint);
    return std::nullopt;
}

using FetchOutcome = std::variant<std::optional<UpdateRecord>, UpdateError>;

// One attempt: fetch and read the feed. Blocking.
FetchOutcome fetch_update(const UpdaterConfig& config,
                          const std::optional<std::filesystem::path>& ca_file,
                          const std::function<bool()>& abandoned) {
    using Kind = UpdateError::Kind;
    if (auto error = configuration_error(config))
        return std::move(*error);
    desktop::https::Request request;
    request.url = config.endpoint;
    request.timeout = kFeedTimeout;
    request.ca_file = ca_file;
    request.abandoned = abandoned;
    std::string body;
    // The size is tested before the append, so body never grows past 1,048,576 bytes; a feed of
    // exactly that size is accepted. An error returned here surfaces as a failed fetch.
    request.on_chunk = [&body](std::string_view chunk,
                               std::optional<std::uint64_t>) -> core::Result<void> {
        if (body.size() + chunk.size() > kMaxFeedBytes)
            return core::AppError("the update feed is larger than 1 MiB");
        body.append(chunk);
        return core::Ok{};
    };
    auto answer = desktop::https::perform(request);
    if (!answer)
        return error_of(Kind::Transient, "the update feed could not be fetched",
                        answer.error().chain());
    // Every status outside 200 to 299 counts as transient, so even a 404 is tried again.
    if (answer->status < 200 || answer->status > 299)
        return error_of(Kind::Transient,
                        fmt::format("the update feed answered with status {}", answer->status));
    // Both dereferences depend on configuration_error having passed at the top of this function.
    auto running = *parse_version(config.running_version);
    auto record = read_feed(body, running, config.running_version, *platform_key());
    // A feed that arrives but cannot be read is transient too, so it is fetched again.
    if (!record)
        return error_of(Kind::Transient, "the update feed could not be read",
                        record.error().chain());
    return std::move(record).value();
}

std::chrono::milliseconds retry_wait(int attempt) {
    // With three attempts only 1 and 2 reach this: 300 ms, then 900 ms, 1.2 s of waiting in all.
    return std::chrono::milliseconds(attempt == 1 ? 300 : 900);
}

}  // namespace

void configure(core::App& app, UpdaterConfig config, UpdaterHooks hooks) {
    // Configuration and hooks live in one managed object, so they appear on the handle together.
    app.manage(std::make_shared<Configured>(Configured{std::move(config), std::move(hooks)}));
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

std::shared_ptr<const UpdaterConfig> updater_config(core::App& app) {
    auto configured = app.state<Configured>();
    if (!configured)
        return nullptr;
    // The aliasing constructor points at the config member but shares ownership of the whole
    // Configured, which therefore lives as long as the caller holds the pointer.
    return std::shared_ptr<const UpdaterConfig>(configured, &configured->config);
}

UpdaterHooks updater_hooks(core::App& app) {
    auto configured = app.state<Configured>();
    return configured ? configured->hooks : UpdaterHooks{};
}

std::string format_error_chain(const UpdateError& error) {
    std::string text = error.message;
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // Indexes 0 to 7 are written out. With ten causes, a single ellipsis stands for the last
        // two.
        if (i == 8) {
            text += " <- \u2026";
            break;
        }
        text += " <- " + error.causes[i];
    }
    return text;
}

std::chrono::seconds failure_delay(std::uint32_t failures) {
    constexpr std::chrono::seconds kDelays[] = {
        std::chrono::seconds(600), std::chrono::seconds(1'800), std::chrono::seconds(3'600),
        std::chrono::seconds(10'800), std::chrono::seconds(21'600)};
    // One failure gives index 0 (600 s); five or more give index 4 (21,600 s). Zero is handled
    // apart because the unsigned subtraction would wrap.
    std::uint32_t index = failures == 0 ? 0 : std::min<std::uint32_t>(failures, 5) - 1;
    return kDelays[index];
}

core::Json update_available(const UpdateRecord& record) {
    core::Json payload = core::Json::object();
    payload["version"] = record.version;
    payload["notes"] = record.notes ? core::Json(*record.notes) : core::Json(nullptr);
    payload["date"] = record.date ? core::Json(*record.date) : core::Json(nullptr);
    return payload;
}

asio::awaitable<core::Result<core::Json>> check_for_update(core::App& app, std::string trigger) {
    auto config = updater_config(app);
    if (!config)
        co_return core::AppError("updater unavailable: no updater configuration");
    std::optional<std::filesystem::path> ca_file;
    // Without a managed Trust, ca_file stays empty and the request is made without one.
    if (auto trust = app.state<desktop::https::Trust>())
        ca_file = trust->ca_file;

    int attempt = 1;
    FetchOutcome outcome;
    // The counter is declared outside the loop, and a break skips the increment, so the failure
    // line below reports the attempts really made.
    for (;; ++attempt) {
        // The job owns a share of the configuration and a copy of the path, because it runs away
        // from this coroutine, whose thread must not block on the network.
        auto job = [config, ca_file, abandoned = desktop::https::abandoned_at_quit(app)] {
            return fetch_update(*config, ca_file, abandoned);
        };
        outcome = co_await app.runtime().run_blocking(std::move(job));
        auto* error = std::get_if<UpdateError>(&outcome);
        // Success, a configuration error and the third failure end the loop. Another attempt would
        // meet the same configuration.
        if (!error || error->kind == UpdateError::Kind::Configuration || attempt == kAttempts)
            break;
        // Tested before the wait, so quitting does not start another attempt. The outcome still
        // holds the error, so check:failed is logged after check:abandoned and the caller gets the
        // failure.
        if (app.runtime().stopping()) {
            update_log::append_update_log(
                "check:abandoned",
                fmt::format(
                    "trigger={} attempt {} the application is quitting; no other attempt follows",
                    trigger, attempt));
            break;
        }
        update_log::append_update_log(
            "check:retrying",
            fmt::format("trigger={} attempt {} failed and may be transient; another follows",
                        trigger, attempt));
        co_await sleep_for(retry_wait(attempt));
    }

    if (auto* error = std::get_if<UpdateError>(&outcome)) {
        std::string chain = format_error_chain(*error);
        LOG_WARN(kUpdaterCheckLog, "update check failed: {}", chain);
        update_log::append_update_log("check:failed", fmt::format("trigger={} attempts={} error={}",
                                                                  trigger, attempt, chain));
        co_return core::AppError(chain);
    }
    auto& found = std::get<std::optional<UpdateRecord>>(outcome);
    // An empty optional is a successful check without a newer version; the null result is not an
    // error.
    if (!found) {
        LOG_INFO(kUpdaterCheckLog, "update check: up to date");
        update_log::append_update_log("check:up-to-date", "trigger=" + trigger);
        co_return core::Json(nullptr);
    }
    LOG_INFO(kUpdaterCheckLog, "update available: {} (running {})", found->version,
             found->running_version);
    update_log::append_update_log(
        "check:available", fmt::format("trigger={} version={} running={}", trigger, found->version,
                                       found->running_version));
    // The record is moved out of found here, so the log lines that read found have to stay above.
    // From now on it is shared and constant.
    auto record = std::make_shared<const UpdateRecord>(std::move(*found));
    if (auto state = app.state<UpdaterState>()) {
        std::lock_guard lock(state->mutex);
        // Stored before the event goes out, so whoever reacts to it can already find the pending
        // record. The lock is released before the emit. Without an UpdaterState the update is
        // still announced but not kept.
        state->pending = record;
    }
    core::Json available = update_available(*record);
    (void)app.emit_caught("updater:available", available);
    co_return available;
}

asio::awaitable<void> periodic_checks(CheckOnce check, SleepFor sleep) {
    std::uint32_t failures = 0;
    co_await sleep(kFirstCheckAfter);
    for (;;) {
        // One check counts as one failure, however many attempts it made inside.
        if (co_await check()) {
            failures = 0;
            co_await sleep(kCheckPeriod);
            continue;
        }
        // The counter stops at its maximum, since wrapping to 0 would bring back the shortest
        // delay.
        if (failures < std::numeric_limits<std::uint32_t>::max())
            ++failures;
        // Two failures and then a success wait 600 s, 1,800 s and 86,400 s; the next failure
        // starts at 600 s again.
        auto delay = failure_delay(failures);
        update_log::append_update_log(
            "check:next", fmt::format("in_s={} consecutive_failures={}", delay.count(), failures));
        co_await sleep(delay);
    }
}

asio::awaitable<void> run_periodic_checks(core::App& app) {
    // app is captured by reference and must outlive the task. periodic_checks keeps the function
    // object in its own frame, so the capture stays valid while a check is suspended.
    CheckOnce check = [&app]() -> asio::awaitable<bool> {
        std::string trigger = "periodic";
        auto checked = co_await check_for_update(app, std::move(trigger));
        // Being up to date is a success as well, so it resets the failure count and waits the full
        // period.
        co_return checked.ok();
    };
    SleepFor sleep = [](std::chrono::seconds delay) -> asio::awaitable<void> {
        co_await sleep_for(delay);
    };
    co_await periodic_checks(std::move(check), std::move(sleep));
}

}  // namespace updater
