#pragma once
// Numbers as a person types them: plain decimal numerals only. No sign where none belongs,
// no base prefix, exponent, white space, "inf" or "nan", which the library parsers take.
#include <cstdint>
#include <optional>
#include <string_view>

namespace scenario {

// 1 to 19 decimal digits (every such numeral fits 64 bits), nothing else.
std::optional<std::uint64_t> parse_whole_number(std::string_view text);

// Digits with an optional minus sign and an optional fraction after a point: "120", "2.5",
// "-1". The value is the nearest double; the range is the caller's to check.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace scenario
