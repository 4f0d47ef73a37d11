#pragma once
// What the command line puts at a time of the run (a press, a fault), held against the run's end:
// one at or after it could change nothing, and is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario/refusal.hpp"
#include "scenario/run_options.hpp"

namespace scenario {

// An option that names when something happens, as the refusal names it: "--press 5000".
struct timed_input {
    std::string option;
    std::int64_t at_ms;
};

// The command line's presses, as timed inputs.
std::vector<timed_input> timed_presses(const run_options& options);

// The first input at or after the run's end (until_ms), with the end it missed. A live run
// without --until has no end: has_end false takes any time.
std::optional<refusal> refuse_past_the_end(const std::vector<timed_input>& inputs,
                                           std::int64_t until_ms, bool has_end);

}  // namespace scenario
