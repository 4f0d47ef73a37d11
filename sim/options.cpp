#include "options.hpp"

#include <CLI/CLI.hpp>
#include <charconv>

namespace simulator {

namespace {

// Firmware times are whole, non-negative milliseconds; their ticks must fit 64 bits.
constexpr std::int64_t max_ms = 50'000'000'000;  // about 1.6 years

// CLI11 would accept "1e3", "0x10" or "-1" for an unsigned integer: numbers here are plain
// non-negative decimals.
std::string check_whole_number(const std::string& text) {
    const bool digits_only =
        !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    return digits_only && text.size() <= 19 ? std::string{}
                                            : "'" + text + "' is not a non-negative whole number";
}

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
    app.add_option("--vcd", result.vcd_file,
                   "the drive lines, PA0 and the cuff pressure as a value-change dump");
    app.add_option("--after-listing", result.after_listing_ms,
                   "end the run MS ms after the first measurement's list")
        ->check(check_time);
    app.add_option("--converter-fails-at", result.converter_fails_ms,
                   "from MS ms on the converter never finishes a conversion")
        ->check(check_time);
    app.add_flag("--summary", result.summary, "print a summary of the first measurement");

    // The cuff model, used when no counts are given.
    auto* model = app.add_option_group("cuff model", "used when no --counts is given");
    const std::initializer_list<std::pair<const char*, std::pair<double*, CLI::Range>>> rates = {
        {"--systolic", {&result.person.systolic_mmhg, CLI::Range(60.0, 250.0)}},
        {"--diastolic", {&result.person.diastolic_mmhg, CLI::Range(30.0, 200.0)}},
        {"--heart-rate", {&result.person.heart_rate_bpm, CLI::Range(30.0, 220.0)}},
        {"--pump-rate", {&result.cuff.pump_rate_mmhg_per_s, CLI::Range(0.5, 100.0)}},
        {"--bleed-rate", {&result.cuff.bleed_rate_mmhg_per_s, CLI::Range(0.5, 50.0)}},
        {"--oscillation", {&result.cuff.oscillation_mmhg, CLI::Range(0.0, 20.0)}},
    };
    const std::initializer_list<const char*> help = {
        "patient's systolic pressure, mmHg (120)", "patient's diastolic pressure, mmHg (80)",
        "heart rate, beats per minute (72)",       "pump's rate into an empty cuff, mmHg/s (12)",
        "bleed with the valve shut, mmHg/s (3)",   "peak heartbeat oscillation, mmHg (3)",
    };
    std::vector<CLI::Option*> model_options;
    auto text = help.begin();
    for (const auto& [name, target] : rates) {
        model_options.push_back(
            model->add_option(name, *target.first, *text++)->check(target.second));
    }
    model_options.push_back(model->add_option("--seed", result.seed, "sensor noise seed (1)")
                                ->check(check_whole_number));
    auto* counts = app.get_option("--counts");
    for (CLI::Option* option : model_options) {
        option->excludes(counts);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return help_request{app.help()};
    } catch (const CLI::ParseError& error) {
        return refusal{error.what()};
    }
    if (result.person.diastolic_mmhg >= result.person.systolic_mmhg) {
        return refusal{"--diastolic must lie below --systolic"};
    }
    return result;
}

}  // namespace simulator
