#pragma once
// The search for Korotkoff points in the recorded samples.
#include <cstdint>

namespace korotkoff {

// The scan's window starts at each of these slots and reads that slot and the next two.
inline constexpr std::int32_t first_index = 1;
inline constexpr std::int32_t last_index = 130;

// A sample lower than both samples after it; equal neighbours do not count.
constexpr bool is_point(std::uint32_t var_a, std::uint32_t var_b, std::uint32_t var_c) {
    return var_b > var_a && var_c > var_a;
}

}  // namespace korotkoff
