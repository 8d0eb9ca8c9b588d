// The user's library edits the page has not stored yet, kept in the data
// folder so that a quit, a crash or a lost page loses none of them: the page
// hands over its whole list whenever it changes and takes it back when it
// loads, then stores each edit as usual. The file is replaced atomically
// (temporary file, flush, rename, folder flush): a kill or a power loss at
// any point leaves the list before or the list after, never a part of one.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace library {

// One edit as the page made it: its own key, and the edit itself, one of
//   {"kind": "title", "meetingId", "title"}
//   {"kind": "speaker", "meetingId", "speaker", "name"}
//   {"kind": "item-done", "meetingId", "itemId", "done", "text"}
//   {"kind": "item-text", "meetingId", "itemId", "text"}
//   {"kind": "item-add", "meetingId", "text"}
struct KeptEdit {
    std::string key;
    core::Json edit;

    bool operator==(const KeptEdit&) const = default;
    // {"key", "edit"}: an unknown key, kind or member, or a member of the
    // wrong type, is refused.
    static core::Result<KeptEdit> from_json(const core::Json& value);
    core::Json to_json() const;
};

// The kept list in its file, one writer at a time.
class KeptEdits {
  public:
    explicit KeptEdits(std::filesystem::path file) : file_(std::move(file)) {}

    // The list now kept; none when there is no file.
    core::Result<std::vector<KeptEdit>> read() const;
    // Keeps `edits` in place of the list kept before; an empty list removes
    // the file. Once it returns, a power loss keeps the new list.
    core::Result<void> replace(const std::vector<KeptEdit>& edits);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

// The file in the app data folder.
inline constexpr const char* kKeptEditsFileName = "unsaved-edits.json";

}  // namespace library
