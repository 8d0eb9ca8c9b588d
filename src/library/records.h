// The library's records as the front end sends and receives them. Input
// records are read strictly (types, whole numbers in range) but ignore keys
// they do not name; output records are written with every key, in order, an
// absent value as null.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

// An input record may also come as an array of its fields in order: it is
// read as the object with those keys. Any other value is returned as it is.
core::Result<core::Json> record_object(const core::Json& value,
                                       std::initializer_list<std::string_view> keys);

// One transcript line to store.
struct SegmentInput {
    std::int64_t start_cs = 0;
    std::int64_t stop_cs = 0;
    std::optional<std::int64_t> speaker;
    std::string text;

    static core::Result<SegmentInput> from_json(const core::Json& value);
};

// One action item to store.
struct ActionItemInput {
    std::string text;
    bool is_done = false;

    static core::Result<ActionItemInput> from_json(const core::Json& value);
};

// A meeting to save.
struct MeetingInput {
    std::optional<std::string> id;
    std::string title;
    std::optional<std::string> created_at;
    std::int64_t duration_sec = 0;
    std::optional<std::string> language;
    std::optional<std::string> model_id;
    std::optional<std::string> audio_path;
    std::optional<std::string> summary;
    std::vector<SegmentInput> segments;
    std::vector<ActionItemInput> action_items;
    std::optional<std::string> source;

    static core::Result<MeetingInput> from_json(const core::Json& value);
};

// A list of transcript lines, as the segment commands take it.
struct SegmentList {
    std::vector<SegmentInput> segments;

    static core::Result<SegmentList> from_json(const core::Json& value);
};

// One meeting as listed.
struct MeetingRow {
    std::string id;
    std::string title;
    std::string created_at;
    std::int64_t duration_sec = 0;
    std::optional<std::string> language;
    std::optional<std::string> model_id;
    std::optional<std::string> audio_path;
    std::optional<std::string> summary;
    std::optional<std::string> exported_path;
    std::int64_t speaker_count = 0;
    std::string source;
    // The seconds at its end that were never transcribed; 0 when whole.
    double untranscribed_sec = 0;
    // Its transcript was replaced by one of its whole audio (the polish
    // pass); a polish was asked for and has not done so yet.
    bool polished = false;
    bool polish_asked = false;

    core::Json to_json() const;
};

struct SegmentRow {
    std::int64_t id = 0;
    std::int64_t start_cs = 0;
    std::int64_t stop_cs = 0;
    std::optional<std::int64_t> speaker;
    std::string text;

    core::Json to_json() const;
};

struct ActionItemRow {
    std::int64_t id = 0;
    std::string text;
    bool is_done = false;

    core::Json to_json() const;
};

struct SpeakerName {
    std::int64_t speaker = 0;
    std::string name;

    core::Json to_json() const;
};

// One meeting in full.
struct MeetingRecord {
    MeetingRow meeting;
    std::vector<SegmentRow> segments;
    std::vector<ActionItemRow> action_items;
    std::vector<SpeakerName> speaker_names;

    core::Json to_json() const;
};

struct DictationRow {
    std::string id;
    std::string created_at;
    std::string text;
    std::optional<std::string> exported_path;
    // Whether the export is whole on disk under `exported_path`.
    bool export_written = false;

    core::Json to_json() const;
};

// A list of output records as a JSON array.
template <typename Row>
core::Json rows_to_json(const std::vector<Row>& rows) {
    core::Json out = core::Json::array();
    for (const auto& row : rows)
        out.push_back(row.to_json());
    return out;
}

}  // namespace library
