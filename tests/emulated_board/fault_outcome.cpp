#include "fault_outcome.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace emulated_board {

namespace {

bool is_drive_line(const std::string& what, const char* change) {
    constexpr std::array<const char*, 4> roles{"solenoid_valve", "motor", "enable_a", "enable_b"};
    return std::ranges::any_of(
        roles, [&](const char* role) { return what == std::string{change} + role; });
}

}  // namespace

fault_outcome outcome_of(const std::vector<traced_event>& trace) {
    fault_outcome out;
    for (const traced_event& e : trace) {
        if (e.what.starts_with("fault ") && out.injected_us < 0) {
            out.injected_us = e.us;
        } else if (e.what == "fatal" && !out.fatal_us) {
            out.fatal_us = e.us;
        } else if (e.what.starts_with("reset ") && !out.reset_us) {
            out.reset_us = e.us;
        }
    }
    // The four clears of one instant, by time.
    std::map<std::int64_t, int> clears;
    for (const traced_event& e : trace) {
        if (is_drive_line(e.what, "clear ")) {
            ++clears[e.us];
        }
    }
    if (out.fatal_us) {
        // The fault path writes the safe state first: in a fault handler just before the fatal
        // error, or in the fatal error's own first instructions, which take well under 5 us
        // even at the 16 MHz reset clock (the trace's microseconds may tick over in between).
        constexpr std::int64_t first_instructions_us = 5;
        for (const auto& [at, count] : clears) {
            if (count >= 4 && at >= *out.fatal_us - 1000 &&
                at <= *out.fatal_us + first_instructions_us) {
                out.safe_us = at;
                break;
            }
        }
        // A fault before the lines were ever driven: they are inputs as at reset, low, and the
        // safe state leaves their port alone.
        const bool ever_set =
            std::any_of(trace.begin(), trace.end(), [&out](const traced_event& e) {
                return e.us <= *out.fatal_us && is_drive_line(e.what, "set ");
            });
        if (!out.safe_us && !ever_set) {
            out.safe_us = out.fatal_us;
        }
    } else if (out.reset_us) {
        out.safe_us = out.reset_us;
    }
    // After the safe state nothing may set a line until the chip restarts: the window ends at
    // the first reset at or after it (the watchdog's reset is the safe state itself).
    std::optional<std::int64_t> restart;
    for (const traced_event& e : trace) {
        if (out.safe_us && e.what.starts_with("reset ") && e.us >= *out.safe_us && !restart) {
            restart = e.us;
        }
    }
    for (const traced_event& e : trace) {
        if (is_drive_line(e.what, "set ")) {
            out.set_before_safe = out.set_before_safe || !out.safe_us || e.us < *out.safe_us;
            out.set_after_safe = out.set_after_safe || (out.safe_us && e.us > *out.safe_us &&
                                                        (!restart || e.us < *restart));
        }
        // The indication clears both LEDs, then toggles the red one from dark.
        const bool red = e.what == "set red_led" || e.what == "clear red_led";
        if (out.fatal_us && e.us >= *out.fatal_us && red &&
            (!out.red_led_toggles.empty() || e.what == "set red_led")) {
            out.red_led_toggles.push_back(e.us);
        }
    }
    return out;
}

std::optional<std::int64_t> next_use(const std::vector<traced_event>& trace, std::int64_t t,
                                     const std::vector<std::string>& prefixes) {
    for (const traced_event& e : trace) {
        if (e.us < t) {
            continue;
        }
        for (const std::string& prefix : prefixes) {
            if (e.what.starts_with(prefix)) {
                return e.us;
            }
        }
    }
    return std::nullopt;
}

}  // namespace emulated_board
