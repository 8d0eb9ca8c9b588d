#include "engine/sidecar_readers.h"

#include "core/log.h"
#include "core/unicode.h"

#include <glib.h>

namespace engine::sidecar {

namespace {
constexpr const char* kTarget = "halvorn::engine::sidecar";
}

std::string clean_line(std::string_view raw) {
    std::string line = core::unicode::to_valid_utf8(raw);
    const char* begin = line.data();
    const char* end = begin + line.size();
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !g_unichar_isspace(g_utf8_get_char(last)))
            break;
        end = last;
    }
    line.resize(static_cast<std::size_t>(end - begin));
    return line;
}

void read_stderr(platform::process::LineReader reader, std::shared_ptr<StderrTail> tail) {
    std::string raw;
    while (reader.read_line(raw) == platform::process::LineReader::Status::Line) {
        std::string line = clean_line(raw);
        LOG_DEBUG(kTarget, "kesto stderr: {}", line);
        tail->push(std::move(line));
    }
    tail->close();
}

void read_stdout(platform::process::LineReader reader) {
    std::string raw;
    while (reader.read_line(raw) == platform::process::LineReader::Status::Line) {
        LOG_TRACE(kTarget, "kesto stdout: {}", clean_line(raw));
    }
}

}  // namespace engine::sidecar
