/*
 * Starts a kesto process, waits for its ready line and wraps it in a handle that can end it.
 * During a start, standard error is drained by its own thread while the calling thread reads
 * standard output; once the port is known, a second thread takes over that same reader. Both
 * threads share one ProcessEnd with the handle and mark it when their pipe ends. A deliberate stop
 * disarms it first, so that only an end nobody asked for reaches the hook.
 */
#include "engine/sidecar.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "engine/duration_text.h"
#include "engine/ready_signal.h"
#include "engine/sidecar_readers.h"
#include "platform/process/line_reader.h"

#include <fmt/format.h>

#include <thread>

namespace engine::sidecar {

namespace {

constexpr const char* kSidecarLog = "halvorn::engine::sidecar";

// How long a failed start waits for the standard-error reader to take in the
// last lines of the killed process, so that the error can show them.
constexpr std::chrono::seconds kTailDrainLimit{1};

}  // namespace

Sidecar& Sidecar::operator=(Sidecar&& other) noexcept {
    // The old process has to be killed before child_ is overwritten. Without the self check, an
    // assignment to itself would kill the process it should keep.
    if (this != &other) {
        kill();
        child_ = std::move(other.child_);
        tail_ = std::move(other.tail_);
        port_ = other.port_;
        end_ = std::move(other.end_);
    }
    return *this;
}

void Sidecar::kill() {
    if (child_.pid() < 0)
        return;
    // Disarmed before the kill, because the pipes close as the process dies and a reader could
    // otherwise run the hook. The pointer is null in a handle that was moved from.
    if (end_)
        end_->disarm();
    LOG_DEBUG(kSidecarLog, "killing kesto process");
    child_.kill();
}

std::string Sidecar::base_url() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

core::Result<bool> Sidecar::has_exited() {
    if (child_.pid() < 0)
        return true;
    auto status = ORVEL_TRY(child_.try_wait());
    return status.has_value();
}

core::Result<Launch> find_launch() {
    auto kesto = paths::find_executable("kesto");
    if (!kesto)
        return core::AppError("kesto binary not found");
    // A missing ffmpeg is no error: the optional stays empty and spawn adds no variable for it.
    return Launch{*kesto, paths::find_executable("ffmpeg")};
}

core::Result<Sidecar> spawn() {
    auto launch = ORVEL_TRY(find_launch());
    return spawn(launch);
}

core::Result<Sidecar> spawn(const Launch& launch) {
    LOG_DEBUG(kSidecarLog, "spawning kesto: {}", core::unicode::path_text(launch.kesto));

    platform::process::Command command;
    command.program = launch.kesto;
    // Port 0 lets the system pick a free port, so the real number is known only from the ready
    // line.
    command.args = {"serve", "--port", "0"};
    if (launch.ffmpeg)
        command.env.emplace_back("KESTO_FFMPEG_PATH", launch.ffmpeg->native());
    command.stdout_to = platform::process::Output::Pipe;
    command.stderr_to = platform::process::Output::Pipe;
    auto spawned = platform::process::spawn(command);
    if (!spawned)
        return std::move(spawned.error()).context("failed to spawn kesto binary");
    platform::process::Child child = std::move(spawned).value();

    platform::process::FileDescriptor out = child.take_stdout();
    if (!out)
        return core::AppError("kesto stdout unavailable");

    auto tail = std::make_shared<StderrTail>();
    platform::process::FileDescriptor err = child.take_stderr();
    // The number of readers that will mark the end; without a standard-error pipe only the
    // standard-output reader does.
    auto end = std::make_shared<ProcessEnd>(err ? 2 : 1);
    if (err) {
        // Started before the wait for the ready line: a process that writes a lot to standard
        // error could otherwise block on a full pipe and never print its port.
        std::thread(read_stderr, platform::process::LineReader(std::move(err)), tail, end).detach();
    } else {
        // No reader will close this tail, so it is closed here; otherwise a failed start would
        // wait out the whole drain limit.
        tail->close();
    }

    // A start that failed after the process began: the process is killed, and
    // once its standard error has been read to the end the error shows it.
    auto killed_with_tail = [&](std::string message) -> core::AppError {
        // The kill comes first because it ends the pipe, which lets the reader close the tail and
        // the wait return early.
        child.kill();
        tail->wait_closed(kTailDrainLimit);
        return core::AppError(message + stderr_suffix(stderr_tail(*tail)));
    };

    platform::process::LineReader reader(std::move(out));
    std::string line;
    auto status = reader.read_line(line, std::chrono::steady_clock::now() + launch.ready_limit);
    using Status = platform::process::LineReader::Status;
    if (status == Status::Failed) {
        child.kill();
        return core::AppError::from(std::error_code(reader.error(), std::generic_category()))
            .context("failed to read kesto ready signal");
    }
    if (status == Status::End)
        return killed_with_tail("kesto exited before signalling ready");
    if (status == Status::TimedOut) {
        return killed_with_tail(
            fmt::format("kesto did not signal ready within {}", duration_text(launch.ready_limit)));
    }
    if (!core::unicode::is_valid_utf8(line)) {
        child.kill();
        return core::AppError("stream did not contain valid UTF-8")
            .context("failed to read kesto ready signal");
    }
    auto port = parse_ready_signal(line);
    if (!port) {
        return killed_with_tail(
            fmt::format("failed to parse kesto ready signal: {}", port.error().chain()));
    }
    LOG_DEBUG(kSidecarLog, "kesto ready on port {}", *port);

    // Output already buffered behind the ready line is still read.
    std::thread(read_stdout, std::move(reader), end).detach();
    return Sidecar(std::move(child), std::move(tail), *port, std::move(end));
}

std::string_view to_string(EngineStopOutcome outcome) {
    // There is no default case, so a compiler can warn when an outcome is added without a text.
    switch (outcome) {
        case EngineStopOutcome::Killed:
            return "killed";
        case EngineStopOutcome::NotRunning:
            return "not-running";
        case EngineStopOutcome::SkippedBusy:
            return "SKIPPED-BUSY";
    }
    return "not-running";
}

EngineStopOutcome stop_slot(SidecarSlot& slot) {
    auto held = slot.lock();
    if (held.poisoned())
        return EngineStopOutcome::SkippedBusy;
    // The slot is emptied before the kill and its lock is held until the kill returns, so the next
    // holder finds no process that is still being stopped. The destructor's second kill then has
    // nothing to do.
    std::optional<Sidecar> taken = std::exchange(*held, std::nullopt);
    if (!taken)
        return EngineStopOutcome::NotRunning;
    taken->kill();
    return EngineStopOutcome::Killed;
}

void opt_out_of_power_throttling(const Sidecar& sidecar, bool opt_out) {
    // No call is made: say so rather than report one as done.
    LOG_INFO(kSidecarLog,
             "kesto pid {}: power throttling left to the system ({} asked; Linux has no "
             "such control)",
             sidecar.pid(), opt_out ? "opt-out" : "default");
}

}  // namespace engine::sidecar
