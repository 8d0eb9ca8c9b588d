/*
 * Turns the records of two JSON lists into meeting and dictation rows. import_legacy drives the
 * work: a meeting record goes through legacy_meeting, which reads its fields with text_field and
 * converts them with clock_seconds, created_at_from_id and legacy_speaker, while a transcript
 * record becomes a dictation directly. Those conversions give none or 0 for text they cannot read,
 * so a bad field costs only that field. What does end an import is a failing database step, and
 * since the rows share one transaction, the commit at the end decides for the whole batch.
 */
#include "library/legacy_import.h"

#include "core/json_read.h"
#include "core/log.h"
#include "core/unicode.h"
#include "library/civil_date.h"
#include "library/library_error.h"
#include "library/store.h"

#include <fmt/format.h>

#include <limits>

namespace data::import {

namespace {

constexpr const char* kLegacyImportLog = "halvorn::data::import";

using Limits = std::numeric_limits<std::int64_t>;

// A signed 64-bit decimal: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    // The sign is taken off first, so the loop below sees digits only and a second sign is refused
    // there.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // An empty text or a lone sign is not a number. legacy_speaker relies on this when a label
    // holds no digits.
    if (text.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit on the magnitude
    // depends on the sign: 2^63 below zero, 2^63 - 1 above.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t(Limits::max());
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so the magnitude stays within the limit. For a
        // positive number at 922337203685477580, a next digit 7 passes, as (9223372036854775807 -
        // 7) / 10 equals it; an 8 gives 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    // A magnitude of 2^63 does not fit the signed type, so it cannot be cast and then negated; the
    // lowest value is returned directly.
    return magnitude == (std::uint64_t{1} << 63) ? Limits::min()
                                                 : -static_cast<std::int64_t>(magnitude);
}

std::int64_t saturated_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum overflows only when both terms have the same sign, so the sign of b alone tells which
    // end was passed.
    return b > 0 ? Limits::max() : Limits::min();
}

std::int64_t saturated_mul(std::int64_t a, std::int64_t factor) {
    std::int64_t product;
    if (!__builtin_mul_overflow(a, factor, &product))
        return product;
    // An overflowing product has no zero factor, so equal signs mean it ran past the top and
    // different signs past the bottom.
    return (a > 0) == (factor > 0) ? Limits::max() : Limits::min();
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Integer division cuts toward zero, which would put times before 1970 in the wrong second or
    // day. An inexact quotient of mixed signs is lowered by one: -1 / 1000 gives 0, then -1.
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// RFC 3339 writes four-digit years; others get a sign and at least four digits.
std::string year_text(std::int64_t year) {
    if (year >= 0 && year <= 9999)
        return fmt::format("{:04}", year);
    // The sign counts toward the width of five: -5 becomes "-0005" and 10000 becomes "+10000".
    return fmt::format("{:+05}", year);
}

library::SegmentInput legacy_line(const core::Json& line, std::string text) {
    auto timestamp = text_field(line, "timestamp");
    // The line carries only a start, so both ends of the segment get it: "1:05" is 65 s and gives
    // 6500 for start and stop. A line without a timestamp is put at 0.
    std::int64_t at_cs = saturated_mul(timestamp ? clock_seconds(*timestamp) : 0, 100);
    auto speaker = text_field(line, "speaker");
    return {at_cs, at_cs, speaker ? legacy_speaker(*speaker) : std::nullopt, std::move(text)};
}

}  // namespace

core::Result<LegacyPayload> LegacyPayload::from_json(const core::Json& value) {
    // The payload may also come as an array, the meetings list first and the transcripts second.
    // The records stay raw JSON here, so one malformed record does not refuse the payload;
    // import_legacy judges them one at a time.
    core::Json object = ORVEL_TRY(library::record_object(value, {"meetings", "transcripts"}));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(object, "struct LegacyPayload"));
    LegacyPayload payload;
    payload.meetings = ORVEL_TRY(reader.optional<std::vector<core::Json>>("meetings"))
                           .value_or(std::vector<core::Json>{});
    payload.transcripts = ORVEL_TRY(reader.optional<std::vector<core::Json>>("transcripts"))
                              .value_or(std::vector<core::Json>{});
    return payload;
}

core::Json LegacyImportResult::to_json() const {
    core::Json out = core::Json::object();
    out["imported"] = meetings + dictations;
    out["meetings"] = meetings;
    out["dictations"] = dictations;
    return out;
}

