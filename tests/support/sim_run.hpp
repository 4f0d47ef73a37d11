#pragma once
// A run of the real firmware on the simulated board, with every event recorded.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/sim/world.hpp"
#include "sevrin.hpp"

namespace testing_support {

constexpr kernel::clock_reading ms(std::int64_t n) {
    return static_cast<kernel::clock_reading>(n * kernel::ticks_per_millisecond);
}

// The first kernel tick at or after t + n ms, on the board's time (the ticks fall on whole
// milliseconds from the tick's start, at the end of the reset path).
kernel::clock_reading tick_after(kernel::clock_reading t, std::int64_t n = 0);

struct recorded_run {
    std::vector<scenario::event> events;
    std::optional<sim::fatal_error_stop> fatal;

    std::vector<scenario::event> of_kind(scenario::event_kind kind) const;
    // Events between two times, [from, to).
    std::vector<scenario::event> between(kernel::clock_reading from,
                                         kernel::clock_reading to) const;
};

// A fresh board; the caller may schedule inputs or break parts of it before run().
sim::world& fresh_board();

// Runs sevrin() until the end time (or a fatal error), the k-th conversion reading counts[k]
// (the last repeats), or the source if given.
recorded_run run_firmware(kernel::clock_reading until, std::vector<std::uint16_t> counts);
// watch, if given, sees each event before it is recorded.
recorded_run run_firmware(kernel::clock_reading until,
                          std::function<std::uint16_t(kernel::clock_reading)> source,
                          std::function<void(const scenario::event&)> watch = nullptr);

// A press of 100 ms at each of press_ms. Until the query that takes the first, and between
// measurements, the cuff reads idle_mmhg; from the reading right after the query that starts
// measurement m (its first), the k-th conversion reads scripts[m][k] (the last repeats, after
// the last measurement to the end).
recorded_run run_measurements(kernel::clock_reading until,
                              const std::vector<std::int64_t>& press_ms,
                              const std::vector<std::vector<std::uint32_t>>& scripts,
                              std::uint32_t idle_mmhg = 0);
// One press at 300 ms, measured with measurement_mmhg.
recorded_run run_measurement(kernel::clock_reading until,
                             const std::vector<std::uint32_t>& measurement_mmhg,
                             std::uint32_t idle_mmhg = 0);

// The events from the query that started the n-th measurement (n from 0) on.
std::vector<scenario::event> from_measurement(const recorded_run& run, std::size_t n = 0);

// The line changes of a run as "set solenoid_valve" etc., in order.
std::vector<std::string> line_changes(const std::vector<scenario::event>& events);

}  // namespace testing_support
