#include "scenario/run_inputs.hpp"

#include <algorithm>

#include "scenario/replay.hpp"

namespace scenario {

std::variant<run_inputs, refusal> load_run_inputs(const run_options& options) {
    run_inputs inputs;
    inputs.until_ms = options.until_ms;
    if (options.replay_file) {
        auto read = read_replay(*options.replay_file);
        if (auto* refused = std::get_if<refusal>(&read)) {
            return std::move(*refused);
        }
        replay_inputs& replay = std::get<replay_inputs>(read);
        inputs.counts.emplace(std::move(replay.counts));
        inputs.pa0_high = std::move(replay.pa0_high);
        inputs.start_reset = std::move(replay.start_reset);
        if (!options.until_given) {
            // To the trace's end, rounded up to a whole millisecond.
            inputs.until_ms = (replay.end_us + 999) / 1000;
            if (inputs.until_ms > max_ms) {
                return refusal{*options.replay_file + ": its end lies beyond the longest run"};
            }
        }
        // A press the trace does not see end stays down to the run's end: its release lies just
        // past it, where no run gets, and within every clock's range.
        for (high_interval& high : inputs.pa0_high) {
            high.falls_us = std::min(high.falls_us, inputs.until_ms * 1000 + 1);
        }
        inputs.files.push_back(*options.replay_file);
        return inputs;
    }
    auto loaded = load_counts(options.counts_file);
    if (auto* refused = std::get_if<refusal>(&loaded)) {
        return std::move(*refused);
    }
    inputs.counts = std::move(std::get<std::optional<scripted_counts>>(loaded));
    inputs.pa0_high = pa0_high_intervals(options.presses);
    if (options.counts_file) {
        inputs.files.push_back(*options.counts_file);
    }
    return inputs;
}

}  // namespace scenario
