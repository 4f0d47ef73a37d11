#include "scenario/replay.hpp"

#include <limits>

#include "scenario/counts_file.hpp"
#include "scenario/number_text.hpp"

namespace scenario {

std::variant<replay_inputs, refusal> replay_inputs_of(const std::vector<trace_entry>& trace,
                                                      const std::string& name) {
    replay_inputs inputs;
    std::optional<std::int64_t> end;
    // When PA0 rose, while it is high; -1 while low (a plain number: GCC 12 at -O2 takes an
    // optional here for one it may read unset).
    std::int64_t rose = -1;
    for (const trace_entry& e : trace) {
        if (e.what.starts_with("adc ")) {
            const auto count = parse_whole_number(std::string_view{e.what}.substr(4));
            if (!count || *count > max_count) {
                return refusal{name + ": '" + e.what + "' at " + std::to_string(e.us) +
                               " us reads no count in 0.." + std::to_string(max_count)};
            }
            inputs.counts.push_back(static_cast<std::uint16_t>(*count));
        } else if (e.what == "press") {
            if (rose >= 0) {
                inputs.pa0_high.push_back({rose, e.us});
            }
            rose = e.us;
        } else if (e.what == "release" && rose >= 0) {
            inputs.pa0_high.push_back({rose, e.us});
            rose = -1;
        } else if (e.what == "end") {
            end = e.us;
        } else if (e.what.starts_with("reset ") && e.us == 0 && &e == &trace.front()) {
            inputs.start_reset = e.what.substr(6);
        }
    }
    if (inputs.counts.empty()) {
        return refusal{name + ": no conversion to replay"};
    }
    if (!end) {
        return refusal{name + ": the trace does not say where its run ended"};
    }
    inputs.end_us = *end;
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
