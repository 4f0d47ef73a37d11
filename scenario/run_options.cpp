#include "scenario/run_options.hpp"

#include <CLI/CLI.hpp>

#include "scenario/number_text.hpp"
#include "scenario/patient_ranges.hpp"

namespace scenario {

// CLI11 would accept "1e3", "0x10" or "-1" for an unsigned integer: numbers here are plain
// non-negative decimals.
std::string check_whole_number(const std::string& text) {
    return parse_whole_number(text) ? std::string{}
                                    : "'" + text + "' is not a non-negative whole number";
}

std::string check_time(const std::string& text) {
    const bool negative = text.starts_with('-');
    const auto value = parse_whole_number(negative ? text.substr(1) : text);
    if (!value) {
        return "'" + text + "' is not a whole number of milliseconds";
    }
    if (negative && *value != 0) {
        return "'" + text + "' is a negative time";
    }
    if (*value > static_cast<std::uint64_t>(max_ms)) {
        return "'" + text + "' is beyond the longest run";
    }
    return {};
}

namespace {

std::string check_press(const std::string& text) {
    const auto press = parse_press(text, max_ms);
    const auto* reason = std::get_if<std::string>(&press);
    return reason != nullptr ? *reason : std::string{};
}

// A model value: a plain decimal in [low, high]. CLI11's own conversion would take "nan",
// "inf", "0x1p7" and "1.2e2", and a NaN passes every range test.
CLI::Validator model_value(double low, double high) {
    return CLI::Validator{
        [low, high](std::string& text) -> std::string {
            const auto value = parse_decimal(text);
            if (!value) {
                return "'" + text + "' is not a plain decimal number";
            }
            if (*value < low || *value > high) {
                return "'" + text + "' is not in " + CLI::detail::to_string(low) + ".." +
                       CLI::detail::to_string(high);
            }
            return {};
        },
        "NUMBER in " + CLI::detail::to_string(low) + ".." + CLI::detail::to_string(high)};
}

}  // namespace

void own_options::required_argument(const std::string& name, std::string& into,
                                    const std::string& help, const std::string& type) {
    app_.add_option(name, into, help)->required()->type_name(type);
}

void own_options::optional_argument(const std::string& name, std::string& into,
                                    const std::string& help, const std::string& type) {
    app_.add_option(name, into, help)->type_name(type);
}

void own_options::time(const std::string& name, std::optional<std::int64_t>& into,
                       const std::string& help) {
    app_.add_option(name, into, help)->check(check_time);
}

void own_options::text(const std::string& name, std::optional<std::string>& into,
                       const std::string& help, const std::string& type, check value) {
    app_.add_option(name, into, help)->type_name(type)->check(std::move(value));
}

void own_options::texts(const std::string& name, std::vector<std::string>& into,
                        const std::string& help, const std::string& type, check each) {
    app_.add_option(name, into, help)->type_name(type)->check(std::move(each))->take_all();
}

void own_options::whole_number(const std::string& name, std::uint64_t& into,
                               const std::string& help, check value) {
    app_.add_option(name, into, help)->check([value = std::move(value)](const std::string& text) {
        const std::string not_whole = check_whole_number(text);
        return not_whole.empty() ? value(text) : not_whole;
    });
}

void own_options::flag(const std::string& name, bool& into, const std::string& help) {
    app_.add_flag(name, into, help);
}

std::variant<std::monostate, refusal, help_request> parse_run_options(
    int argc, const char* const* argv, const std::string& description, run_options& run,
    const std::function<void(own_options&)>& add_own) {
    CLI::App app{description};
    app.add_option("--counts", run.counts_file,
                   "converter counts 0..4095, one per conversion; the last repeats");
    auto* replay = app.add_option("--replay", run.replay_file,
                                  "take a trace's inputs: its conversion values in order, PA0's "
                                  "rising and falling edges, its end (for --until)")
                       ->type_name("TRACE");
    std::vector<std::string> presses;
    app.add_option("--press", presses,
                   "a press of the user button at MS ms after start-up, PA0 high for WIDTH_US "
                   "microseconds (100000)")
        ->type_name("MS[:WIDTH_US]")
        ->check(check_press)
        ->take_all();
    app.add_option("--until", run.until_ms, "stop after MS ms of firmware time (3000)")
        ->check(check_time);
    app.add_option("--trace", run.trace_file, "event trace to FILE, - for standard output");
    app.add_option("--screen", run.screen_file, "the final screen as a PNG file");
    app.add_option("--vcd", run.vcd_file,
                   "the drive lines, PA0 and the cuff pressure as a value-change dump");
    app.add_option("--plot", run.plot_file,
                   "a plot of the run as a PNG file: pressure, phases, samples, Korotkoff values");
    app.add_option("--after-listing", run.after_listing_ms,
                   "end the run MS ms after the first measurement's list")
        ->check(check_time);
    app.add_flag("--summary", run.summary, "print a summary of the first measurement");

    // The cuff model, used when no counts are given.
    auto* model = app.add_option_group("cuff model", "used when no --counts is given");
    struct model_option {
        const char* name;
        double* target;
        double low;
        double high;
        const char* help;
    };
    const model_option cuff_values[] = {
        {"--pump-rate", &run.cuff.pump_rate_mmhg_per_s, 0.5, 100,
         "pump's rate into an empty cuff, mmHg/s (12)"},
        {"--bleed-rate", &run.cuff.bleed_rate_mmhg_per_s, 0.5, 50,
         "bleed with the valve shut, mmHg/s (3)"},
        {"--oscillation", &run.cuff.oscillation_mmhg, 0, 20,
         "peak heartbeat oscillation, mmHg (3)"},
    };
    std::vector<model_option> values;
    values.reserve(patient_values.size() + std::size(cuff_values));
    for (const patient_value& value : patient_values) {
        values.push_back(
            {value.option, &(run.person.*value.member), value.low, value.high, value.help});
    }
    values.insert(values.end(), std::begin(cuff_values), std::end(cuff_values));
    std::vector<CLI::Option*> model_options;
    model_options.reserve(values.size() + 1);  // and the seed
    for (const model_option& value : values) {
        model_options.push_back(model->add_option(value.name, *value.target, value.help)
                                    ->check(model_value(value.low, value.high)));
    }
    model_options.push_back(
        model->add_option("--seed", run.seed, "sensor noise seed (1)")->check(check_whole_number));
    if (add_own) {
        own_options own{app};
        add_own(own);
    }
    auto* counts = app.get_option("--counts");
    for (CLI::Option* option : model_options) {
        option->excludes(counts);
        option->excludes(replay);
    }
    replay->excludes(counts);
    replay->excludes(app.get_option("--press"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return help_request{app.help()};
    } catch (const CLI::ParseError& error) {
        return refusal{error.what()};
    }
    run.until_given = app.count("--until") > 0;
    if (const auto reason = patient_refusal(run.person, &patient_value::option)) {
        return refusal{*reason};
    }
    for (const std::string& text : presses) {
        run.presses.push_back(std::get<button_press>(parse_press(text, max_ms)));
    }
    return std::monostate{};
}

}  // namespace scenario
