#pragma once
// The command line of sevrin-sim.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace simulator {

struct options {
    std::optional<std::string> counts_file;
    std::vector<std::int64_t> presses_ms;
    std::int64_t until_ms = 3000;
    std::optional<std::string> trace_file;  // "-" for standard output
    std::optional<std::string> screen_file;
};

// What the user asked for, or a one-line reason why not.
struct refusal {
    std::string reason;
};
struct help_request {
    std::string text;
};

std::variant<options, refusal, help_request> parse_options(int argc, const char* const* argv);

}  // namespace simulator
