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

}  // namespace scenario
