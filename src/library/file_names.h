// Names of the files written for the user: the file-name cleaner, dated and
// titled stems, and the search for a free name in a folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace library {

namespace fs = std::filesystem;

enum class StemKind { Meeting, Dictation };

// The longest stem, in bytes, so that a stem with the longest free-name
// suffix (" " + UUID + "." + extension) fits the 255 bytes every file system
// takes for a name.
inline constexpr std::size_t kMaxStemBytes = 200;

// Replaces the characters Windows forbids in file names with "-" and control
// characters with blanks, collapses white space to single blanks, and removes
// blanks and dots at the end. May give an empty text.
std::string sanitize_file_name(std::string_view text);

// At most `max_bytes` of UTF-8 text, cut at a character boundary.
std::string cap_utf8(std::string_view text, std::size_t max_bytes);

// "%Y-%m-%d %H-%M" of the creation time in local time, or "undated".
std::string stem_date(std::string_view created_at);

// "Meeting " or "Dictation " and the stem date, cleaned.
std::string dated_file_stem(StemKind kind, std::string_view created_at);

// A file transcription with a usable title: the title (capped) and the stem
// date; anything else: the dated stem of a meeting.
std::string meeting_file_stem(std::string_view source, std::string_view title,
                              std::string_view created_at);

// Whether nothing (file, folder or link) exists at `path`; a path whose
// existence cannot be determined counts as free.
bool path_is_free(const fs::path& path);

// The stem, then the stem + " (2)" to " (9999)", then the stem + " " + a new
// UUID: the first that `is_free` accepts (the UUID one is not asked). The stem
// is capped to kMaxStemBytes first.
std::string first_free_stem(std::string_view stem,
                            const std::function<bool(std::string_view)>& is_free);

// The first free path among the stem's candidates with "." + extension in
// `folder`. Creates nothing.
fs::path unique_file_path(const fs::path& folder, std::string_view stem,
                          std::string_view extension);

}  // namespace library
