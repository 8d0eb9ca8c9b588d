// Typed, strict reading of values out of parsed JSON: one set of conversions
// for records, files and command arguments alike. Integers must be JSON
// integers within the target type's range (1.0 and 1e2 are not integers);
// booleans and strings are never numbers; floats take any JSON number.
// Failures read "invalid type: {kind}, expected {what}" or
// "invalid value: {kind}, expected {what}".
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace core {

// How a value is named in error texts: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "a sequence", "a map".
std::string json_kind(const Json& value);
AppError json_wrong_type(const Json& value, std::string_view expected);

// Reads a JSON value as T. Basic types, Json itself and lists of readable
// types are built in; any other T provides `static core::Result<T> from_json(const Json&)`.
template <typename T>
struct JsonRead {
    static Result<T> read(const Json& value) { return T::from_json(value); }
};

template <typename T>
Result<T> read_json(const Json& value) {
    return JsonRead<T>::read(value);
}

template <>
struct JsonRead<Json> {
    static Result<Json> read(const Json& value) { return value; }
};

template <>
struct JsonRead<bool> {
    static Result<bool> read(const Json& value);
};

template <>
struct JsonRead<std::string> {
    static Result<std::string> read(const Json& value);
};

template <>
struct JsonRead<double> {
    static Result<double> read(const Json& value);
};

// Any JSON number whose value lies within the float range; the float is the
// one whose shortest text the number has (see float_from_json_number).
template <>
struct JsonRead<float> {
    static Result<float> read(const Json& value);
};

namespace detail {
// A JSON integer as a signed or unsigned 64-bit value within [min, max].
Result<std::int64_t> read_json_signed(const Json& value, std::int64_t min, std::int64_t max);
Result<std::uint64_t> read_json_unsigned(const Json& value, std::uint64_t max);
}  // namespace detail

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct JsonRead<T> {
    static Result<T> read(const Json& value) {
        if constexpr (std::is_signed_v<T>) {
            auto n = detail::read_json_signed(value, std::numeric_limits<T>::min(),
                                              std::numeric_limits<T>::max());
            if (!n)
                return std::move(n).error();
            return static_cast<T>(*n);
        } else {
            auto n = detail::read_json_unsigned(value, std::numeric_limits<T>::max());
            if (!n)
                return std::move(n).error();
            return static_cast<T>(*n);
        }
    }
};

// A JSON array whose every element reads as T; a failure names the element.
template <typename T>
struct JsonRead<std::vector<T>> {
    static Result<std::vector<T>> read(const Json& value) {
        if (!value.is_array())
            return json_wrong_type(value, "a sequence");
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto element = read_json<T>(value[i]);
            if (!element) {
                return AppError::format("element {}: {}", i, std::move(element).error().chain());
            }
            out.push_back(std::move(element).value());
        }
        return out;
    }
};

// The members of one JSON object read as the fields of a record. `what` names
// the record in error texts ("kesto event", "struct MeetingSource"):
//   invalid type: string "x", expected kesto event
//   kesto event: missing key `text`
//   kesto event: key `start`: invalid type: string "1", expected a number
//   call report: unknown key `extra`, expected one of `state`, `tsMs`
// Members the record does not ask for are ignored unless the reader finishes
// with finish_no_unknown_keys(). The JSON value must outlive the reader.
class JsonObjectReader {
  public:
    static Result<JsonObjectReader> open(const Json& value, std::string what);

    // A member that must be present; null is a value of the wrong type unless
    // T takes null (Json does).
    template <typename T>
    Result<T> required(std::string_view key) {
        const Json* member = find(key);
        if (!member)
            return AppError::format("{}: missing key `{}`", what_, key);
        return checked(key, read_json<T>(*member));
    }

    // A member that may be missing or null; both give none.
    template <typename T>
    Result<std::optional<T>> optional(std::string_view key) {
        const Json* member = find(key);
        if (!member || member->is_null())
            return std::optional<T>();
        auto read = checked(key, read_json<T>(*member));
        if (!read)
            return std::move(read).error();
        return std::optional<T>(std::move(read).value());
    }

    // Fails, naming the first member in document order that no required() or
    // optional() call asked for.
    Result<void> finish_no_unknown_keys() const;

  private:
    JsonObjectReader(const Json& object, std::string what)
        : object_(&object), what_(std::move(what)) {}

    // The member under `key` (none when missing); remembers the key as known.
    const Json* find(std::string_view key);

    template <typename T>
    Result<T> checked(std::string_view key, Result<T> read) const {
        if (read)
            return read;
        return AppError::format("{}: key `{}`: {}", what_, key, read.error().chain());
    }

    const Json* object_;
    std::string what_;
    std::vector<std::string> known_keys_;
};

}  // namespace core
