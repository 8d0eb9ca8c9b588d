/*
 * Drains a process's two output pipes, each function on its own thread, until read_line reports
 * anything but a line. A read failure therefore finishes a reader just as the end of the pipe
 * does.
 */
#include "engine/sidecar_readers.h"

#include "core/log.h"
#include "core/unicode.h"

namespace engine::sidecar {

namespace {
constexpr const char* kSidecarReadersLog = "halvorn::engine::sidecar";
}

std::string clean_line(std::string_view raw) {
    return core::unicode::trim_end(core::unicode::to_valid_utf8(raw));
}

void read_stderr(platform::process::LineReader reader, std::shared_ptr<StderrTail> tail,
                 std::shared_ptr<ProcessEnd> end) {
    std::string raw;
    while (reader.read_line(raw) == platform::process::LineReader::Status::Line) {
        std::string line = clean_line(raw);
        LOG_DEBUG(kSidecarReadersLog, "kesto stderr: {}", line);
        tail->push(std::move(line));
    }
    // Closed after the last push and before the end is marked, so that whoever learns of the end
    // finds the tail complete.
    tail->close();
    end->mark_ended();
}

void read_stdout(platform::process::LineReader reader, std::shared_ptr<ProcessEnd> end) {
    std::string raw;
    while (reader.read_line(raw) == platform::process::LineReader::Status::Line) {
        LOG_TRACE(kSidecarReadersLog, "kesto stdout: {}", clean_line(raw));
    }
    end->mark_ended();
}

}  // namespace engine::sidecar
