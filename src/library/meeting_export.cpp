/*
 * Carries a meeting from the database into its text and Markdown files and records the outcome in
 * its row. Both entry points load the record, render both layouts, write the files and set the
 * written mark last. export_meeting_files makes a new pair through write_fresh;
 * resync_meeting_files does so only when there is no noted file to rewrite.
 */
#include "library/meeting_export.h"

#include "core/unicode.h"
#include "library/file_names.h"
#include "library/library_error.h"
#include "library/render.h"
#include "library/store.h"

namespace library {

namespace {

struct Rendered {
    std::string text;
    std::string markdown;
};

Rendered render(const MeetingRecord& record, const ExportPlace& place, Finish finish) {
    // Both layouts get the same names, so a speaker is labelled alike in the two files.
    auto names = export_speaker_names(record, place.profile_name);
    return {render_text(record, names, finish), render_markdown(record, names, finish)};
}

// A new pair of files, the text file's name noted in the row before it is
// taken.
core::Result<WrittenExport> write_fresh(sqlite::Connection& db, const MeetingRecord& record,
                                        const ExportPlace& place, const Rendered& rendered) {
    const MeetingRow& meeting = record.meeting;
    std::string stem = meeting_file_stem(meeting.source, meeting.title, meeting.created_at);
    // Borrows `db` and `meeting` by reference, so it may only be used during the write_export call
    // below.
    auto note = [&](const fs::path& path) {
        return set_exported_path(db, meeting.id, core::unicode::path_text(path));
    };
    return write_export(place.transcripts, place.mirror, stem, rendered.text, rendered.markdown,
                        note);
}

}  // namespace

ExportPlace ExportPlace::of(const paths::ExportDirs& dirs,
                            std::optional<std::string> profile_name) {
    return {dirs.export_dir / "Transcripts", dirs.mirror, std::move(profile_name)};
}

core::Result<WrittenExport> export_meeting_files(sqlite::Connection& db, std::string_view id,
                                                 const ExportPlace& place, Finish finish) {
    auto record = ORVEL_TRY(load_meeting(db, id));
    // An unknown id is an error here, while the resync below answers it with an empty result.
    if (!record)
        return meeting_not_found(std::string(id));
    auto written = ORVEL_TRY(write_fresh(db, *record, place, render(*record, place, finish)));
    // Reached only after the files were written; a failed write returns earlier and leaves the
    // mark as it was.
    ORVEL_TRY_VOID(mark_export_written(db, RowKind::Meeting, id));
    return written;
}

core::Result<std::optional<WrittenExport>> resync_meeting_files(sqlite::Connection& db,
                                                                std::string_view id,
                                                                const ExportPlace& place,
                                                                Finish finish) {
    auto record = ORVEL_TRY(load_meeting(db, id));
    if (!record)
        return std::optional<WrittenExport>();
    Rendered rendered = render(*record, place, finish);
    const auto& recorded = record->meeting.exported_path;

    // A text file under the noted name is this meeting's, written again
    // whole: one cut off (in a folder where a file is written under its own
    // name) is made whole.
    WrittenExport written;
    // Without a noted path, or when the noted name is free because the file is gone, a new pair is
    // written and noted.
    if (recorded && !path_is_free(fs::path(*recorded))) {
        // The last argument lets the rewrite ask whether a Markdown text belongs to this meeting
        // before treating it as its copy.
        written = ORVEL_TRY(rewrite_export(
            fs::path(*recorded), place.mirror, rendered.text, rendered.markdown,
            [&](std::string_view content) { return is_markdown_of(content, *record); }));
    } else {
        written = ORVEL_TRY(write_fresh(db, *record, place, rendered));
    }
    ORVEL_TRY_VOID(mark_export_written(db, RowKind::Meeting, id));
    return std::optional<WrittenExport>(std::move(written));
}

}  // namespace library
