/*
 * Turns the command line's presses into timed inputs and names the first one, in the list's order,
 * that a run with an end would not reach.
 */
#include "scenario/timed_inputs.hpp"

namespace scenario {

std::vector<timed_input> timed_presses(const run_options& options) {
    std::vector<timed_input> presses;
    presses.reserve(options.presses.size());
    for (const button_press& press : options.presses) {
        presses.push_back({"--press " + std::to_string(press.at_ms), press.at_ms});
    }
    return presses;
}

std::optional<refusal> refuse_past_the_end(const std::vector<timed_input>& inputs,
                                           std::int64_t until_ms, bool has_end) {
    if (!has_end) {
        return std::nullopt;
    }
    for (const timed_input& input : inputs) {
        // The end itself is too late: with until_ms 5000 a press at 4999 passes, one at 5000 is
        // refused.
        if (input.at_ms >= until_ms) {
            return refusal{input.option + ": lies at or after the run's end at " +
                           std::to_string(until_ms) + " ms (--until), where it would do nothing"};
        }
    }
    return std::nullopt;
}

}  // namespace scenario
