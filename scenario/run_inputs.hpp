#pragma once
// What a run takes in, from its command line: the converter's counts (a counts file, a replayed
// trace's conversions, or none for the cuff model), PA0's edges (the presses, or the replayed
// trace's), how long it runs (--until, or the replayed trace's end) and the files it reads.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scenario/counts_file.hpp"
#include "scenario/presses.hpp"
#include "scenario/refusal.hpp"
#include "scenario/run_options.hpp"

namespace scenario {

struct run_inputs {
    std::optional<scripted_counts> counts;
    std::vector<high_interval> pa0_high;
    std::int64_t until_ms = 0;
    // The reset a replayed trace's board started from (none: power-up).
    std::optional<std::string> start_reset;
    std::vector<std::string> files;
};

std::variant<run_inputs, refusal> load_run_inputs(const run_options& options);

// A time of the command line that names when something happens (a press, a fault), as the
// refusal names it: "--press 5000".
struct timed_input {
    std::string option;
    std::int64_t at_ms;
};
// The command line's presses, as timed inputs.
std::vector<timed_input> timed_presses(const run_options& options);
// An input at or after the run's end (until_ms) could change nothing: the first one is refused,
// with the end it missed. A live run without --until has no end: has_end false takes any time.
std::optional<refusal> refuse_past_the_end(const std::vector<timed_input>& inputs,
                                           std::int64_t until_ms, bool has_end);

}  // namespace scenario
