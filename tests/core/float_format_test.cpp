#include "core/float_format.h"
#include "core/json_dump.h"
#include "core/json_read.h"
#include "core/json_strict.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using core::Json;

struct FloatCase {
    float value;
    const char* shortest;
    const char* fixed;
    const char* json;
};

const FloatCase kFloatCases[] = {
    {0.1f, "0.1", "0.1", "0.1"},
    {0.2f, "0.2", "0.2", "0.2"},
    {1.0f, "1", "1", "1.0"},
    {16000.0f, "16000", "16000", "16000.0"},
    {-0.0f, "-0", "-0", "-0.0"},
    {1e-7f, "1e-07", "0.0000001", "1e-07"},
    {3.4028235e38f, "3.4028235e+38", "340282350000000000000000000000000000000", "3.4028235e+38"},
    {-8.3f, "-8.3", "-8.3", "-8.3"},
    // nlohmann's own writer gives 1.0000637000000001 for this one.
    {1.0000637f, "1.0000637", "1.0000637", "1.0000637"},
    {1.1755086e-38f, "1.1755086e-38", "0.000000000000000000000000000000000000011755086",
     "1.1755086e-38"},
    {std::numeric_limits<float>::denorm_min(), "1e-45",
     "0.000000000000000000000000000000000000000000001", "1e-45"},
    {7.038531e-26f, "7.038531e-26", "0.00000000000000000000000007038531", "7.038531e-26"},
};

float parse_float(const std::string& text) {
    float value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TEST(FloatFormat, ShortestFixedAndJsonForms) {
    for (const auto& c : kFloatCases) {
        EXPECT_EQ(core::format_float_shortest(c.value), c.shortest);
        EXPECT_EQ(core::format_float_fixed(c.value), c.fixed);
        EXPECT_EQ(core::dump_json(core::json_float(c.value)), c.json);
        // Both texts read back as the very same float (the sign of zero included).
        EXPECT_EQ(std::bit_cast<std::uint32_t>(parse_float(c.shortest)),
                  std::bit_cast<std::uint32_t>(c.value))
            << c.shortest;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(parse_float(c.fixed)),
                  std::bit_cast<std::uint32_t>(c.value))
            << c.fixed;
    }
}

TEST(FloatFormat, JsonFloatDumpsShortestEvenThroughNlohmann) {
    // Where nlohmann's writer finds the shortest digits, its dump agrees.
    EXPECT_EQ(core::json_float(0.1f).dump(), "0.1");
    Json record = {{"seconds", core::json_float(8.3f)}};
    EXPECT_EQ(record.dump(), R"({"seconds":8.3})");
}

TEST(FloatFormat, NotFiniteHasNoJsonNumber) {
    const float not_finite[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (float value : not_finite) {
        EXPECT_TRUE(core::json_float(value).is_null());
    }
    EXPECT_EQ(core::format_float_shortest(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(core::format_float_fixed(-std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(core::format_float_shortest(std::numeric_limits<float>::quiet_NaN()), "nan");
}

// The digits of a number's text without sign, point, exponent or the zeros
// around them: "-0.00120e+05" gives "12".
std::string significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text.substr(0, text.find_first_of("eE"))) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    digits.erase(0, digits.find_first_not_of('0'));
    digits.erase(digits.find_last_not_of('0') + 1);
    return digits;
}

// A spread of floats over every binade, subnormals included: written into
// JSON, dumped, parsed strictly and read back, each is the same float, and
// the text has exactly the digits of its shortest form.
TEST(FloatFormat, JsonRoundTripAcrossTheFloatRange) {
    constexpr std::uint32_t kStride = 4093;  // prime, so every digit pattern varies
    for (std::uint64_t bits = 0; bits < 0x1'0000'0000u; bits += kStride) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(value))
            continue;
        const std::string text = core::dump_json(core::json_float(value));
        ASSERT_EQ(significant_digits(text), significant_digits(core::format_float_shortest(value)))
            << text;
        auto parsed = core::parse_json_strict(text);
        ASSERT_TRUE(parsed.ok()) << text;
        auto read = core::read_json<float>(*parsed);
        ASSERT_TRUE(read.ok()) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(*read), static_cast<std::uint32_t>(bits)) << text;
    }
}

}  // namespace
