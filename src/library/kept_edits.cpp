/*
 * Keeps a list of meeting edits in one JSON file. replace() writes the whole list or removes the
 * file, and read() loads it back, passing each entry through KeptEdit::from_json and check_edit.
 * Both take the same mutex, but only for a single call: a caller that reads, changes and replaces
 * the list must itself keep other writers out in between.
 */
#include "library/kept_edits.h"

#include "core/atomic_file.h"
#include "core/json_dump.h"
#include "core/json_read.h"
#include "core/json_strict.h"

#include <fstream>
#include <sstream>

namespace library {

namespace {

// The edit's members beside its kind, by kind, and their types.
core::Result<void> check_edit(const core::Json& edit) {
    // The values are read only to check that they are present and have the right type. Each kind
    // must read all its members, because finish_no_unknown_keys rejects the rest: a "title" edit
    // that also carries "text" fails.
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(edit, "kept edit"));
    const auto kind = ORVEL_TRY(reader.required<std::string>("kind"));
    ORVEL_TRY_VOID(reader.required<std::string>("meetingId"));
    if (kind == "title") {
        ORVEL_TRY_VOID(reader.required<std::string>("title"));
    } else if (kind == "speaker") {
        ORVEL_TRY_VOID(reader.required<std::int64_t>("speaker"));
        ORVEL_TRY_VOID(reader.required<std::string>("name"));
    } else if (kind == "item-done") {
        // Items that already exist are addressed by itemId, whereas "item-add" below carries only
        // the new text.
        ORVEL_TRY_VOID(reader.required<std::int64_t>("itemId"));
        ORVEL_TRY_VOID(reader.required<bool>("done"));
        ORVEL_TRY_VOID(reader.required<std::string>("text"));
    } else if (kind == "item-text") {
        ORVEL_TRY_VOID(reader.required<std::int64_t>("itemId"));
        ORVEL_TRY_VOID(reader.required<std::string>("text"));
    } else if (kind == "item-add") {
        ORVEL_TRY_VOID(reader.required<std::string>("text"));
    } else {
        return core::AppError::format("kept edit: unknown kind \"{}\"", kind);
    }
    return reader.finish_no_unknown_keys();
}

}  // namespace

core::Result<KeptEdit> KeptEdit::from_json(const core::Json& value) {
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(value, "kept edit"));
    KeptEdit kept;
    kept.key = ORVEL_TRY(reader.required<std::string>("key"));
    kept.edit = ORVEL_TRY(reader.required<core::Json>("edit"));
    ORVEL_TRY_VOID(reader.finish_no_unknown_keys());
    // The outer object is checked first, then the edit inside it, so a KeptEdit returned from here
    // has a known kind with exactly that kind's members.
    ORVEL_TRY_VOID(check_edit(kept.edit));
    return kept;
}

core::Json KeptEdit::to_json() const {
    core::Json json = core::Json::object();
    json["key"] = key;
    json["edit"] = edit;
    return json;
}

core::Result<std::vector<KeptEdit>> KeptEdits::read() const {
    std::lock_guard lock(mutex_);
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A missing file is the normal state when nothing is kept, so it gives an empty list. A
        // file that exists but cannot be opened is an error, which keeps it from passing for "no
        // edits".
        if (!std::filesystem::exists(file_, ec))
            return std::vector<KeptEdit>{};
        return core::AppError::format("reading the unsaved edits in {}", file_.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    auto json = ORVEL_TRY(core::parse_json_strict(text.str()).context("the unsaved edits file"));
    if (!json.is_array())
        return core::AppError::format("the unsaved edits file {} holds no list", file_.string());
    std::vector<KeptEdit> edits;
    // One bad entry fails the whole read; no shortened list is returned, which a later replace()
    // could write back over the full one.
    for (const auto& item : json)
        edits.push_back(ORVEL_TRY(KeptEdit::from_json(item).context("the unsaved edits file")));
    return edits;
}

core::Result<void> KeptEdits::replace(const std::vector<KeptEdit>& edits) {
    std::lock_guard lock(mutex_);
    // An empty list is stored as no file at all, which read() turns back into an empty list.
    if (edits.empty()) {
        core::remove_files_durably({file_});
        return {};
    }
    // `edits` must be the complete list, since it takes the place of the old contents. Entries are
    // not checked here, so callers must pass ones that check_edit accepts, or the next read()
    // fails.
    core::Json list = core::Json::array();
    for (const auto& kept : edits)
        list.push_back(kept.to_json());
    // Mode 0600 lets only the file's owner read or write the edits, which contain meeting text.
    return core::replace_file_atomically(file_, core::dump_json(list), 0600)
        .context("keeping the unsaved edits");
}

}  // namespace library
