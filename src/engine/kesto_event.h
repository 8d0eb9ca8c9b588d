// The engine's answers: the events of a transcription stream, one JSON object
// per line tagged by `type`, and the error body of a failed request.
#pragma once

#include "core/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace engine::client {

struct ProgressEvent {
    std::int32_t progress = 0;  // percent of the audio done
};

struct SegmentEvent {
    double start = 0;  // seconds from the start of the sent audio
    double end = 0;
    std::string text;
    std::optional<std::int32_t> speaker;
};

struct ResultEvent {
    std::string text;
};

struct ErrorEvent {
    std::optional<std::string> code;
    std::string message;
};

using KestoEvent = std::variant<ProgressEvent, SegmentEvent, ResultEvent, ErrorEvent>;

// One event line. Strict: a missing or unknown `type`, a missing required
// member, a repeated member or a value of the wrong type fails; members the
// event does not use are ignored.
core::Result<KestoEvent> parse_kesto_event(std::string_view line);

// The same, with a line that does not parse logged at WARN and answered none;
// the stream goes on after it.
std::optional<KestoEvent> parse_event_or_warn(std::string_view line);

// The engine's own failure. Code "busy" means it is running another
// transcription.
struct KestoApiError {
    std::string code;
    std::string message;

    // An absent code becomes "internal_error".
    static KestoApiError from(std::optional<std::string> code, std::string message);
    // "[" + code + "] " + message.
    std::string to_string() const;
};

// The body of an answer outside 200 to 299: {"error": {"code", "message"}},
// other members ignored. None when the body is not of that shape.
std::optional<KestoApiError> parse_error_response(std::string_view body);

}  // namespace engine::client
