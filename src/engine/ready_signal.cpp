/*
 * Turns the ready line into a port by strict JSON parsing, passing the first failing step's error
 * to the caller.
 */
#include "engine/ready_signal.h"

#include "core/json_read.h"
#include "core/json_strict.h"

namespace engine::sidecar {

core::Result<std::uint16_t> parse_ready_signal(std::string_view line) {
    auto value = ORVEL_TRY(core::parse_json_strict(line));
    auto object = ORVEL_TRY(core::JsonObjectReader::open(value, "ready signal"));
    return object.required<std::uint16_t>("port");
}

}  // namespace engine::sidecar
