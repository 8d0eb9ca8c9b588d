// Writing an export to disk: a new text file under a free name in its folder
// with its Markdown copy in the mirror folder, or a meeting's existing pair
// rewritten in place. Each file is flushed to disk before it takes its name,
// and its folder after; new files never go over an existing file or through
// a link.
#pragma once

#include "core/error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace library {

namespace fs = std::filesystem;

struct WrittenExport {
    fs::path path;                              // the text file
    std::optional<fs::path> mirror_path;        // the Markdown copy, when written
    std::optional<std::string> mirror_warning;  // why the copy was not written
};

// Creates `folder` and writes the text under the first free name there. With
// a mirror folder, the name must also be free for the Markdown copy in it, so
// that the two files share one name; the copy's failure is only a warning.
// `note_name` is told the text file's name before the file takes it: a save
// cut off after that finds the name noted, never a file no one noted.
// Failures are library errors (Io), or the note's own.
core::Result<WrittenExport> write_export(
    const fs::path& folder, const std::optional<fs::path>& mirror, std::string_view stem,
    std::string_view text, std::string_view markdown,
    const std::function<core::Result<void>(const fs::path& path)>& note_name);

// Replaces the existing text file at `text_path`, then writes the Markdown copy
// of the same name in the mirror folder: over an existing file only when
// `is_own_note` accepts its content, else only as a new file. Failures of the
// text file are library errors (Io); of the copy, a warning.
core::Result<WrittenExport> rewrite_export(
    const fs::path& text_path, const std::optional<fs::path>& mirror, std::string_view text,
    std::string_view markdown, const std::function<bool(std::string_view content)>& is_own_note);

// Whether `file` is a plain file that holds the start of `content` (all of
// it, or what a write of it cut off left).
bool holds_start_of(const fs::path& file, std::string_view content);

// The Markdown copy's path paired with a text file: the mirror folder joined
// with the text file's name without its extension ("Meeting" without one) + ".md".
fs::path paired_markdown_path(const fs::path& mirror, const fs::path& text_path);

}  // namespace library
