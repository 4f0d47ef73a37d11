#pragma once
// --serve on the command line of either program: the address, and the options that a live run
// takes from those every run takes.
#include <optional>
#include <string>
#include <variant>

#include "live/live_run.hpp"
#include "scenario/refusal.hpp"
#include "scenario/run_options.hpp"

namespace live {

// A check for --serve's text: empty when it is [ADDR:]PORT.
std::string check_serve_address(const std::string& text);

// The --serve option, alike in both programs.
void add_serve_option(scenario::own_options& own, std::optional<std::string>& serve);

// The live run that the options ask for; the page shows and downloads what the batch outputs
// would write, so those (and the ends of a batch run but --until) are refused with --serve.
std::variant<live_settings, scenario::refusal> live_settings_of(const scenario::run_options& run,
                                                                const std::string& serve,
                                                                bool cuff_model);

}  // namespace live
