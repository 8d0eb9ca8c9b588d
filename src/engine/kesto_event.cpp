/*
 * Turns the JSON text an engine sends into typed values, along two separate paths. A stream line
 * goes through parse_kesto_event, which parses it strictly and lets read_event choose the variant
 * by its type; parse_event_or_warn wraps this for callers that want to skip a bad line. A failed
 * request's body goes through parse_error_response, which answers none at the first mismatch and
 * otherwise builds a KestoApiError.
 */
#include "engine/kesto_event.h"

#include "core/json_read.h"
#include "core/json_strict.h"
#include "core/log.h"

namespace engine::client {

namespace {

// The type is read first because it decides which members are required. Each ORVEL_TRY leaves with
// the error of the member that failed, so no half-filled event gets out.
core::Result<KestoEvent> read_event(const core::Json& value) {
    auto object = ORVEL_TRY(core::JsonObjectReader::open(value, "kesto event"));
    auto type = ORVEL_TRY(object.required<std::string>("type"));
    if (type == "progress") {
        return KestoEvent(ProgressEvent{ORVEL_TRY(object.required<std::int32_t>("progress"))});
    }
    if (type == "segment") {
        SegmentEvent segment;
        segment.start = ORVEL_TRY(object.required<double>("start"));
        segment.end = ORVEL_TRY(object.required<double>("end"));
        segment.text = ORVEL_TRY(object.required<std::string>("text"));
        // An absent speaker is fine and stays none, but one of the wrong type fails the whole
        // segment.
        segment.speaker = ORVEL_TRY(object.optional<std::int32_t>("speaker"));
        return KestoEvent(std::move(segment));
    }
    if (type == "result")
        return KestoEvent(ResultEvent{ORVEL_TRY(object.required<std::string>("text"))});
    if (type == "error") {
        ErrorEvent error;
        error.code = ORVEL_TRY(object.optional<std::string>("code"));
        error.message = ORVEL_TRY(object.required<std::string>("message"));
        return KestoEvent(std::move(error));
    }
    // A new event type needs its own branch above, a place in the KestoEvent variant and its name
    // in this list.
    return core::AppError::format(
        "kesto event: unknown variant `{}`, expected one of `progress`, `segment`, `result`, "
        "`error`",
        type);
}

}  // namespace

core::Result<KestoEvent> parse_kesto_event(std::string_view line) {
    auto value = ORVEL_TRY(core::parse_json_strict(line));
    return read_event(value);
}

std::optional<KestoEvent> parse_event_or_warn(std::string_view line) {
    auto event = parse_kesto_event(line);
    if (!event) {
        LOG_WARN("halvorn::engine::client", "could not parse kesto event: {} (line: {})",
                 event.error().chain(), line);
        return std::nullopt;
    }
    return std::move(event).value();
}

KestoApiError KestoApiError::from(std::optional<std::string> code, std::string message) {
    // Without a code, the message "out of memory" prints through to_string as "[internal_error]
    // out of memory".
    return {code ? std::move(*code) : std::string("internal_error"), std::move(message)};
}

std::string KestoApiError::to_string() const {
    return "[" + code + "] " + message;
}

std::optional<KestoApiError> parse_error_response(std::string_view body) {
    auto value = core::parse_json_strict(body);
    if (!value)
        return std::nullopt;
    auto response = core::JsonObjectReader::open(*value, "kesto error response");
    if (!response)
        return std::nullopt;
    auto error = response->required<core::Json>("error");
    if (!error)
        return std::nullopt;
    auto fields = core::JsonObjectReader::open(*error, "kesto error body");
    if (!fields)
        return std::nullopt;
    // Two layers: the outer result fails on a code of the wrong type, which rejects the body,
    // while an absent code succeeds as none and gets its default in KestoApiError::from.
    auto code = fields->optional<std::string>("code");
    auto message = fields->required<std::string>("message");
    if (!code || !message)
        return std::nullopt;
    return KestoApiError::from(std::move(code).value(), std::move(message).value());
}

}  // namespace engine::client
