#include "library/dictation_export.h"

#include "core/unicode.h"
#include "library/file_names.h"
#include "library/render.h"
#include "library/store.h"

#include <string>

namespace library {

core::Result<WrittenExport> write_dictation_files(sqlite::Connection& db, const DictationRow& row,
                                                  const fs::path& transcripts,
                                                  const std::optional<fs::path>& mirror) {
    const std::string text = render_dictation_text(row.created_at, row.text);
    const std::string markdown = render_dictation_markdown(row.created_at, row.text);
    // A file under the noted name that holds the start of this one is the
    // one an earlier try made (cut off, or not yet marked); any other file
    // there is not ours and stays: the export takes a free name then. So
    // does the mirror's copy.
    WrittenExport written;
    if (row.exported_path && holds_start_of(fs::path(*row.exported_path), text)) {
        written = ORVEL_TRY(rewrite_export(
            fs::path(*row.exported_path), mirror, text, markdown,
            [&markdown](std::string_view content) { return markdown.starts_with(content); }));
    } else {
        auto note = [&](const fs::path& path) {
            return set_dictation_exported_path(db, row.id, core::unicode::path_text(path));
        };
        written = ORVEL_TRY(write_export(transcripts, mirror,
                                         dated_file_stem(StemKind::Dictation, row.created_at), text,
                                         markdown, note));
    }
    ORVEL_TRY_VOID(mark_export_written(db, RowKind::Dictation, row.id));
    return written;
}

}  // namespace library
