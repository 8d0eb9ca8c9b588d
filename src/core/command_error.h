// The failure value of every command: a machine code and one message.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace core {
class AppError;
}

namespace api {

struct CommandError {
    std::string code;
    std::string message;

    bool operator==(const CommandError&) const = default;
};

inline CommandError command_error(std::string code, std::string message) {
    return {std::move(code), std::move(message)};
}

// An internal error at the boundary: the outermost message only.
CommandError internal_error(const core::AppError& error);
CommandError internal_error(std::string_view code, const core::AppError& error);

// {"code": ..., "message": ...}, in that order.
nlohmann::ordered_json command_error_json(const CommandError& error);

}  // namespace api
