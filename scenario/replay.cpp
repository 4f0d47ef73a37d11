#include "scenario/replay.hpp"

#include <algorithm>
#include <limits>

#include "scenario/counts_file.hpp"
#include "scenario/excerpt.hpp"
#include "scenario/number_text.hpp"
#include "scenario/run_options.hpp"
#include "scenario/trace_event_form.hpp"

namespace scenario {

// A trace's end, rounded up to the millisecond, is a run's length.
static_assert(max_trace_us == max_ms * 1000);

std::variant<replay_inputs, refusal> replay_inputs_of(const std::vector<trace_entry>& trace,
                                                      const std::string& name) {
    replay_inputs inputs;
    // When PA0 rose, while it is high; -1 while low (a plain number: GCC 12 at -O2 takes an
    // optional here for one it may read unset).
    std::int64_t rose = -1;
    for (const trace_entry& e : trace) {
        if (e.what.starts_with("adc ")) {
            const auto count = parse_whole_number(std::string_view{e.what}.substr(4));
            if (!count || *count > max_count) {
                return refusal{name + ": '" + excerpt(e.what) + "' at " + std::to_string(e.us) +
                               " us reads no count in 0.." + std::to_string(max_count)};
            }
            inputs.counts.push_back(static_cast<std::uint16_t>(*count));
        } else if (e.what == "press") {
            if (rose >= 0) {
                inputs.pa0_high.push_back({rose, e.us});
            }
            rose = e.us;
        } else if (e.what == "release" && rose > e.us) {
            return refusal{name + ": a release at " + std::to_string(e.us) +
                           " us, before its press at " + std::to_string(rose) + " us"};
        } else if (e.what == "release" && rose >= 0) {
            inputs.pa0_high.push_back({rose, e.us});
            rose = -1;
        } else if (e.what.starts_with("reset ") && e.us == 0 && &e == &trace.front()) {
            inputs.start_reset = e.what.substr(6);
            if (std::ranges::find(replayable_resets, *inputs.start_reset) ==
                replayable_resets.end()) {
                return refusal{name + ": its board started from a " + *inputs.start_reset +
                               " reset, which no replay gives: a trace begins with a pin, "
                               "software or watchdog reset, or from power-up with none"};
            }
        }
    }
    if (inputs.counts.empty()) {
        return refusal{name + ": no conversion to replay"};
    }
    // The end is the last line (read_trace takes no other).
    if (trace.back().what != "end") {
        return refusal{name + ": does not say where its run ended: its last line is no end"};
    }
    inputs.end_us = trace.back().us;
    if (rose >= 0) {
        inputs.pa0_high.push_back({rose, std::numeric_limits<std::int64_t>::max()});
    }
    return inputs;
}

std::variant<replay_inputs, refusal> read_replay(const std::string& path) {
    auto read = read_trace(path);
    if (auto* refused = std::get_if<refusal>(&read)) {
        return std::move(*refused);
    }
    return replay_inputs_of(std::get<std::vector<trace_entry>>(read), path);
}

}  // namespace scenario
