/*
 * Checks a load request strictly and turns it into LoadOptions. Members are checked one at a time,
 * while rules that involve several of them wait until all have been seen. An unknown member is an
 * error, so a misspelt option is reported instead of silently ignored.
 */
#include "load_options.h"

#include "request_error.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace kesto {
namespace {

RequestError invalid(const std::string& why) {
    return RequestError(400, "bad_request", "invalid load request: " + why);
}

}  // namespace

LoadOptions parse_load_body(std::string_view body) {
    // The last argument turns parse exceptions off; bad JSON comes back as a discarded value and
    // gets the same 400 as a non-object.
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        throw invalid("expected a JSON object");
    }
    LoadOptions options;
    bool has_path = false;
    bool no_gpu = false;
    bool has_device = false;
    for (const auto& [key, value] : json.items()) {
        if (key == "path") {
            if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
                throw invalid("path must be a non-empty string");
            }
            options.path = value.get<std::string>();
            has_path = true;
        } else if (key == "no_gpu") {
            if (!value.is_boolean()) {
                throw invalid("no_gpu must be a boolean");
            }
            no_gpu = value.get<bool>();
        } else if (key == "gpu_device") {
            // The parser keeps non-negative integers unsigned; negative ones
            // and fractions have other types.
            if (!value.is_number_unsigned() ||
                value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
                throw invalid("gpu_device must be an unsigned 32-bit integer");
            }
            options.gpu_device = value.get<std::uint32_t>();
            // Needed because 0 is both a valid device index and the default, so the number alone
            // cannot show that one was given.
            has_device = true;
        } else {
            throw invalid("unknown member " + key);
        }
    }
    if (!has_path) {
        throw invalid("path is missing");
    }
    // Only a true no_gpu conflicts: {"no_gpu":false,"gpu_device":1} is accepted and selects Gpu.
    if (no_gpu && has_device) {
        throw invalid("no_gpu and gpu_device exclude each other");
    }
    options.placement = no_gpu       ? LoadOptions::Placement::Cpu
                        : has_device ? LoadOptions::Placement::Gpu
                                     : LoadOptions::Placement::Auto;
    return options;
}

}  // namespace kesto
