#include "desktop/update_log.h"

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "core/unicode.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace update_log {

namespace {

// Taken by every append and its cut: a line written while the file is cut
// would otherwise be lost with the old text.
std::mutex& append_lock() {
    static std::mutex lock;
    return lock;
}

// Keeps the lines that start in the last kKeepAtMost bytes of an oversized
// file, through a temporary file and a rename, so a crash leaves either the
// old file or the cut one. A file that is not UTF-8 text, or has no such line
// start, stays.
void cut_if_oversized(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size <= kCutAbove)
        return;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (!core::unicode::is_valid_utf8(text) || text.size() <= kKeepAtMost)
        return;
    std::size_t earliest = text.size() - kKeepAtMost;
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && i + 1 >= earliest) {
            cut = i + 1;
            break;
        }
    }
    if (cut == std::string::npos)
        return;
    auto replaced = core::replace_file_atomically(file, std::string_view(text).substr(cut), 0600);
    if (!replaced) {
        LOG_WARN("halvorn::update_log", "could not cut {}: {}", file.string(),
                 replaced.error().chain());
    }
}

}  // namespace

void append_to_file(const std::filesystem::path& file, std::string_view tag,
                    std::string_view detail) {
    std::string line = core::time_text::local_rfc3339_millis(std::chrono::system_clock::now());
    line += "  ";
    line += tag;
    line += "  ";
    line += detail;
    line += '\n';
    std::lock_guard lock(append_lock());
    cut_if_oversized(file);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;  // a lost line is accepted
    ::close(fd);
}

void append_update_log(std::string_view tag, std::string_view detail) {
    LOG_INFO("halvorn::update_log", "update {}: {}", tag, detail);
    auto folder = paths::app_data_dir();
    if (!folder)
        return;
    append_to_file(*folder / "updates.log", tag, detail);
}

}  // namespace update_log
