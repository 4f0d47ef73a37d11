#include "live/run_state.hpp"

#include <algorithm>
#include <cmath>

#include "board/common/drive_lines.hpp"
#include "pressure.hpp"
#include "scenario/trace_writer.hpp"

namespace live {

namespace {

constexpr std::array leds{stm32::device::pg13, stm32::device::pg14};  // green, red

std::int64_t us_of(kernel::clock_reading t) {
    return static_cast<std::int64_t>(t / kernel::ticks_per_microsecond);
}

// The point's place in points (below n), or none.
template <std::size_t n>
std::optional<std::size_t> index_in(const std::array<stm32::device::gpio_point, n>& points,
                                    stm32::device::gpio_point point) {
    const auto found = std::ranges::find(points, point);
    return found == points.end() ? std::nullopt
                                 : std::optional{static_cast<std::size_t>(found - points.begin())};
}

// The leading whole number of a put's text ("171 mmHg", "118 mmHg-korot").
std::optional<std::uint32_t> leading_number(const std::string& text) {
    std::size_t k = 0;
    while (k < text.size() && text[k] == ' ') {
        ++k;
    }
    std::uint32_t value = 0;
    const std::size_t first = k;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9' && k - first < 6; ++k) {
        value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
    }
    return k > first ? std::optional{value} : std::nullopt;
}

}  // namespace

void run_state::enter(const std::string& phase, std::int64_t at_us) {
    if (!spans_.empty() && !spans_.back().to_us) {
        spans_.back().to_us = at_us;
    }
    phase_ = phase;
    if (phase != "idle" && phase != "fault") {
        spans_.push_back({phase, at_us, std::nullopt});
    }
}

void run_state::on_event(const scenario::event& e) {
    using scenario::event_kind;
    const std::int64_t at = us_of(e.time);
    switch (e.kind) {
        case event_kind::line_set:
        case event_kind::line_cleared: {
            const bool level = e.kind == event_kind::line_set;
            if (const auto line = index_in(board::drive_lines, e.point)) {
                lines_[*line] = level;
                if (phase_ == "inflation" && level && ++sets_ == 5) {
                    // The release pattern starts with the fifth set of the measurement.
                    enter("settling", at);
                } else if (e.point == stm32::device::pd12 && !level &&
                           (phase_ == "settling" || phase_ == "recording" || phase_ == "listing")) {
                    // The valve opens for the next pass. A recording ends the measurement
                    // whether or not it listed a value; a settling cut short does not.
                    measured_ = phase_ == "recording" || phase_ == "listing";
                    enter("idle", at);
                }
            } else if (const auto led = index_in(leds, e.point)) {
                leds_[*led] = level;
            }
            break;
        }
        case event_kind::input_changed:
            if (e.point == stm32::device::pa0) {
                button_ = e.value != 0;
            }
            break;
        case event_kind::adc_read: {
            const std::uint32_t mmhg = pressure::convert(e.value).pressure_total;
            reading_mmhg_ = mmhg;
            reading_points_.push_back({at, mmhg});
            break;
        }
        case event_kind::query:
            if (e.value != 0 && phase_ == "idle") {
                sets_ = 0;
                spans_.clear();
                listed_.clear();
                measured_ = false;
                enter("inflation", at);
            }
            break;
        case event_kind::put:
            if (std::string& shown = shown_texts_[{e.x, e.y}]; shown != e.text) {
                shown = e.text;
                ++screen_changes_;
            }
            if ((phase_ == "settling" || phase_ == "recording") && e.y == 0) {
                if (phase_ == "settling") {
                    enter("recording", at);
                }
                if (const auto value = leading_number(e.text)) {
                    sample_points_.push_back({at, *value});
                }
            } else if ((phase_ == "recording" || phase_ == "listing") &&
                       e.text.find("mmHg-korot") != std::string::npos) {
                if (phase_ == "recording") {
                    enter("listing", at);
                }
                if (const auto value = leading_number(e.text)) {
                    listed_.push_back(*value);
                }
            }
            break;
        case event_kind::fatal:
            fatal_ = e.text;
            enter("fault", at);
            break;
        case event_kind::reset:
            // The chip starts afresh: its pins are inputs until the start-up drives them.
            reset_cause_ = e.text;
            shown_texts_.clear();
            lines_.fill(false);
            leds_.fill(false);
            if (phase_ != "idle") {
                enter("idle", at);
            }
            break;
        case event_kind::press:
        case event_kind::fault:
        case event_kind::delay:
        case event_kind::resume:
        case event_kind::dropped:
        case event_kind::end:
            break;
    }
}

void run_state::on_pressure(kernel::clock_reading t, double mmhg) {
    const std::int64_t at = us_of(t);
    if (at < next_chart_point_us_) {
        return;
    }
    next_chart_point_us_ = (at / chart_step_us + 1) * chart_step_us;
    pressure_points_.push_back({at, std::round(mmhg * 100.0) / 100.0});
}

nlohmann::json run_state::to_json() const {
    nlohmann::json lines = nlohmann::json::object();
    for (std::size_t k = 0; k < lines_.size(); ++k) {
        lines[scenario::line_role(board::drive_lines[k])] = lines_[k];
    }
    nlohmann::json lamps = nlohmann::json::object();
    for (std::size_t k = 0; k < leds_.size(); ++k) {
        lamps[scenario::line_role(leds[k])] = leds_[k];
    }
    nlohmann::json spans = nlohmann::json::array();
    for (const span& s : spans_) {
        spans.push_back({{"name", s.name},
                         {"from_us", s.from_us},
                         {"to_us", s.to_us ? nlohmann::json(*s.to_us) : nlohmann::json(nullptr)}});
    }
    return {
        {"lines", lines},
        {"leds", lamps},
        {"button", button_},
        {"phase", phase_},
        {"phases", spans},
        {"reading_mmhg", reading_mmhg_ ? nlohmann::json(*reading_mmhg_) : nlohmann::json(nullptr)},
        {"listed", listed_},
        {"measured", measured_},
        {"fatal", fatal_ ? nlohmann::json(*fatal_) : nlohmann::json(nullptr)},
        {"reset_cause", reset_cause_},
    };
}

nlohmann::json run_state::take_chart_points() {
    if (pressure_points_.empty() && reading_points_.empty() && sample_points_.empty()) {
        return nullptr;
    }
    nlohmann::json points = {{"pressure", std::move(pressure_points_)},
                             {"readings", std::move(reading_points_)},
                             {"samples", std::move(sample_points_)}};
    pressure_points_ = nlohmann::json::array();
    reading_points_ = nlohmann::json::array();
    sample_points_ = nlohmann::json::array();
    return points;
}

}  // namespace live
