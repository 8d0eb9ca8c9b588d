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
    auto names = export_speaker_names(record, place.profile_name);
    return {render_text(record, names, finish), render_markdown(record, names, finish)};
}

core::Result<WrittenExport> write_fresh(const MeetingRecord& record, const ExportPlace& place,
                                        const Rendered& rendered) {
    const MeetingRow& meeting = record.meeting;
    std::string stem = meeting_file_stem(meeting.source, meeting.title, meeting.created_at);
    return write_export(place.transcripts, place.mirror, stem, rendered.text, rendered.markdown);
}

}  // namespace

ExportPlace ExportPlace::of(const paths::ExportDirs& dirs,
                            std::optional<std::string> profile_name) {
    return {dirs.export_dir / "Transcripts", dirs.mirror, std::move(profile_name)};
}

core::Result<WrittenExport> export_meeting_files(sqlite::Connection& db, std::string_view id,
                                                 const ExportPlace& place, Finish finish) {
    auto record = ORVEL_TRY(load_meeting(db, id));
    if (!record)
        return meeting_not_found(std::string(id));
    auto written = ORVEL_TRY(write_fresh(*record, place, render(*record, place, finish)));
    ORVEL_TRY_VOID(set_exported_path(db, id, core::unicode::path_text(written.path)));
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

    WrittenExport written;
    if (recorded && !path_is_free(fs::path(*recorded))) {
        written = ORVEL_TRY(rewrite_export(
            fs::path(*recorded), place.mirror, rendered.text, rendered.markdown,
            [&](std::string_view content) { return is_markdown_of(content, *record); }));
    } else {
        written = ORVEL_TRY(write_fresh(*record, place, rendered));
    }
    std::string written_text = core::unicode::path_text(written.path);
    if (written_text != recorded)
        ORVEL_TRY_VOID(set_exported_path(db, id, written_text));
    return std::optional<WrittenExport>(std::move(written));
}

}  // namespace library
