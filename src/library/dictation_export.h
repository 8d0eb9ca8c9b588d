// A dictation's export as a whole: its text file (with its Markdown copy)
// written and the row marked once the file is whole on disk. The caller holds
// the library lock for the whole call.
#pragma once

#include "core/error.h"
#include "core/sqlite.h"
#include "library/records.h"
#include "library/write_export.h"

#include <filesystem>
#include <optional>

namespace library {

// Writes the dictation's files under a free name in `transcripts` (the name
// noted in its row before the file takes it), or, where an earlier try noted
// a name and made its file (whole, or cut off in a folder where a file is
// written under its own name: a file holding the start of the export),
// writes that file again whole; then marks the row's export written.
// Failures are library errors (Io), or the store's.
core::Result<WrittenExport> write_dictation_files(sqlite::Connection& db, const DictationRow& row,
                                                  const fs::path& transcripts,
                                                  const std::optional<fs::path>& mirror);

}  // namespace library
