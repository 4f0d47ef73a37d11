#include "options.hpp"

#include <CLI/CLI.hpp>
#include <charconv>

namespace simulator {

namespace {

// Firmware times are whole, non-negative milliseconds; their ticks must fit 64 bits.
constexpr std::int64_t max_ms = 50'000'000'000;  // about 1.6 years

// CLI11 would accept "1e3" or "0x10" for an integer; times here are plain decimal numbers.
std::string check_time(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || rest != end) {
        return "'" + text + "' is not a whole number of milliseconds";
    }
    if (value < 0) {
        return "'" + text + "' is a negative time";
    }
    if (value > max_ms) {
        return "'" + text + "' is beyond the longest run";
    }
    return {};
}

}  // namespace

std::variant<options, refusal, help_request> parse_options(int argc, const char* const* argv) {
    options result;
    CLI::App app{"sevrin-sim: the sevrin firmware on a simulated board"};
    app.add_option("--counts", result.counts_file,
                   "converter counts 0..4095, one per conversion; the last repeats");
    app.add_option("--press", result.presses_ms,
                   "a press of the user button at MS ms after start-up (100 ms long)")
        ->check(check_time)
        ->take_all();
    app.add_option("--until", result.until_ms, "stop after MS ms of firmware time (3000)")
        ->check(check_time);
    app.add_option("--trace", result.trace_file, "event trace to FILE, - for standard output");
    app.add_option("--screen", result.screen_file, "the final screen as a PNG file");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return help_request{app.help()};
    } catch (const CLI::ParseError& error) {
        return refusal{error.what()};
    }
    return result;
}

}  // namespace simulator
