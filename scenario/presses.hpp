#pragma once
// Presses of the user button, as the command line gives them and as PA0 sees them.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scenario {

// A press holds PA0 high for width_us from at_ms after start-up.
struct button_press {
    std::int64_t at_ms;
    std::int64_t width_us;
};

inline constexpr std::int64_t default_press_width_us = 100'000;
// One hour: far beyond a hand on a button, and at_ms + width stays far inside 64 bits.
inline constexpr std::int64_t max_press_width_us = 3'600'000'000;

// "MS" or "MS:WIDTH_US", whole numbers; MS at most max_ms. A reason if not.
std::variant<button_press, std::string> parse_press(std::string_view text, std::int64_t max_ms);

// When PA0 is high, in microseconds from start-up: [rises_us, falls_us).
struct high_interval {
    std::int64_t rises_us;
    std::int64_t falls_us;
};

// The presses as a set: sorted by time, and a press that starts while PA0 is still high from
// one before continues it: PA0 stays high until the later of their ends, without a new rising
// edge. A press that starts at the very instant the one before ends is a press of its own: PA0
// falls and rises again at that instant. The intervals are in time order and do not overlap.
std::vector<high_interval> pa0_high_intervals(std::vector<button_press> presses);

}  // namespace scenario
