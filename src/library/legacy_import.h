// The one-time import of the earlier front end's library (two JSON lists kept
// in browser storage) into the library database. Fields are read leniently:
// anything unusable counts as absent, and records without their one required
// field are skipped.
#pragma once

#include "core/error.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "library/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace data::import {

struct LegacyPayload {
    std::vector<core::Json> meetings;
    std::vector<core::Json> transcripts;

    static core::Result<LegacyPayload> from_json(const core::Json& value);
};

struct LegacyImportResult {
    std::int64_t meetings = 0;
    std::int64_t dictations = 0;

    // {imported, meetings, dictations}
    core::Json to_json() const;
};

// A string field of an object, trimmed; none when absent, not a string or blank.
std::optional<std::string> text_field(const core::Json& element, std::string_view field);

// Seconds of "h:m:s", "m:s" or "s"; unreadable pieces count as 0, four or more
// pieces give 0. Saturates instead of overflowing.
std::int64_t clock_seconds(std::string_view text);

// The creation time of an id that reads as milliseconds since 1970, in the
// library's UTC form; none otherwise.
std::optional<std::string> created_at_from_id(std::string_view id);

// The speaker of an earlier line: its digits as n, giving n - 1 when n >= 1.
std::optional<std::int64_t> legacy_speaker(std::string_view text);

// The meeting an earlier meeting record describes; none without a title.
std::optional<library::MeetingInput> legacy_meeting(const core::Json& record);

// Stores every usable record, meetings first, in one transaction: a failure
// stores nothing. The caller holds the library lock.
core::Result<LegacyImportResult> import_legacy(sqlite::Connection& db,
                                               const LegacyPayload& payload);

}  // namespace data::import
