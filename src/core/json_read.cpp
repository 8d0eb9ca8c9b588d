/*
 * Converts parsed JSON values to C++ types without coercing between kinds, and reports a mismatch
 * as an error that quotes the offending value. Each reader checks the type before calling
 * nlohmann's get, and integers also go through a range check in 64 bits before the header's
 * templates narrow them. JsonObjectReader builds on these for whole records: each lookup records
 * its key, so the check for unknown keys has to come after all the reads.
 */
#include "core/json_read.h"

#include "core/float_format.h"
#include "core/json_dump.h"

#include <algorithm>
#include <cmath>

namespace core {

std::string json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            // Numbers and strings are quoted through dump_json, so a float shows its shortest
            // digits and a string arrives quoted, escaped and in valid UTF-8.
            return fmt::format("integer `{}`", dump_json(value));
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", dump_json(value));
        case Json::value_t::string:
            return fmt::format("string {}", dump_json(value));
        case Json::value_t::array:
            return "a sequence";
        case Json::value_t::object:
            return "a map";
        // Binary and discarded values end up here.
        default:
            return "a value";
    }
}

AppError json_wrong_type(const Json& value, std::string_view expected) {
    return AppError::format("invalid type: {}, expected {}", json_kind(value), expected);
}

Result<bool> JsonRead<bool>::read(const Json& value) {
    if (!value.is_boolean())
        return json_wrong_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> JsonRead<std::string>::read(const Json& value) {
    if (!value.is_string())
        return json_wrong_type(value, "a string");
    return value.get<std::string>();
}

Result<double> JsonRead<double>::read(const Json& value) {
    if (!value.is_number())
        return json_wrong_type(value, "a number");
    // Integers are accepted too and converted, so those beyond 2^53 may be rounded to a
    // neighbouring double.
    return value.get<double>();
}

Result<float> JsonRead<float>::read(const Json& value) {
    if (!value.is_number())
        return json_wrong_type(value, "a number");
    const double number = value.get<double>();
    // Halfway between the largest float and 2^128: from there on, rounding
    // to float gives infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    // 3.4028235e38 still passes, 3.5e38 is refused. The finite test lets an infinity through to
    // the conversion instead of reporting it as out of range.
    if (std::isfinite(number) && std::abs(number) >= kOverflow) {
        return AppError::format("invalid value: {}, expected a number in the 32-bit float range",
                                json_kind(value));
    }
    return float_from_json_number(number);
}

namespace detail {

namespace {

AppError out_of_range(const Json& value, std::string_view expected, auto min, auto max) {
    return AppError::format("invalid value: {}, expected {} in range {} to {}", json_kind(value),
                            expected, min, max);
}

}  // namespace

Result<std::int64_t> read_json_signed(const Json& value, std::int64_t min, std::int64_t max) {
    constexpr std::string_view kExpected = "an integer";
    // This test must come first: is_number_integer() is also true for unsigned values, and reading
    // 2^64-1 as signed would give -1.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Only the upper bound matters here, as the value can't be negative and the integer
        // templates pass a min below zero. The cast relies on max not being negative. For an 8-bit
        // target, 200 exceeds 127 and fails.
        if (n > static_cast<std::uint64_t>(max))
            return out_of_range(value, kExpected, min, max);
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < min || n > max)
            return out_of_range(value, kExpected, min, max);
        return n;
    }
    return json_wrong_type(value, kExpected);
}

Result<std::uint64_t> read_json_unsigned(const Json& value, std::uint64_t max) {
    constexpr std::string_view kExpected = "an unsigned integer";
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max)
            return out_of_range(value, kExpected, 0, max);
        return n;
    }
    // Integers built in code are signed even when not negative.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into 2^64-1 and let it pass when
        // max is the full 64-bit range.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) {
            return out_of_range(value, kExpected, 0, max);
        }
        return static_cast<std::uint64_t>(n);
    }
    return json_wrong_type(value, kExpected);
}

}  // namespace detail

Result<JsonObjectReader> JsonObjectReader::open(const Json& value, std::string what) {
    if (!value.is_object())
        return json_wrong_type(value, what);
    return JsonObjectReader(value, std::move(what));
}

const Json* JsonObjectReader::find(std::string_view key) {
    // The key is recorded even if the member turns out to be missing, so the list of expected keys
    // also names absent optional ones. Asking twice lists it once.
    if (std::find(known_keys_.begin(), known_keys_.end(), key) == known_keys_.end()) {
        known_keys_.emplace_back(key);
    }
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

// Compares the object's members with the keys looked up so far, so a key read only after this call
// would be reported as unknown. The expected keys appear in the order they were first asked for.
Result<void> JsonObjectReader::finish_no_unknown_keys() const {
    for (auto it = object_->begin(); it != object_->end(); ++it) {
        const std::string& key = it.key();
        if (std::find(known_keys_.begin(), known_keys_.end(), key) != known_keys_.end())
            continue;
        std::string expected;
        for (const auto& known : known_keys_) {
            expected += expected.empty() ? "" : ", ";
            expected += fmt::format("`{}`", known);
        }
        // Without any lookup there is nothing to suggest, so the message ends at the unknown key.
        if (expected.empty())
            return AppError::format("{}: unknown key `{}`", what_, key);
        return AppError::format("{}: unknown key `{}`, expected one of {}", what_, key, expected);
    }
    return Ok{};
}

}  // namespace core
