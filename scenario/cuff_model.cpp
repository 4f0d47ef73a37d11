#include "scenario/cuff_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scenario {

cuff_model::cuff_model(patient p, cuff_properties c, std::uint64_t seed)
    : patient_{p}, cuff_{c}, random_{seed} {}

void cuff_model::set_lines(kernel::clock_reading t, drive_levels levels) {
    advance(t);
    lines_ = levels;
}

void cuff_model::set_patient(kernel::clock_reading t, patient p, std::uint64_t seed) {
    advance(t);
    patient_ = p;
    random_.seed(seed);
    noise_.reset();
}

// Each mode has a closed form, so one long step equals many short ones.
void cuff_model::advance(kernel::clock_reading t) {
    if (t <= now_) {
        return;
    }
    const double dt = static_cast<double>(t - now_) / static_cast<double>(kernel::ticks_per_second);
    now_ = t;
    const bool valve_shut = lines_.solenoid_valve;
    const bool pumping = valve_shut && lines_.motor && lines_.enable_a && lines_.enable_b;
    if (!valve_shut) {
        pressure_ *= std::exp(-dt / cuff_.dump_time_constant_s);
    } else if (pumping) {
        // dP/dt = rate * (1 - P / limit): the pump slows against the rising pressure.
        const double limit = cuff_.pump_limit_mmhg;
        const double k = cuff_.pump_rate_mmhg_per_s / limit;
        pressure_ = limit - (limit - pressure_) * std::exp(-k * dt);
    } else {
        pressure_ = std::max(0.0, pressure_ - cuff_.bleed_rate_mmhg_per_s * dt);
    }
}

double cuff_model::mean_arterial_mmhg() const {
    return patient_.diastolic_mmhg + (patient_.systolic_mmhg - patient_.diastolic_mmhg) / 3.0;
}

// Largest at the mean arterial pressure, a quarter of it at the systolic and diastolic.
double cuff_model::pulse_amplitude(double cuff_mmhg) const {
    const double mean = mean_arterial_mmhg();
    const double reach =
        cuff_mmhg >= mean ? patient_.systolic_mmhg - mean : mean - patient_.diastolic_mmhg;
    const double x = (cuff_mmhg - mean) / reach;
    return cuff_.oscillation_mmhg * std::exp(-1.4 * x * x);
}

double cuff_model::cuff_pressure(kernel::clock_reading t) const {
    cuff_model ahead = *this;
    ahead.advance(t);
    return ahead.pressure_;
}

double cuff_model::pressure_with_pulse(kernel::clock_reading t) const {
    cuff_model ahead = *this;
    ahead.advance(t);
    return ahead.with_pulse(t);
}

// The pressure at now_, with the heartbeat at t.
double cuff_model::with_pulse(kernel::clock_reading t) const {
    const double base = pressure_;
    if (base <= 0.0) {
        return 0.0;
    }
    // A beat: a quick rise over the first third of the period, then a slower fall.
    const double seconds = static_cast<double>(t) / static_cast<double>(kernel::ticks_per_second);
    const double phase = std::fmod(seconds * patient_.heart_rate_bpm / 60.0, 1.0);
    const double shape = phase < 0.3 ? std::sin(std::numbers::pi / 2 * phase / 0.3)
                                     : std::cos(std::numbers::pi / 2 * (phase - 0.3) / 0.7);
    return base + pulse_amplitude(base) * shape * shape;
}

std::uint16_t cuff_model::sensor_count(kernel::clock_reading t) {
    // 0 mmHg is 8 on a 0..255 scale over 4096 counts.
    advance(t);
    const double count =
        (with_pulse(t) + 8.0) * 4096.0 / 255.0 + cuff_.noise_counts * noise_(random_);
    return static_cast<std::uint16_t>(std::clamp(std::lround(count), 0L, 4095L));
}

}  // namespace scenario
