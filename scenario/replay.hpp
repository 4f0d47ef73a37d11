#pragma once
// A trace's inputs, for a run to take them again (--replay): the conversion values in order, as a
// counts file gives them, and PA0's rising and falling edges (press, release) at their times.
// A board's trace decoded from its SWO capture, a run's own trace: any trace of the image will do.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The resets a replayed run may start from, as both boards give them. Power-up is a trace that
// begins with no reset; a board's brown-out or power-on flags are no reset a debugger gives.
inline constexpr std::array<std::string_view, 3> replayable_resets{"pin", "software", "watchdog"};

// Refused: a trace that read_trace refuses, one without a conversion or whose last line is not
// its end, with a conversion value that is no count (0..4095), one that starts from a reset no
// replay gives.
std::variant<replay_inputs, refusal> replay_inputs_of(const std::vector<trace_entry>& trace,
                                                      const std::string& name);
std::variant<replay_inputs, refusal> read_replay(const std::string& path);

}  // namespace scenario
