/*
 * Downloads the pending update's installer, checks its signature, starts it and then ends the
 * application. install_update copies the pending record under the state's mutex,
 * download_with_retries runs the blocking download_installer away from the coroutine through
 * run_blocking, and hand_over takes ownership of the resulting InstallerFile. The engines are
 * stopped only once a verified installer is in hand, so a failed download leaves them running.
 * Progress goes out as events during the transfer, while the update log records the main steps and
 * how they ended.
 */
#include "core/log.h"
#include "core/paths.h"
#include "desktop/https_request.h"
#include "desktop/installer_start.h"
#include "desktop/minisign.h"
#include "desktop/show_window_marker.h"
#include "desktop/tray_quit_check.h"
#include "desktop/update_log.h"
#include "desktop/updater.h"
#include "desktop/updater_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <variant>

namespace updater {

namespace {

constexpr const char* kUpdaterInstallLog = "halvorn::updater";
// Separate from the total limit below, so that a connection gone silent need not hold an attempt
// for the full thirty minutes.
constexpr std::chrono::seconds kDownloadStall{60};
// The whole download, however slowly it trickles.
constexpr std::chrono::minutes kDownloadDeadline{30};

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time cannot make the difference negative
// before the cast to unsigned.
std::uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// An empty cause is left out, so the error chain written to the log gets no blank entry.
UpdateError download_error(UpdateError::Kind kind, std::string message, std::string cause = {}) {
    UpdateError error{kind, std::move(message), {}};
    if (!cause.empty())
        error.causes.push_back(std::move(cause));
    return error;
}

using DownloadOutcome = std::variant<InstallerFile, UpdateError>;

// One download attempt of the installer, written as it comes into a private
// folder of the scratch folder, its progress announced, then its signature
// checked. Blocking. A failed attempt leaves no file behind.
DownloadOutcome download_installer(core::App& app, const UpdateRecord& record,
                                   const std::string& pubkey,
                                   const std::optional<std::filesystem::path>& ca_file) {
    using Kind = UpdateError::Kind;
    // A folder or file that cannot be created counts as transient, so the caller tries again just
    // as it does after a network error.
    auto created = InstallerFile::create(paths::temp_dir(), installer_file_name(record.url));
    if (!created)
        return download_error(Kind::Transient, "the installer could not be downloaded",
                              created.error().chain());
    InstallerFile file = std::move(created).value();
    // Set by the chunk callback, because the error that perform() hands back does not by itself
    // tell an oversized installer from a broken transfer.
    bool too_large = false;
    ProgressSteps steps;
    desktop::https::Request request;
    request.url = record.url;
    request.timeout = kDownloadDeadline;
    request.stall_time = kDownloadStall;
    request.ca_file = ca_file;
    request.abandoned = desktop::https::abandoned_at_quit(app);
    // The callback captures locals by reference, which holds because perform() blocks until the
    // transfer is over.
    request.on_chunk = [&](std::string_view chunk,
                           std::optional<std::uint64_t> total) -> core::Result<void> {
        // The announced total stops a too large installer at its first chunk; the running sum
        // covers a total that is absent or too small. Both are tested before the append, so the
        // file never grows past the limit, while a file of exactly that size is accepted.
        if ((total && *total > kMaxInstallerBytes) ||
            file.size() + chunk.size() > kMaxInstallerBytes) {
            too_large = true;
            return core::AppError(fmt::format("the installer is larger than the {} bytes allowed",
                                              kMaxInstallerBytes));
        }
        // A failed write leaves the callback here, before the chunk is counted as progress.
        ORVEL_TRY_VOID(file.append(chunk));
        if (auto progress = steps.on_chunk(chunk.size(), total))
            emit_update_progress(app, *progress);
        return core::Ok{};
    };
    auto answer = desktop::https::perform(request);
    // Refused ends the retries in download_with_retries, since the same file would be too large
    // again; Transient lets another attempt follow.
    if (!answer)
        return download_error(too_large ? Kind::Refused : Kind::Transient,
                              "the installer could not be downloaded", answer.error().chain());
    if (answer->status < 200 || answer->status > 299)
        return download_error(
            Kind::Transient,
            fmt::format("the installer download answered with status {}", answer->status));
    // The file is finished before the signature check below reads it back by its path.
    if (auto written = file.finish(); !written)
        return download_error(Kind::Transient, "the installer could not be downloaded",
                              written.error().chain());
    // Announced before the signature is checked, so a listener can see the "install" phase and
    // still receive a failure.
    emit_update_progress(app, {"install", 100, std::nullopt, std::nullopt});

    // An undecodable key is a Signature error like a failed check, and so is not retried: another
    // download would not change the key.
    auto key = minisign::parse_public_key(pubkey);
    if (!key)
        return download_error(Kind::Signature, "the update public key could not be decoded",
                              key.error().chain());
    // Checks the finished file on disk, the same one that is later started, against the signature
    // in the update record.
    auto verified = minisign::verify(*key, file.path(), record.signature);
    if (!verified)
        return download_error(Kind::Signature, "the installer's signature did not verify",
                              verified.error().chain());
    return file;
}

// Whether a program file is being executed: writing to it is refused then.
enum class FileUse { Free, Missing, Held };
// Probes by opening for writing without O_CREAT or O_TRUNC, so the file is neither made nor
// changed.
FileUse file_use(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting on a special file, and O_CLOEXEC keeps the descriptor
    // out of a program started meanwhile.
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return FileUse::Free;
    }
    if (errno == ENOENT)
        return FileUse::Missing;
    // Only ETXTBSY shows that the file is being executed. Other errors, such as a missing write
    // permission, count as Free; otherwise an installation the user cannot write to would be
    // waited on until the limit.
    return errno == ETXTBSY ? FileUse::Held : FileUse::Free;
}

core::CommandResult failed(std::string message) {
    return api::command_error("update_failed", std::move(message));
}

}  // namespace

