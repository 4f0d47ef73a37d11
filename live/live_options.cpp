#include "live/live_options.hpp"

namespace live {

std::string check_serve_address(const std::string& text) {
    const auto parsed = parse_serve_address(text);
    const auto* reason = std::get_if<std::string>(&parsed);
    return reason != nullptr ? *reason : std::string{};
}

void add_serve_option(scenario::own_options& own, std::optional<std::string>& serve) {
    own.text("--serve", serve,
             "run the board live and serve its page on [ADDR:]PORT (127.0.0.1 without ADDR; "
             "PORT 0 takes a free one)",
             "[ADDR:]PORT", check_serve_address);
}

std::variant<live_settings, scenario::refusal> live_settings_of(const scenario::run_options& run,
                                                                const std::string& serve,
                                                                bool cuff_model) {
    const bool outputs = run.trace_file || run.screen_file || run.vcd_file || run.plot_file;
    if (outputs || run.summary || run.after_listing_ms) {
        return scenario::refusal{
            "--serve takes no --trace, --screen, --vcd, --plot, --summary or --after-listing: "
            "the page shows the run and downloads its trace, waveform and screen"};
    }
    live_settings settings;
    settings.address = std::get<serve_address>(parse_serve_address(serve));
    if (run.until_given) {
        settings.until_ms = run.until_ms;
    }
    if (cuff_model) {
        settings.person = run.person;
    }
    settings.seed = run.seed;
    settings.presses = run.presses;
    return settings;
}

}  // namespace live
