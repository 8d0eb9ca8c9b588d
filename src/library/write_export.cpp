/*
 * Puts an export's text file on disk, then its Markdown copy. The text file decides the outcome:
 * its failure comes back as an error, while trouble with the mirror becomes a warning in an
 * otherwise good result. A new export searches for a name, notes it through the callback and
 * creates both files exclusively; a rewrite keeps the text file's path and derives the copy's name
 * from it. A failure undoes no earlier step, so a noted name can be left without a file.
 */
#include "library/write_export.h"

#include "core/atomic_file.h"
#include "library/file_names.h"
#include "library/library_error.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace library {

namespace {

// Exported files are the user's documents: the usual permissions, narrowed by
// the user's umask.
constexpr mode_t kFileMode = 0666;

// How many times a name taken between the search and the creation is skipped.
constexpr int kCreateAttempts = 5;

std::string mirror_warning(const fs::path& mirror, const core::AppError& error) {
    return fmt::format("Mirror export to {} failed: {}", mirror.string(), error.chain());
}

// symlink_status does not follow links, so a link gives false even when it points at a plain file.
// A missing file or a failed query gives false too.
bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file gives an empty string, not nullopt: inserting no characters sets a failure bit
    // on `content` only, and that bit is not read.
    return content.str();
}

}  // namespace

bool holds_start_of(const fs::path& file, std::string_view content) {
    if (!is_plain_file(file))
        return false;
    auto held = read_whole(file);
    // For the content "abc", a file holding "ab" passes and one holding "abd" or "abcd" does not.
    // An empty file passes, because every text starts with the empty one.
    return held && content.starts_with(*held);
}

fs::path paired_markdown_path(const fs::path& mirror, const fs::path& text_path) {
    // Only the last extension goes: "call.v2.txt" is paired with "call.v2.md".
    std::string stem = text_path.stem().string();
    return mirror / ((stem.empty() ? "Meeting" : stem) + ".md");
}

core::Result<WrittenExport> write_export(
    const fs::path& folder, const std::optional<fs::path>& mirror, std::string_view stem,
    std::string_view text, std::string_view markdown,
    const std::function<core::Result<void>(const fs::path& path)>& note_name) {
    if (auto created = core::create_folders_durably(folder); !created)
        return io_error(created.error());

    WrittenExport written;
    // A mirror folder that cannot be made stays out of both the name search and the copying below,
    // so the text file is still written.
    bool mirror_ready = false;
    if (mirror) {
        if (auto created = core::create_folders_durably(*mirror); created) {
            mirror_ready = true;
        } else {
            written.mirror_warning = mirror_warning(*mirror, created.error());
        }
    }

    auto is_free = [&](std::string_view candidate) {
        std::string name(candidate);
        return path_is_free(folder / (name + ".txt")) &&
               (!mirror_ready || path_is_free(*mirror / (name + ".md")));
    };
    for (int attempt = 1;; ++attempt) {
        std::string name = first_free_stem(stem, is_free);
        fs::path path = folder / (name + ".txt");
        // Runs again for each name tried, so the last name noted is the one the file gets. If the
        // note fails, the export ends before this name is created.
        ORVEL_TRY_VOID(note_name(path));
        auto created = core::create_file_durably(path, text, kFileMode);
        if (created) {
            written.path = path;
            if (mirror_ready) {
                fs::path copy = *mirror / (name + ".md");
                // A failed copy is not retried under another name, because the text file already
                // holds this one.
                if (auto mirrored = core::create_file_durably(copy, markdown, kFileMode)) {
                    written.mirror_path = copy;
                } else {
                    written.mirror_warning = mirror_warning(*mirror, mirrored.error());
                }
            }
            return written;
        }
        // Someone took the name since the search: look again, a few times.
        if (path_is_free(path) || attempt == kCreateAttempts)
            return io_error(created.error());
    }
}

core::Result<WrittenExport> rewrite_export(
    const fs::path& text_path, const std::optional<fs::path>& mirror, std::string_view text,
    std::string_view markdown, const std::function<bool(std::string_view content)>& is_own_note) {
    // The text file goes first: when it cannot be replaced, the mirror is left as it was.
    if (auto replaced = core::replace_file_atomically(text_path, text, kFileMode); !replaced) {
        return io_error(replaced.error());
    }
    WrittenExport written;
    written.path = text_path;
    if (!mirror)
        return written;

    if (auto created = core::create_folders_durably(*mirror); !created) {
        written.mirror_warning = mirror_warning(*mirror, created.error());
        return written;
    }
    fs::path copy = paired_markdown_path(*mirror, text_path);
    // Stays false for a missing file, a link or an unreadable file, so each of these takes the
    // exclusive creation below.
    bool own_note = false;
    if (is_plain_file(copy)) {
        auto content = read_whole(copy);
        own_note = content && is_own_note(*content);
    }
    // A file of that name that is not this meeting's note stays untouched: the
    // exclusive creation then fails and says so in the warning.
    auto result = own_note ? core::replace_file_atomically(copy, markdown, kFileMode)
                           : core::create_file_durably(copy, markdown, kFileMode);
    if (result) {
        written.mirror_path = copy;
    } else {
        written.mirror_warning = mirror_warning(*mirror, result.error());
    }
    return written;
}

}  // namespace library
