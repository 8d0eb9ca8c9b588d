// A meeting's export as a whole: load it, render both layouts, write the files
// and remember the text file's path. The caller holds the library lock for the
// whole call, so no command changes the meeting meanwhile and two exports never
// pick the same free name.
#pragma once

#include "core/error.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "library/render.h"
#include "library/write_export.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace library {

// Where exports go and whose name labels speaker 0.
struct ExportPlace {
    fs::path transcripts;  // the export folder's "Transcripts"
    std::optional<fs::path> mirror;
    std::optional<std::string> profile_name;

    static ExportPlace of(const paths::ExportDirs& dirs, std::optional<std::string> profile_name);
};

// Writes a new text file under a free name (with its Markdown copy), points
// the meeting's exported path at it and marks its export written. An unknown
// id is MeetingNotFound.
// `finish`: whether the meeting's live transcript still finishes (its files
// say so; they are written again once it is done).
core::Result<WrittenExport> export_meeting_files(sqlite::Connection& db, std::string_view id,
                                                 const ExportPlace& place,
                                                 Finish finish = Finish::Done);

// Brings the meeting's files up to date: rewrites them in place while its text
// file exists, else exports afresh; stores a changed path and marks its export
// written. None for an unknown id.
core::Result<std::optional<WrittenExport>> resync_meeting_files(sqlite::Connection& db,
                                                                std::string_view id,
                                                                const ExportPlace& place,
                                                                Finish finish = Finish::Done);

}  // namespace library
