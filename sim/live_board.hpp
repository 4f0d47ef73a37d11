#pragma once
// The simulated board served live (--serve).
#include <optional>

#include "options.hpp"
#include "scenario/counts_file.hpp"

namespace simulator {

// The exit status of serve (live/live_run.hpp), or 2 for options a live run does not take.
int serve_live(const options& opts, const std::optional<scenario::scripted_counts>& counts);

}  // namespace simulator
