// Decimal text of 32-bit floats in their shortest form that reads back to the
// same float, and the way such floats go into and come out of JSON values.
#pragma once

#include "core/json.h"

#include <string>

namespace core {

// The fewest digits that read back as this float, in fixed or scientific
// notation, whichever is shorter: 0.1f as "0.1", 16000.0f as "16000",
// 1e-7f as "1e-07". Not-a-number and infinities as "nan", "inf", "-inf".
std::string format_float_shortest(float value);

// The same digits, never with an exponent, zeros filling in up to the point:
// 1e-7f as "0.0000001", 1.0f as "1", 3.4028235e38f as "34028235" and 31 zeros.
std::string format_float_fixed(float value);

// A JSON number for a float: the double nearest to the float's shortest text,
// so that dump_json writes that text (0.1f as 0.1, not 0.10000000149011612).
// Not-a-number and infinities have no JSON form and become null.
Json json_float(float value);

// The float a JSON number stands for: the float nearest to the shortest text
// of the double. Unlike a plain cast this gives back exactly the float that
// json_float stored, even where rounding through the double would land on
// its neighbour (e.g. 7.038531e-26).
float float_from_json_number(double value);

// The shortest round-trip digits of a finite number, without leading or
// trailing zeros ("0" for zero), and where they stand:
// value = (negative ? -1 : 1) x digits x 10^exponent.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
ShortestDigits shortest_digits(float value);
ShortestDigits shortest_digits(double value);

}  // namespace core
