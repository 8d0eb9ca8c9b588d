/*
 * Turns a JSON value into text by walking it recursively: every nested call of write appends to
 * the one string that dump_json created. Objects and arrays are laid out here, while scalars and
 * member names pass through leaf_text, which sends floats to number_text and leaves the rest to
 * nlohmann.
 */
#include "core/json_dump.h"

#include "core/float_format.h"

#include <cmath>
#include <cstdlib>

namespace core {

namespace {

// nlohmann's layout of a number from its shortest digits: plain notation
// (with ".0" for whole numbers) while the decimal point falls at most 15
// places after the first digit and at most 4 zeros come between the point and
// the digits; scientific with a signed exponent of at least two digits
// otherwise.
std::string number_text(double value) {
    if (!std::isfinite(value))
        return "null";
    constexpr int kMinPoint = -4;
    constexpr int kMaxPoint = 15;
    const ShortestDigits d = shortest_digits(value);
    const std::string_view digits = d.digits;
    const int count = static_cast<int>(digits.size());
    // Counted from the first digit: 1.5 has digits 15 and exponent -1, so the point falls after 1
    // digit.
    const int point = count + d.exponent;  // position of the decimal point

    std::string out = d.negative ? "-" : "";
    // Whole numbers: 1e14 has point 15 and is padded to 100000000000000.0, while 1e15 has point 16
    // and becomes 1e+15 below.
    if (count <= point && point <= kMaxPoint) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else if (0 < point && point <= kMaxPoint) {
        out.append(digits.substr(0, static_cast<std::size_t>(point)));
        out += '.';
        out.append(digits.substr(static_cast<std::size_t>(point)));
    } else if (kMinPoint < point && point <= 0) {
        // 0.0001 has point -3 and gets three zeros; 0.00001 has point -4, just outside the range,
        // and becomes 1e-05.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits.substr(1));
        }
        const int power = point - 1;
        out += power < 0 ? "e-" : "e+";
        const int magnitude = std::abs(power);
        if (magnitude < 10)
            out += '0';
        out += std::to_string(magnitude);
    }
    return out;
}

std::string leaf_text(const Json& value) {
    if (value.is_number_float())
        return number_text(value.get<double>());
    // With the replace handler invalid UTF-8 doesn't make dump() throw, as its default handler
    // would.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write(const Json& value, int indent, int level, std::string& out) {
    const bool is_object = value.is_object();
    if (!is_object && !value.is_array()) {
        out += leaf_text(value);
        return;
    }
    const char open = is_object ? '{' : '[';
    const char close = is_object ? '}' : ']';
    if (value.empty()) {
        out += open;
        out += close;
        return;
    }
    const bool pretty = indent >= 0;
    // Members sit one level deeper than the brackets: at indent 2 and level 1 they get 4 spaces,
    // the closing bracket 2. Indent 0 still breaks lines.
    const std::string inner(pretty ? static_cast<std::size_t>(indent) * (level + 1) : 0, ' ');
    out += open;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
            out += ',';
        first = false;
        if (pretty) {
            out += '\n';
            out += inner;
        }
        if (is_object) {
            // Wrapping the key as a JSON string gets it quoted and escaped like any string value.
            out += leaf_text(Json(it.key()));
            out += pretty ? ": " : ":";
        }
        write(it.value(), indent, level + 1, out);
    }
    if (pretty) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * level, ' ');
    }
    out += close;
}

}  // namespace

std::string dump_json(const Json& value, int indent) {
    std::string out;
    write(value, indent, 0, out);
    return out;
}

}  // namespace core
