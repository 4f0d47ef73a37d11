#pragma once
// Arithmetic between the 1 ms kernel tick and the clock in processor cycles.
#include <cstdint>

#include "board/kernel.hpp"

namespace board::ticks {

inline constexpr kernel::clock_reading per_kernel_tick = kernel::ticks_per_millisecond;

// The first kernel tick at or after t (kernel ticks fall on whole milliseconds since
// start-up). t below 2^63, so the rounding up cannot wrap.
constexpr kernel::clock_reading next_kernel_tick_at_or_after(kernel::clock_reading t) {
    return (t + per_kernel_tick - 1) / per_kernel_tick * per_kernel_tick;
}

// The clock from the number of kernel ticks so far and the down-counter of the tick timer,
// which runs from reload to 0 once per kernel tick (current <= reload).
constexpr kernel::clock_reading clock_from_counter(std::uint64_t kernel_ticks, std::uint32_t reload,
                                                   std::uint32_t current) {
    return kernel_ticks * (std::uint64_t{reload} + 1) + (reload - current);
}

}  // namespace board::ticks
