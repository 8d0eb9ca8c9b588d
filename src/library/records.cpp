/*
 * Converts the library's records from and to JSON. The single input records pass through
 * record_object, which gives an array its key names, and are then read field by field by a
 * JsonObjectReader; the first field that fails ends the reading with its error. Output goes the
 * other way: a row builds its own object, and MeetingRecord adds its lists to the object of its
 * MeetingRow.
 */
#include "library/records.h"

#include "core/json_read.h"

#include <fmt/format.h>

namespace library {

namespace {

using core::Json;

// Only a missing value becomes null. An empty text stays "" and, in the overload below, a 0 stays
// 0, so speaker 0 is not mistaken for an unknown speaker.
Json optional_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

Json optional_json(const std::optional<std::int64_t>& number) {
    return number ? Json(*number) : Json();
}

}  // namespace

core::Result<Json> record_object(const Json& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_array())
        return value;
    // This check also keeps the loop below from stepping past the last key. A shorter array is
    // accepted: its trailing keys are left out, and the reader then refuses it only if one of them
    // is required.
    if (value.size() > keys.size()) {
        return core::AppError::format("invalid length {}, expected fewer elements in array",
                                      value.size());
    }
    Json object = Json::object();
    auto key = keys.begin();
    // Pairs elements with keys by position. For a segment, [100, 250, null, "Hi"] becomes startCs
    // 100, stopCs 250, speaker null and text "Hi".
    for (const auto& element : value)
        object[std::string(*key++)] = element;
    return object;
}

core::Result<SegmentInput> SegmentInput::from_json(const Json& value) {
    // The order of these keys is the array form of the record, so moving one changes what an array
    // means. The reading order below has no such effect.
    Json object = ORVEL_TRY(record_object(value, {"startCs", "stopCs", "speaker", "text"}));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(object, "struct SegmentInput"));
    SegmentInput segment;
    segment.start_cs = ORVEL_TRY(reader.required<std::int64_t>("startCs"));
    segment.stop_cs = ORVEL_TRY(reader.required<std::int64_t>("stopCs"));
    segment.speaker = ORVEL_TRY(reader.optional<std::int64_t>("speaker"));
    segment.text = ORVEL_TRY(reader.required<std::string>("text"));
    return segment;
}

core::Result<ActionItemInput> ActionItemInput::from_json(const Json& value) {
    Json object = ORVEL_TRY(record_object(value, {"text", "isDone"}));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(object, "struct ActionItemInput"));
    ActionItemInput item;
    item.text = ORVEL_TRY(reader.required<std::string>("text"));
    // An item without the mark counts as open, so the array ["Call back"] is a complete item.
    item.is_done = ORVEL_TRY(reader.optional<bool>("isDone")).value_or(false);
    return item;
}

core::Result<MeetingInput> MeetingInput::from_json(const Json& value) {
    // A new key belongs at the end of this list: put earlier, it would shift the fields of
    // meetings sent as arrays.
    Json object = ORVEL_TRY(
        record_object(value, {"id", "title", "createdAt", "durationSec", "language", "modelId",
                              "audioPath", "summary", "segments", "actionItems", "source"}));
    auto reader = ORVEL_TRY(core::JsonObjectReader::open(object, "struct MeetingInput"));
    MeetingInput meeting;
    meeting.id = ORVEL_TRY(reader.optional<std::string>("id"));
    // The title is the one field a meeting cannot do without; the others fall back to none, 0 or
    // an empty list.
    meeting.title = ORVEL_TRY(reader.required<std::string>("title"));
    meeting.created_at = ORVEL_TRY(reader.optional<std::string>("createdAt"));
    meeting.duration_sec = ORVEL_TRY(reader.optional<std::int64_t>("durationSec")).value_or(0);
    meeting.language = ORVEL_TRY(reader.optional<std::string>("language"));
    meeting.model_id = ORVEL_TRY(reader.optional<std::string>("modelId"));
    meeting.audio_path = ORVEL_TRY(reader.optional<std::string>("audioPath"));
    meeting.summary = ORVEL_TRY(reader.optional<std::string>("summary"));
    meeting.segments = ORVEL_TRY(reader.optional<std::vector<SegmentInput>>("segments"))
                           .value_or(std::vector<SegmentInput>{});
    meeting.action_items = ORVEL_TRY(reader.optional<std::vector<ActionItemInput>>("actionItems"))
                               .value_or(std::vector<ActionItemInput>{});
    meeting.source = ORVEL_TRY(reader.optional<std::string>("source"));
    return meeting;
}

core::Result<SegmentList> SegmentList::from_json(const Json& value) {
    // An array is the list itself here, not a record's fields in order, so it does not go through
    // record_object.
    return SegmentList{ORVEL_TRY(core::read_json<std::vector<SegmentInput>>(value))};
}

Json MeetingRow::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["title"] = title;
    out["createdAt"] = created_at;
    out["durationSec"] = duration_sec;
    out["language"] = optional_json(language);
    out["modelId"] = optional_json(model_id);
    out["audioPath"] = optional_json(audio_path);
    out["summary"] = optional_json(summary);
    out["exportedPath"] = optional_json(exported_path);
    out["speakerCount"] = speaker_count;
    out["source"] = source;
    out["untranscribedSec"] = untranscribed_sec;
    out["polished"] = polished;
    out["polishAsked"] = polish_asked;
    return out;
}

Json SegmentRow::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["startCs"] = start_cs;
    out["stopCs"] = stop_cs;
    out["speaker"] = optional_json(speaker);
    out["text"] = text;
    return out;
}

Json ActionItemRow::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["text"] = text;
    out["isDone"] = is_done;
    return out;
}

Json SpeakerName::to_json() const {
    Json out = Json::object();
    out["speaker"] = speaker;
    out["name"] = name;
    return out;
}

Json MeetingRecord::to_json() const {
    // The meeting's own keys stay at the top level beside the three lists. A MeetingRow key with
    // the name of one of these lists would be overwritten.
    Json out = meeting.to_json();
    out["segments"] = rows_to_json(segments);
    out["actionItems"] = rows_to_json(action_items);
    out["speakerNames"] = rows_to_json(speaker_names);
    return out;
}

Json DictationRow::to_json() const {
    // The export_written mark is not part of the output.
    Json out = Json::object();
    out["id"] = id;
    out["createdAt"] = created_at;
    out["text"] = text;
    out["exportedPath"] = optional_json(exported_path);
    return out;
}

}  // namespace library
