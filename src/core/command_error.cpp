/*
 * Turns internal errors into command failures, with display() as the message, and failures into
 * JSON, where the ordered object keeps insertion order and so puts the code first.
 */
#include "core/command_error.h"

#include "core/error.h"

namespace api {

CommandError internal_error(const core::AppError& error) {
    return internal_error("internal_error", error);
}

CommandError internal_error(std::string_view code, const core::AppError& error) {
    return {std::string(code), error.display()};
}

nlohmann::ordered_json command_error_json(const CommandError& error) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["code"] = error.code;
    out["message"] = error.message;
    return out;
}

}  // namespace api
