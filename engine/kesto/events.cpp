/*
 * Builds each event as an ordered JSON object, so that members keep the order they are set in, and
 * serialises it through one helper that adds the line feed. Utf8Joiner works on text before it
 * becomes an event: a character cut in two would otherwise have both halves replaced.
 */
#include "events.h"

#include <nlohmann/json.hpp>

namespace kesto {
namespace {

std::string line(const nlohmann::ordered_json& event) {
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The length of the character that starts with `lead`; 0 for a byte that
// cannot start one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    // 0xC0 and 0xC1 would only start overlong forms, and bytes above 0xF4 would pass U+10FFFF, so
    // neither counts as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::string progress_event(int percent) {
    nlohmann::ordered_json event;
    event["type"] = "progress";
    event["progress"] = percent;
    return line(event);
}

std::string segment_event(double start, double end, std::string_view text) {
    nlohmann::ordered_json event;
    event["type"] = "segment";
    event["start"] = start;
    event["end"] = end;
    event["text"] = text;
    return line(event);
}

std::string result_event(std::string_view text) {
    nlohmann::ordered_json event;
    event["type"] = "result";
    event["text"] = text;
    return line(event);
}

std::string error_event(std::string_view code, std::string_view message) {
    nlohmann::ordered_json event;
    event["type"] = "error";
    event["code"] = code;
    event["message"] = message;
    return line(event);
}

std::string Utf8Joiner::take(std::string_view text) {
    std::string out = std::exchange(held_, {});
    out += text;
    // Look back over at most three continuation bytes for the last lead byte.
    std::size_t back = 0;
    while (back < 3 && back < out.size() &&
           (static_cast<unsigned char>(out[out.size() - 1 - back]) & 0xC0) == 0x80) {
        ++back;
    }
    // Not reached when the text is empty or holds nothing but continuation bytes; it then goes out
    // unchanged.
    if (back < out.size()) {
        std::size_t lead = out.size() - 1 - back;
        std::size_t need = sequence_length(static_cast<unsigned char>(out[lead]));
        // `back + 1` bytes of the character are present. For E2 82, back is 1 and need is 3, so
        // both bytes wait for the next call; a complete character or an invalid lead (need 0)
        // passes through.
        if (need > back + 1) {
            held_ = out.substr(lead);
            out.resize(lead);
        }
    }
    return out;
}

}  // namespace kesto
