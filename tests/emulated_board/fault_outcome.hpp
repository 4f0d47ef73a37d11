#pragma once
// What a run with an injected fault shows of the drive lines, the red LED and the chip's
// resets, read from its trace.
#include <cstdint>
#include <optional>
#include <vector>

#include "program_runs.hpp"

namespace emulated_board {

struct fault_outcome {
    std::int64_t injected_us = -1;
    std::optional<std::int64_t> fatal_us;  // the fatal-error indication began
    // The safe state's single write (the four drive lines cleared at one instant) on the fault
    // path, or the fatal error itself if no line had ever been driven; or, with no fatal error,
    // the watchdog's reset, which leaves them low as at power-up.
    std::optional<std::int64_t> safe_us;
    std::optional<std::int64_t> reset_us;
    // A drive line set after the safe state, before any reset.
    bool set_after_safe = false;
    // A drive line set before the safe state, ever (for the faults of the start-up).
    bool set_before_safe = false;
    std::vector<std::int64_t> red_led_toggles;  // after the fatal error, from the first lit
};

fault_outcome outcome_of(const std::vector<traced_event>& trace);

// The first event at or after t that starts with one of the prefixes, in a run without the
// fault: when the image would next have used the part.
std::optional<std::int64_t> next_use(const std::vector<traced_event>& trace, std::int64_t t,
                                     const std::vector<std::string>& prefixes);

}  // namespace emulated_board
