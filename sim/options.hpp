#pragma once
// The command line of sevrin-sim: a run's options and the simulator's own.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "scenario/run_options.hpp"

namespace simulator {

struct options : scenario::run_options {
    // From this time on the converter never finishes a conversion: a fault to watch.
    std::optional<std::int64_t> converter_fails_ms;
    // Run live and serve the page on [ADDR:]PORT.
    std::optional<std::string> serve;
};

std::variant<options, scenario::refusal, scenario::help_request> parse_options(
    int argc, const char* const* argv);

}  // namespace simulator