// Byte counts that are not known are left out of the object rather than sent as null.
core::Json progress_json(const UpdateProgress& progress) {
    core::Json payload = core::Json::object();
    payload["phase"] = progress.phase;
    payload["pct"] = progress.pct;
    if (progress.downloaded_bytes)
        payload["downloadedBytes"] = *progress.downloaded_bytes;
    if (progress.total_bytes)
        payload["totalBytes"] = *progress.total_bytes;
    return payload;
}

// Turns the answer of emit_caught round: anything that tests true there gives false here. The
// download ignores the result, so a lost event does not stop it.
bool emit_update_progress(core::App& app, const UpdateProgress& progress) {
    return !app.emit_caught("updater:progress", progress_json(progress));
}

// Returns progress only when the key changes, which keeps small chunks from flooding the
// listeners. With a total of 1000, growing from 499 to 504 bytes moves the key from 49 to 50 and
// gives an event; going on to 509 stays at 50 and gives none.
std::optional<UpdateProgress> ProgressSteps::on_chunk(std::uint64_t length,
                                                      std::optional<std::uint64_t> total) {
    bytes_ += length;
    std::uint64_t pct = 0;
    std::uint64_t key;
    // A total of zero is treated as unknown, which avoids dividing by it. The percentage then
    // stays 0 and the key counts steps of kProgressStep bytes instead.
    if (total && *total > 0) {
        // The product is capped at the largest value instead of wrapping round, which would make
        // the percentage jump back.
        std::uint64_t product = bytes_ > std::numeric_limits<std::uint64_t>::max() / 100
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : bytes_ * 100;
        pct = product / *total;
        key = pct;
    } else {
        key = bytes_ / kProgressStep;
    }
    if (last_key_ == key)
        return std::nullopt;
    last_key_ = key;
    // More bytes than the announced total push the percentage past 100, so it is capped before the
    // narrowing. 50,000,000 bytes against a total of 1 give 5,000,000,000, which becomes
    // 4,294,967,295.
    auto pct32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(pct, 0xFFFF'FFFF));
    return UpdateProgress{"download", pct32, bytes_, total && *total > 0 ? total : std::nullopt};
}

// Returns nothing either way: callers go on whether the files were released or the limit ran out.
// An empty list returns at once.
asio::awaitable<void> wait_for_tool_files(std::vector<std::filesystem::path> files,
                                          std::chrono::milliseconds limit) {
    auto started = Clock::now();
    for (;;) {
        std::optional<std::filesystem::path> held;
        // Each round probes from the first file again and stops at the first one held, so release
        // means that a single round found none held.
        for (const auto& file : files) {
            if (file_use(file) == FileUse::Held) {
                held = file;
                break;
            }
        }
        if (!held)
            break;
        // Tested after the probe, so even a zero limit gets one look at the files. With a limit of
        // 250 ms the rounds fall at about 0, 100, 200 and 300 ms, and the last one gives up.
        if (Clock::now() - started >= limit) {
            update_log::append_update_log(
                "sidecar:still-locked",
                fmt::format("file={} ms={} launching anyway (NSIS passive offers Retry)",
                            held->string(), elapsed_ms(started)));
            co_return;
        }
        co_await sleep_for(std::chrono::milliseconds(100));
    }
    update_log::append_update_log("sidecar:released", fmt::format("ms={}", elapsed_ms(started)));
}

namespace {

// Up to three download attempts: the verified installer, or the answer
// to give when they all failed or the signature was refused.
asio::awaitable<std::variant<InstallerFile, core::CommandResult>> download_with_retries(
    core::App& app, std::shared_ptr<const UpdateRecord> record) {
    // The key and the CA file are copied once before the loop, so the attempts share the same
    // settings and the blocking job does not look them up itself.
    auto config = updater_config(app);
    std::string pubkey = config ? config->pubkey : std::string();
    std::optional<std::filesystem::path> ca_file;
    if (auto trust = app.state<desktop::https::Trust>())
        ca_file = trust->ca_file;

    for (int attempt = 1;; ++attempt) {
        auto started = Clock::now();
        // The job holds its own handle on the record, which stays alive and unchanged even if a
        // new check replaces the pending one meanwhile.
        auto job = [&app, record, pubkey, ca_file] {
            return download_installer(app, *record, pubkey, ca_file);
        };
        auto outcome = co_await app.runtime().run_blocking(std::move(job));
        if (auto* file = std::get_if<InstallerFile>(&outcome)) {
            update_log::append_update_log("download:ok",
                                          fmt::format("attempt={} bytes={} elapsed_ms={}", attempt,
                                                      file->size(), elapsed_ms(started)));
            co_return std::move(*file);
        }
        const auto& error = std::get<UpdateError>(outcome);
        bool signature = error.kind == UpdateError::Kind::Signature;
        std::string chain = format_error_chain(error);
        update_log::append_update_log("download:failed",
                                      fmt::format("attempt={} elapsed_ms={} signature={} error={}",
                                                  attempt, elapsed_ms(started), signature, chain));
        // Comes before the retry decision, so a download cut short by quitting is answered as
        // abandoned and starts no further attempt.
        if (app.runtime().stopping()) {
            update_log::append_update_log(
                "download:abandoned",
                fmt::format("attempt={} the application is quitting; no other attempt follows",
                            attempt));
            co_return failed("The update download was abandoned: the application is quitting.");
        }
        // A bad signature or an oversized file ends the loop at once; a transient error does so
        // only on the last attempt.
        if (signature || error.kind == UpdateError::Kind::Refused || attempt == kAttempts) {
            LOG_ERROR(kUpdaterInstallLog, "update download failed: {}", chain);
            update_log::append_update_log(
                "install:aborted",
                fmt::format("step=download attempts={} error={}", attempt, chain));
            // The user gets the short message; the full chain of causes goes to the logs.
            co_return failed("The update could not be downloaded or verified: " + error.message);
        }
        update_log::append_update_log(
            "download:retrying",
            fmt::format("attempt {} failed and may be transient; another follows", attempt));
        // Waits 300 ms after the first failure and 900 ms after a later one, suspending the
        // coroutine rather than blocking its thread.
        co_await sleep_for(std::chrono::milliseconds(attempt == 1 ? 300 : 900));
    }
}

// Stops the engines, waits for their files, leaves the marker and starts
// the installer; the application then exits. When the installer cannot be
// started the engines are prepared again and the answer says why.
asio::awaitable<core::CommandResult> hand_over(core::App& app, InstallerFile installer) {
    auto hooks = updater_hooks(app);
    // The hook may be unset. The default EngineStop then stands in, and prepare_again is tested
    // before it is called below.
    EngineStop stopped = hooks.stop_engines ? hooks.stop_engines() : EngineStop{};
    update_log::append_update_log("sidecar:kill",
                                  fmt::format("engine={} live={}", stopped.engine, stopped.live));

    std::vector<std::filesystem::path> tools;
    // Looked up by name, so the files waited for are the ones find_executable resolves; a tool
    // that is not found is skipped.
    for (const char* name : {"kesto", "ffmpeg"}) {
        if (auto found = paths::find_executable(name))
            tools.push_back(*found);
    }
    co_await wait_for_tool_files(std::move(tools));

    update_log::append_update_log("installer:launch",
                                  fmt::format("bytes={} mode=passive", installer.size()));
    autostart::leave_show_window_marker();

    // An installer that cannot be started goes with the job.
    auto start = [installer = std::move(installer)]() mutable { return installer.start(); };
    // The installer moved into the job, so this coroutine must not use it from here on; its size
    // was logged beforehand for that reason.
    auto launched = co_await app.runtime().run_blocking(std::move(start));
    if (!launched) {
        // The kind plays no part here, as nothing retries a launch; the object only serves to
        // format the chain.
        UpdateError error{UpdateError::Kind::Transient, launched.error().display(),
                          launched.error().causes()};
        std::string chain = format_error_chain(error);
        LOG_ERROR(kUpdaterInstallLog, "update install failed: {}", chain);
        update_log::append_update_log("install:aborted", "step=installer error=" + chain);
        // The application stays as it was: what was stopped is prepared again.
        if (stopped.prepare_again)
            stopped.prepare_again();
        co_return failed("The installer could not be started: " + error.message);
    }
    update_log::append_update_log("installer:started",
                                  "NSIS is running passively; this process exits into it \u2014 "
                                  "the next line should be app:launch");
    // Reached only after a successful start, so a failed launch leaves the application running.
    // The command still completes with a null result.
    app.exit(0);
    co_return core::Json(nullptr);
}

}  // namespace

asio::awaitable<core::CommandResult> install_update(core::App& app, bool force) {
    std::shared_ptr<const UpdateRecord> record;
    if (auto state = app.state<UpdaterState>()) {
        // The lock covers just the copy of the handle and is released before the first co_await: a
        // coroutine may resume on another thread, and a std::mutex must be unlocked by the thread
        // that locked it.
        std::lock_guard lock(state->mutex);
        record = state->pending;
    }
    // Covers both a missing state and a state in which no check has found an update yet.
    if (!record) {
        update_log::append_update_log("install:refused", "no update is pending approval");
        co_return api::command_error("no_update", "No update is pending approval.");
    }
    // With force set, request_quit is not called at all, so no question is asked. Otherwise a true
    // answer ends this call before anything is downloaded, and installing takes a new call.
    if (!force && tray::request_quit(app, tray::TrayAction::Update)) {
        update_log::append_update_log("install:asked",
                                      "a meeting is still finishing; asking the user first");
        co_return api::command_error("meeting_finishing",
                                     "A meeting's transcript is still finishing.");
    }
    update_log::append_update_log(
        "install:start",
        fmt::format("target={} running={}", record->version, record->running_version));

    auto downloaded = co_await download_with_retries(app, record);
    if (auto* answer = std::get_if<core::CommandResult>(&downloaded))
        co_return std::move(*answer);
    InstallerFile installer = std::get<InstallerFile>(std::move(downloaded));
    co_return co_await hand_over(app, std::move(installer));
}

}  // namespace updater
