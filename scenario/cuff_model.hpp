#pragma once
// A cuff on an arm: the pump raises the pressure, the valve held shut bleeds it slowly, the
// open valve dumps it; heartbeats add oscillations that peak near the mean arterial pressure.
// The sensor turns pressure into converter counts.
//
// Its clock is the run's, to the whole microsecond. Both programs drive it from the kernel tick
// that last woke the image (the lines it sets and the conversions it starts are taken there),
// which they share exactly: the same calls with the same times, so the same counts.
#include <cstdint>
#include <random>

#include "board/kernel.hpp"

namespace scenario {

struct patient {
    double systolic_mmhg = 120;
    double diastolic_mmhg = 80;
    double heart_rate_bpm = 72;
};

struct cuff_properties {
    double pump_rate_mmhg_per_s = 12;   // at an empty cuff; slower as the pressure rises
    double pump_limit_mmhg = 300;       // where the pump stalls
    double bleed_rate_mmhg_per_s = 3;   // valve shut, pump off
    double dump_time_constant_s = 0.3;  // valve open
    double oscillation_mmhg = 3;        // peak amplitude of the heartbeat, at the mean pressure
    double noise_counts = 1.5;          // standard deviation of the sensor's noise
};

// The lines as the cuff hardware sees them.
struct drive_levels {
    bool solenoid_valve = false;  // high holds the valve shut
    bool motor = false;
    bool enable_a = false;
    bool enable_b = false;
};

// How often a run samples the model's pressure, heartbeat and all, for its waveform.
inline constexpr std::int64_t pressure_sample_ms = 5;

class cuff_model {
  public:
    cuff_model(patient p, cuff_properties c, std::uint64_t seed);

    // The lines change at time t (not before the previous call's time).
    void set_lines(kernel::clock_reading t, drive_levels levels);

    // The pressure at t (not before the previous change's) without and with the heartbeat, for a
    // waveform: the model itself stays where it is, so that looking at it changes nothing it gives.
    double cuff_pressure(kernel::clock_reading t) const;
    double pressure_with_pulse(kernel::clock_reading t) const;

    // What the converter reads at t: the inverse of the count-to-mmHg scale, with noise.
    std::uint16_t sensor_count(kernel::clock_reading t);

    // Another patient from t on (a live run's), the sensor's noise drawn afresh from seed.
    void set_patient(kernel::clock_reading t, patient p, std::uint64_t seed);

    double mean_arterial_mmhg() const;
    const patient& person() const { return patient_; }

  private:
    void advance(kernel::clock_reading t);
    double with_pulse(kernel::clock_reading t) const;
    double pulse_amplitude(double cuff_mmhg) const;

    patient patient_;
    cuff_properties cuff_;
    drive_levels lines_{};
    kernel::clock_reading now_ = 0;
    double pressure_ = 0;  // mmHg above the atmosphere
    std::mt19937_64 random_;
    std::normal_distribution<double> noise_{0.0, 1.0};
};

}  // namespace scenario
