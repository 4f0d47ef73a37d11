#include "agreement.hpp"

#include <cstdlib>

namespace emulated_board {

namespace {

constexpr std::int64_t interval_tolerance_us = 2500;
constexpr std::int64_t frame_us = 15'307;  // 280 x 328 pixel clocks at 6 MHz
// Two idle passes: eight clears, two conversions, two puts and a query each.
constexpr std::size_t max_events_apart = std::size_t{2} * 13;

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool is_put(const traced_event& e) {
    return starts_with(e.what, "put ");
}

// "put X Y "NNN rest"": the place, the number the line begins with, and the rest.
struct put_fields {
    std::string place;
    int number;
    std::string rest;
};
put_fields put_of(const traced_event& e) {
    const auto quote = e.what.find('"');
    const auto digits_end = e.what.find_first_not_of("0123456789", quote + 1);
    const bool has_number = digits_end != quote + 1;
    return {e.what.substr(0, quote),
            has_number ? std::stoi(e.what.substr(quote + 1, digits_end - quote - 1)) : -1,
            e.what.substr(digits_end)};
}

bool is_korotkoff_line(const traced_event& e) {
    return is_put(e) && e.what.find("mmHg-korot") != std::string::npos;
}

// The listing's intervals in the simulated trace: from the measurement's last sample, through
// its Korotkoff lines, to the clear of the valve that starts the next pass.
std::vector<bool> listing_intervals(const std::vector<traced_event>& simulated) {
    std::vector<bool> listing(simulated.size(), false);
    bool measuring = false;
    int sets = 0;
    for (std::size_t k = 0; k < simulated.size(); ++k) {
        const std::string& what = simulated[k].what;
        if (what == "query true") {
            measuring = true;
            sets = 0;
            continue;
        }
        if (!measuring) {
            continue;
        }
        if (starts_with(what, "set ")) {
            ++sets;
        }
        const bool released = sets >= 5;  // the release pattern begins with the fifth set
        if (released && is_korotkoff_line(simulated[k])) {
            listing[k] = true;
        }
        if (released && what == "clear solenoid_valve") {
            listing[k] = true;
            measuring = false;
        }
    }
    return listing;
}

bool values_agree(const traced_event& s, const traced_event& e, value_tolerance values) {
    if (s.what == e.what) {
        return true;
    }
    if (starts_with(s.what, "adc ") && starts_with(e.what, "adc ")) {
        return std::abs(std::stoi(s.what.substr(4)) - std::stoi(e.what.substr(4))) <=
               values.adc_counts;
    }
    if (is_put(s) && is_put(e)) {
        const put_fields a = put_of(s);
        const put_fields b = put_of(e);
        return a.place == b.place && a.rest == b.rest && a.number >= 0 && b.number >= 0 &&
               std::abs(a.number - b.number) <= values.reading_mmhg;
    }
    return false;
}

}  // namespace

std::vector<traced_event> comparable(const std::vector<traced_event>& trace) {
    return events_of(trace, {"set solenoid_valve", "set motor", "set enable_a", "set enable_b",
                             "clear solenoid_valve", "clear motor", "clear enable_a",
                             "clear enable_b", "adc ", "put ", "query "});
}

std::vector<std::string> disagreements(const std::vector<traced_event>& simulated_trace,
                                       const std::vector<traced_event>& emulated_trace,
                                       value_tolerance values) {
    const std::vector<traced_event> simulated = comparable(simulated_trace);
    const std::vector<traced_event> emulated = comparable(emulated_trace);
    std::vector<std::string> found;
    // A run to a fixed end may end a pass or two apart after listings that took longer on the
    // chip: up to that many events, the longer run is compared as far as the shorter goes.
    const std::size_t apart = simulated.size() > emulated.size()
                                  ? simulated.size() - emulated.size()
                                  : emulated.size() - simulated.size();
    if (apart > max_events_apart) {
        found.push_back(std::to_string(simulated.size()) + " events simulated, " +
                        std::to_string(emulated.size()) + " emulated");
    }
    const std::vector<bool> listing = listing_intervals(simulated);
    const std::size_t common = std::min(simulated.size(), emulated.size());
    for (std::size_t k = 0; k < common && found.size() < 10; ++k) {
        const traced_event& s = simulated[k];
        const traced_event& e = emulated[k];
        const std::string where = "event " + std::to_string(k) + " (" + s.what + " at " +
                                  std::to_string(s.us) + " us simulated, " + e.what + " at " +
                                  std::to_string(e.us) + " us emulated)";
        if (!values_agree(s, e, values)) {
            found.push_back(where + ": not the same event");
            continue;
        }
        if (k == 0) {
            continue;
        }
        const std::int64_t simulated_interval = s.us - simulated[k - 1].us;
        const std::int64_t emulated_interval = e.us - emulated[k - 1].us;
        const std::int64_t slack = interval_tolerance_us + (is_put(s) ? frame_us : 0);
        const std::int64_t low = simulated_interval - slack;
        const std::int64_t high =
            (listing[k] ? 2 * simulated_interval : simulated_interval) + slack;
        if (emulated_interval < low || emulated_interval > high) {
            found.push_back(where + ": " + std::to_string(emulated_interval) +
                            " us after the event before, simulated " +
                            std::to_string(simulated_interval) + " us");
        }
    }
    return found;
}

}  // namespace emulated_board
