/*
 * Converts floats to decimal text and back by way of the shortest digits that std::to_chars finds.
 * Fixed notation is laid out by hand from those digits and their power of ten. The JSON pair
 * crosses between float and double through such text instead of a plain cast, so a stored float
 * comes back unchanged. Not-a-number and infinities are turned aside before digits are split or
 * text is parsed.
 */
#include "core/float_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace core {

namespace {

// Enough for any float or double in shortest form.
using NumberBuffer = std::array<char, 64>;

template <typename T>
std::string shortest_text(T value) {
    NumberBuffer buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), end);
}

template <typename T>
ShortestDigits decompose(T value) {
    // Scientific shortest form: "-d.ddde+XX".
    NumberBuffer buffer;
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::scientific);
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

    ShortestDigits out;
    out.negative = text.front() == '-';
    if (out.negative)
        text.remove_prefix(1);
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.')
            out.digits += c;
    }
    std::string_view power_text = text.substr(e + 1);
    // std::from_chars accepts a minus sign but no plus; with the plus left in, power would stay 0.
    if (power_text.front() == '+')
        power_text.remove_prefix(1);
    int power = 0;
    // For 1.5e-07 the digits are "15" and power is -7, so the exponent becomes -7 - 2 + 1 = -8.
    std::from_chars(power_text.data(), power_text.data() + power_text.size(), power);
    // d.ddd x 10^power is ddd x 10^(power - count + 1).
    out.exponent = power - static_cast<int>(out.digits.size()) + 1;
    return out;
}

}  // namespace

ShortestDigits shortest_digits(float value) {
    return decompose(value);
}
ShortestDigits shortest_digits(double value) {
    return decompose(value);
}

std::string format_float_shortest(float value) {
    return shortest_text(value);
}

std::string format_float_fixed(float value) {
    if (!std::isfinite(value))
        return shortest_text(value);
    const ShortestDigits d = shortest_digits(value);
    const int count = static_cast<int>(d.digits.size());
    const int point = count + d.exponent;  // digits before the decimal point

    std::string out = d.negative ? "-" : "";
    if (d.exponent >= 0) {
        // 16000 is "16" with exponent 3: three zeros follow and no point is written.
        out += d.digits;
        out.append(static_cast<std::size_t>(d.exponent), '0');
    } else if (point > 0) {
        // 123.5 is "1235" with exponent -1, so point is 3 and splits it into "123" and "5".
        out.append(d.digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(point));
    } else {
        // 1e-7 is "1" with exponent -7, so point is -6 and six zeros stand before the digit.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += d.digits;
    }
    return out;
}

Json json_float(float value) {
    if (!std::isfinite(value))
        return nullptr;
    std::string text = format_float_shortest(value);
    double nearest = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), nearest);
    return nearest;
}

float float_from_json_number(double value) {
    if (!std::isfinite(value))
        return static_cast<float>(value);
    // The double 0.1 becomes "0.1", which is then rounded once, straight to the nearest float.
    std::string text = shortest_text(value);
    float nearest = 0.0f;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), nearest);
    // Beyond the float range from_chars leaves the value alone; the plain
    // cast then gives the infinity (or zero) that the caller range-checks.
    if (ec == std::errc::result_out_of_range)
        return static_cast<float>(value);
    return nearest;
}

}  // namespace core
