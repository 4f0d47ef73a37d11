#pragma once
// The command line of sevrin-sim.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cuff_model.hpp"
#include "presses.hpp"
#include "refusal.hpp"

namespace simulator {

struct options {
    std::optional<std::string> counts_file;
    std::vector<button_press> presses;  // in the order given
    std::int64_t until_ms = 3000;
    std::optional<std::string> trace_file;  // "-" for standard output
    std::optional<std::string> screen_file;
    std::optional<std::string> vcd_file;
    std::optional<std::string> plot_file;
    // Without counts, the cuff model feeds the sensor.
    patient person;
    cuff_properties cuff;
    std::uint64_t seed = 1;
    // End the run this long after the first measurement's listing.
    std::optional<std::int64_t> after_listing_ms;
    bool summary = false;
    // From this time on the converter never finishes a conversion: a fault to watch.
    std::optional<std::int64_t> converter_fails_ms;
};

// What the user asked for, or a one-line reason why not.
struct help_request {
    std::string text;
};

std::variant<options, refusal, help_request> parse_options(int argc, const char* const* argv);

}  // namespace simulator