std::optional<std::string> text_field(const core::Json& element, std::string_view field) {
    // Anything but an object gives none, so callers may pass list elements of unknown type without
    // checking them first.
    if (!element.is_object())
        return std::nullopt;
    auto it = element.find(field);
    if (it == element.end() || !it->is_string())
        return std::nullopt;
    std::string trimmed = core::unicode::trim(it->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

std::int64_t clock_seconds(std::string_view text) {
    std::vector<std::int64_t> pieces;
    // Runs once more after the last colon, so there is at least one piece, and "5:" has two, "5"
    // and an empty one read as 0: 300 seconds.
    for (std::size_t start = 0;;) {
        std::size_t colon = text.find(':', start);
        std::string_view piece =
            text.substr(start, colon == std::string_view::npos ? colon : colon - start);
        pieces.push_back(parse_i64(core::unicode::trim(piece)).value_or(0));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    // The number of pieces picks the unit of the first: "1:02:03" is 3600 + 120 + 3 = 3723. Pieces
    // are not held below 60, so "90:00" is 5400.
    switch (pieces.size()) {
        case 1:
            return pieces[0];
        case 2:
            return saturated_add(saturated_mul(pieces[0], 60), pieces[1]);
        case 3:
            return saturated_add(
                saturated_add(saturated_mul(pieces[0], 3600), saturated_mul(pieces[1], 60)),
                pieces[2]);
        default:
            return 0;
    }
}

std::optional<std::string> created_at_from_id(std::string_view id) {
    auto millis = parse_i64(core::unicode::trim(id));
    if (!millis)
        return std::nullopt;
    // Rounding down keeps the remainders from going negative. Id "-1" gives second -1 with
    // fraction 999, then day -1 with second 86399: 1969-12-31T23:59:59.999+00:00.
    std::int64_t seconds = floor_div(*millis, 1000);
    std::int64_t fraction = *millis - seconds * 1000;
    std::int64_t days = floor_div(seconds, 86400);
    std::int64_t second_of_day = seconds - days * 86400;
    library::CivilDate date = library::civil_from_days(days);
    // A number whose year falls outside this range gives none, like an id that is no number.
    if (date.year < -262144 || date.year > 262143)
        return std::nullopt;
    std::string text =
        fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(date.year), date.month, date.day,
                    second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
    // Whole seconds get no fraction: "1000" ends in ":01+00:00", "1500" in ":01.500+00:00".
    if (fraction != 0)
        text += fmt::format(".{:03}", fraction);
    return text + "+00:00";
}

std::optional<std::int64_t> legacy_speaker(std::string_view text) {
    // Digits are gathered from anywhere in the label and joined: "Speaker 2" gives 2, stored as 1.
    // No digits, a 0 or a number too large for 64 bits gives no speaker.
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    auto number = parse_i64(digits);
    if (!number || *number < 1)
        return std::nullopt;
    return *number - 1;
}

std::optional<library::MeetingInput> legacy_meeting(const core::Json& record) {
    // This also turns away records that are not objects, so the direct lookups in `record` below
    // work on an object.
    auto title = text_field(record, "title");
    if (!title)
        return std::nullopt;
    library::MeetingInput meeting;
    meeting.title = std::move(*title);
    meeting.id = text_field(record, "id");
    // The id is kept even when it does not read as a time; the meeting then just has no creation
    // time of its own.
    if (meeting.id)
        meeting.created_at = created_at_from_id(*meeting.id);
    if (auto duration = text_field(record, "duration"))
        meeting.duration_sec = clock_seconds(*duration);

    // Points into `record`, not at a copy, and stays null unless the details are an object.
    const core::Json* details = nullptr;
    if (auto it = record.find("summaryDetails"); it != record.end() && it->is_object()) {
        details = &*it;
    }
    // A blank "desc" counts as absent, so the summary in the details still gets its turn.
    meeting.summary = text_field(record, "desc");
    if (!meeting.summary && details)
        meeting.summary = text_field(*details, "summary");

    if (auto it = record.find("transcriptions"); it != record.end() && it->is_array()) {
        for (const auto& line : *it) {
            // Only the text decides whether a line is kept; a missing time or speaker does not
            // drop it.
            if (auto text = text_field(line, "text")) {
                meeting.segments.push_back(legacy_line(line, std::move(*text)));
            }
        }
    }
    if (details) {
        if (auto it = details->find("actionItems"); it != details->end() && it->is_array()) {
            for (const auto& item : *it) {
                if (!item.is_string())
                    continue;
                std::string text = core::unicode::trim(item.get_ref<const std::string&>());
                // The earlier items are plain strings without a done mark, so they are stored as
                // open.
                if (!text.empty())
                    meeting.action_items.push_back({std::move(text), false});
            }
        }
    }
    return meeting;
}

core::Result<LegacyImportResult> import_legacy(sqlite::Connection& db,
                                               const LegacyPayload& payload) {
    LegacyImportResult result;
    auto transaction = library::as_library_result(sqlite::Transaction::begin(db));
    if (!transaction)
        return std::move(transaction).error();

    for (const auto& record : payload.meetings) {
        auto meeting = legacy_meeting(record);
        if (!meeting) {
            LOG_WARN(kLegacyImportLog, "skipping malformed legacy meeting during import");
            continue;
        }
        // Unlike a malformed record, which is skipped with a warning, a failed insert returns
        // here, before the commit is reached.
        ORVEL_TRY(library::insert_meeting_rows(db, *meeting));
        ++result.meetings;
    }
    for (const auto& record : payload.transcripts) {
        auto text = text_field(record, "text");
        if (!text) {
            LOG_WARN(kLegacyImportLog, "skipping malformed legacy transcript during import");
            continue;
        }
        auto id = text_field(record, "id");
        // A dictation needs only its text; a missing or unreadable id leaves the creation time
        // empty.
        std::optional<std::string> created_at = id ? created_at_from_id(*id) : std::nullopt;
        ORVEL_TRY(library::insert_dictation(db, *text, created_at, id));
        ++result.dictations;
    }
    // The counts are logged and returned only once the commit has succeeded.
    ORVEL_TRY_VOID(library::as_library_result(transaction->commit()));
    LOG_INFO(kLegacyImportLog, "legacy import: {} meetings, {} dictations", result.meetings,
             result.dictations);
    return result;
}

}  // namespace data::import
