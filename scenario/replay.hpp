#pragma once
// A trace's inputs, for a run to take them again (--replay): the conversion values in order, as a
// counts file gives them, and PA0's rising and falling edges (press, release) at their times.
// A board's trace decoded from its SWO capture, a run's own trace: any trace of the image will do.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scenario/presses.hpp"
#include "scenario/refusal.hpp"
#include "scenario/trace_reader.hpp"

namespace scenario {

struct replay_inputs {
    std::vector<std::uint16_t> counts;  // at least one
    // PA0 high from each press to the release after it (to the end of the run without one); a
    // press before the release of the one before ends that one there.
    std::vector<high_interval> pa0_high;
    std::int64_t end_us = 0;  // the trace's end
    // The reset the board started from, when the trace begins with one ("0 reset pin"): a board
    // that openocd started with its reset pin.
    std::optional<std::string> start_reset;
};

// Refused: a trace that cannot be read, without a conversion or an end, with a conversion value
// that is no count (0..4095).
std::variant<replay_inputs, refusal> replay_inputs_of(const std::vector<trace_entry>& trace,
                                                      const std::string& name);
std::variant<replay_inputs, refusal> read_replay(const std::string& path);

}  // namespace scenario
