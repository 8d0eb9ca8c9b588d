/*
 * Reads a page's JSON message into a BridgeRequest, stopping at the first fault with an error that
 * names it, and writes an answer back as JSON text.
 */
#include "platform/bridge_protocol.h"

#include "core/json_dump.h"
#include "core/json_strict.h"

namespace platform {

core::Result<BridgeRequest> parse_bridge_request(std::string_view text) {
    auto parsed = core::parse_json_strict(text);
    if (!parsed)
        return std::move(parsed).error().context("invalid bridge message");
    core::Json message = std::move(parsed).value();
    if (!message.is_object())
        return core::AppError("invalid bridge message: not a JSON object");
    BridgeRequest request;
    auto command = message.find("command");
    auto facility = message.find("facility");
    // The two sides are equal when both keys are absent or both are present, so this refuses {} as
    // well as a message with both; past it exactly one iterator is valid.
    if ((command == message.end()) == (facility == message.end())) {
        return core::AppError("invalid bridge message: needs one of command or facility");
    }
    auto name = command != message.end() ? command : facility;
    if (!name->is_string())
        return core::AppError("invalid bridge message: the name is not a string");
    request.kind =
        command != message.end() ? BridgeRequest::Kind::Command : BridgeRequest::Kind::Facility;
    request.name = name->get<std::string>();

    auto call = message.find("call");
    if (call == message.end() || !call->is_string())
        return core::AppError("invalid bridge message: the call id is missing or not a string");
    request.call = call->get<std::string>();

    auto args = message.find("args");
    // A missing or null args becomes an empty object, while an array or a string is refused.
    if (args == message.end() || args->is_null()) {
        request.args = core::Json::object();
    } else if (args->is_object()) {
        request.args = std::move(*args);
    } else {
        return core::AppError("invalid bridge message: args is not an object");
    }
    return request;
}

std::string encode_bridge_reply(const core::Answer& answer) {
    core::Json reply = core::Json::object();
    reply["ok"] = answer.ok;
    // One key is written, chosen by ok, so a reply never carries both a value and an error.
    reply[answer.ok ? "value" : "error"] = answer.value;
    return core::dump_json(reply);
}

}  // namespace platform
