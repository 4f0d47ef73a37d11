#include "scenario/presses.hpp"

#include <algorithm>

#include "scenario/number_text.hpp"

namespace scenario {

std::variant<button_press, std::string> parse_press(std::string_view text, std::int64_t max_ms) {
    // Appended, not "'" + std::string: GCC 12 at -O2 flags that with a false -Wrestrict.
    std::string reason{"'"};
    reason += text;
    reason += "' is not a press MS[:WIDTH_US]: ";
    const auto colon = text.find(':');
    const auto at = parse_whole_number(text.substr(0, colon));
    if (!at || *at > static_cast<std::uint64_t>(max_ms)) {
        return reason + "MS is a whole number of milliseconds up to " + std::to_string(max_ms);
    }
    button_press press{static_cast<std::int64_t>(*at), default_press_width_us};
    if (colon != std::string_view::npos) {
        const auto width = parse_whole_number(text.substr(colon + 1));
        if (!width || *width < 1 || *width > static_cast<std::uint64_t>(max_press_width_us)) {
            return reason + "WIDTH_US is a whole number of microseconds in 1.." +
                   std::to_string(max_press_width_us);
        }
        press.width_us = static_cast<std::int64_t>(*width);
    }
    return press;
}

std::vector<high_interval> pa0_high_intervals(std::vector<button_press> presses) {
    std::sort(presses.begin(), presses.end(),
              [](const button_press& a, const button_press& b) { return a.at_ms < b.at_ms; });
    std::vector<high_interval> intervals;
    for (const button_press& press : presses) {
        const std::int64_t rises = press.at_ms * 1000;
        const std::int64_t falls = rises + press.width_us;
        if (!intervals.empty() && rises < intervals.back().falls_us) {
            intervals.back().falls_us = std::max(intervals.back().falls_us, falls);
        } else {
            intervals.push_back({rises, falls});
        }
    }
    return intervals;
}

}  // namespace scenario
