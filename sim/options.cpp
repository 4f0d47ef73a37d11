#include "options.hpp"

#include "live/live_options.hpp"

namespace simulator {

std::variant<options, scenario::refusal, scenario::help_request> parse_options(
    int argc, const char* const* argv) {
    options result;
    auto parsed = scenario::parse_run_options(
        argc, argv, "sevrin-sim: the sevrin firmware on a simulated board", result,
        [&result](scenario::own_options& own) {
            own.time("--converter-fails-at", result.converter_fails_ms,
                     "from MS ms on the converter never finishes a conversion");
            live::add_serve_option(own, result.serve);
        });
    if (auto* refused = std::get_if<scenario::refusal>(&parsed)) {
        return std::move(*refused);
    }
    if (auto* help = std::get_if<scenario::help_request>(&parsed)) {
        return std::move(*help);
    }
    return result;
}

}  // namespace simulator
