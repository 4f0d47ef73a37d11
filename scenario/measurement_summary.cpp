#include "scenario/measurement_summary.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace scenario {

namespace {

double seconds(kernel::clock_reading ticks) {
    return static_cast<double>(ticks) / static_cast<double>(kernel::ticks_per_second);
}

}  // namespace

void measurement_summary::on_event(const event& e) {
    const bool valve_cleared = e.kind == event_kind::line_cleared && e.point == stm32::device::pd12;
    switch (phase_) {
        case phase::idle:
            if (e.kind == event_kind::query && e.value != 0) {
                phase_ = phase::inflating;
                started_ = e.time;
            }
            break;
        case phase::inflating:
            // The release pattern starts with the fifth set of the measurement.
            if (e.kind == event_kind::line_set && ++sets_ == 5) {
                phase_ = phase::recording;
                released_ = e.time;
            }
            break;
        case phase::recording:
        case phase::listing:
            if (valve_cleared) {
                phase_ = phase::done;  // the next pass, or the safe state
                listing_end_ = e.time;
            } else if (e.kind == event_kind::put && e.y == 0) {
                ++samples_;
                last_sample_ = e.time;
            } else if (e.kind == event_kind::put &&
                       e.text.find("mmHg-korot") != std::string::npos) {
                phase_ = phase::listing;
                korotkoff_.push_back(static_cast<std::uint32_t>(std::stoul(e.text)));
            }
            break;
        case phase::done:
            break;
    }
}

double measurement_summary::inflation_seconds() const {
    return phase_ >= phase::recording ? seconds(released_ - started_) : 0.0;
}

double measurement_summary::recording_seconds() const {
    return samples_ == 0 ? 0.0 : seconds(last_sample_ - released_);
}

void measurement_summary::print(std::ostream& out) const {
    if (phase_ == phase::idle) {
        out << "no measurement ran\n";
        return;
    }
    std::array<char, 160> line{};
    std::snprintf(line.data(), line.size(),
                  "measurement: inflation %.1f s, recording %.1f s, %zu samples%s\n",
                  inflation_seconds(), recording_seconds(), samples_,
                  listing_done() ? "" : " (not finished when the run ended)");
    out << line.data();
    out << "Korotkoff lines listed: " << korotkoff_.size();
    if (!korotkoff_.empty()) {
        out << " (" << korotkoff_.front();
        for (std::size_t k = 1; k < korotkoff_.size(); ++k) {
            out << ", " << korotkoff_[k];
        }
        out << " mmHg)";
    }
    out << '\n';
}

}  // namespace scenario
