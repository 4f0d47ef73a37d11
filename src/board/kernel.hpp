#pragma once
// The kernel's time services: a monotonic clock in processor cycles at 180 MHz and an
// absolute delay that wakes on the 1 ms kernel tick.
#include <cstdint>
#include <limits>

namespace kernel {

// Ticks since start-up; one tick is 1/180,000,000 s. Never decreases.
using clock_reading = std::uint64_t;
// A signed count of ticks.
using time_span = std::int64_t;

inline constexpr time_span ticks_per_second = 180'000'000;
inline constexpr time_span ticks_per_millisecond = 180'000;
inline constexpr time_span ticks_per_microsecond = 180;
inline constexpr time_span largest_time_span = std::numeric_limits<time_span>::max();

// n in int32 range: |n| x 180,000 stays far below 2^63.
constexpr time_span milliseconds(std::int32_t n) {
    return time_span{n} * ticks_per_millisecond;
}
constexpr time_span microseconds(std::int32_t n) {
    return time_span{n} * ticks_per_microsecond;
}

// The exact sum. Spans used here are non-negative and clock readings stay below 2^63
// (over 1,600 years of uptime), so the sum neither wraps nor goes below zero.
constexpr clock_reading after(clock_reading t, time_span span) {
    return span >= 0 ? t + static_cast<clock_reading>(span) : t - static_cast<clock_reading>(-span);
}

clock_reading clock();

// Sleeps until the first kernel tick at or after wake_up; returns at once when the clock has
// already reached it. Asking for it inside a protected action is a fatal error.
void delay_until(clock_reading wake_up);

// The common pattern of the measurement logic: wait n ms from a fresh clock reading.
inline void delay_for(std::int32_t n) {
    delay_until(after(clock(), milliseconds(n)));
}

}  // namespace kernel
