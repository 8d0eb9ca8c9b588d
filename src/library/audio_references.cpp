/*
 * Runs one query and collects its rows as paths, each stored text once; an error while preparing
 * or stepping is returned instead of a partial list.
 */
#include "library/audio_references.h"

namespace library {

core::Result<std::vector<std::filesystem::path>> meeting_audio_paths(sqlite::Connection& db) {
    auto select = ORVEL_TRY(
        db.prepare("SELECT DISTINCT audio_path FROM meetings WHERE audio_path IS NOT NULL AND "
                   "audio_path <> ''"));
    std::vector<std::filesystem::path> paths;
    while (ORVEL_TRY(select.step()))
        paths.emplace_back(select.column_text(0));
    return paths;
}

}  // namespace library
