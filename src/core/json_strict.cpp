#include "core/json_strict.h"

#include "core/unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace core {

namespace {

// One segment of a JSON pointer: "~" as "~0", "/" as "~1".
std::string pointer_segment(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// Builds the document from nlohmann's SAX events, refusing what nlohmann's
// own builder lets through: a repeated key, where it keeps the last value.
class StrictBuilder {
  public:
    explicit StrictBuilder(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key) {
        Json& object = *open_.back();
        if (object.contains(key)) {
            std::string where = pointer();
            return fail(
                fmt::format("duplicate key {}{}", Json(key).dump(),
                            where.empty() ? "" : fmt::format(" in the object at {}", where)));
        }
        member_ = &object[key];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // nlohmann's text starts with its own tag ("[json.exception.parse_error.101] ")
        // and may quote invalid UTF-8 from the input.
        std::string_view text = e.what();
        if (auto tag_end = text.find("] "); text.starts_with("[json.") && tag_end != text.npos) {
            text.remove_prefix(tag_end + 2);
        }
        return fail(unicode::to_valid_utf8(text));
    }

    std::optional<AppError> take_error() { return std::move(error_); }

  private:
    // The slot the next value goes into: the root, the member whose key came
    // last, or a new element at the end of the open array. Only the innermost
    // open container grows, so the pointers to the open ones stay valid.
    Json* slot() {
        if (open_.empty())
            return &root_;
        Json& container = *open_.back();
        if (container.is_object())
            return member_;
        container.push_back(nullptr);
        return &container.back();
    }

    bool put(Json value) {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json container) {
        if (open_.size() >= kJsonMaxDepth) {
            return fail(fmt::format("JSON nested deeper than {} levels", kJsonMaxDepth));
        }
        Json* target = slot();
        *target = std::move(container);
        open_.push_back(target);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    // The JSON pointer of the innermost open container: each open container
    // is the last member or element of the one around it.
    std::string pointer() const {
        std::string out;
        for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
            const Json& outer = *open_[i];
            out += '/';
            if (outer.is_object()) {
                out += pointer_segment(std::prev(outer.end()).key());
            } else {
                out += std::to_string(outer.size() - 1);
            }
        }
        return out;
    }

    bool fail(std::string message) {
        error_.emplace(std::move(message));
        return false;
    }

    Json& root_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    std::optional<AppError> error_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "line L, column C" of a byte offset, counted as nlohmann counts them.
std::string line_and_column(std::string_view text, std::size_t offset) {
    std::string_view before = text.substr(0, offset);
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == before.npos ? offset + 1 : offset - line_start;
    return fmt::format("line {}, column {}", std::count(before.begin(), before.end(), '\n') + 1,
                       column);
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    // nlohmann skips a leading byte order mark; JSON text has none.
    if (text.starts_with(kByteOrderMark)) {
        return AppError("parse error at line 1, column 1: unexpected byte order mark");
    }
    // nlohmann takes a NUL byte for the end of the input and would ignore
    // whatever follows it.
    if (auto nul = text.find('\0'); nul != text.npos) {
        return AppError::format("parse error at {}: unexpected NUL byte",
                                line_and_column(text, nul));
    }
    Json root;
    StrictBuilder builder(root);
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (auto error = builder.take_error())
        return std::move(*error);
    if (!parsed)
        return AppError("JSON parse failed");
    return root;
}

}  // namespace core
