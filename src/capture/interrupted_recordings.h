// The raw recordings that a capture cut short left in the scratch folders
// with no record of theirs (an earlier version's, or a kill between the
// recorder's first write and the record's). The words in them were never
// transcribed, so they are always kept (one that holds no sample is removed):
// their WAV header made to describe the audio they hold (a killed recorder
// never wrote it), then moved into the export folder's "Recordings" (0600;
// the data folder's when that cannot take them), named by the time they
// were last written. One WARN line says which files went where.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace capture {

// The raw recordings in the scratch folders now: listed at start, before
// this run can record, so that settling them later never takes a recording
// of this run.
std::vector<std::filesystem::path> find_interrupted_recordings();

// How many recordings of each kind are now kept.
struct SettledRecordings {
    std::size_t meetings = 0;
    std::size_t dictations = 0;
};

// Settles the listed recordings (a long copy: not on the main thread); one
// that is gone meanwhile is passed over.
SettledRecordings settle_interrupted_recordings(const std::vector<std::filesystem::path>& raws);

}  // namespace capture
